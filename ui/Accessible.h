// SPDX-License-Identifier: GPL-3.0-or-later
// What screen readers are given beyond Qt's own accessibility: the main window as the
// program's frame, drop-down lists named by their labels that read out their value, and a
// status line whose outcomes are spoken without being asked for.
#pragma once

#include <QObject>
#include <QTimer>

class QLabel;
class QProgressBar;
class QWidget;

// Once, before the first window is made: the interfaces are chosen when first asked for.
void InstallAccessibleInterfaces();

// Sends the status line's new text to screen readers, with the event.
void TellTextChanged(QLabel* StatusLine);

// Puts a form's controls, and theirs, in the order a reader's eye takes on the screen: row by
// row from the top, each row from the left. Screen readers list them in that order.
void OrderAsOnScreen(QWidget* Form);

// Sets a bar that may change many times a second, as a run of files converted ahead does:
// screen readers are told of its value at most once an interval, and of the last value always,
// so that a flood of them does not crowd out what matters (Orca drops the rest of a flood).
class TBarTeller : public QObject {
public:
  TBarTeller(QProgressBar* Bar, int Interval);

  void SetValue(int Value);
  // Tells the value not yet told, now.
  void Flush();

private:
  QProgressBar* const FBar;
  QTimer FQuiet;
  bool FUntold = false;
};
