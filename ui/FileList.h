// SPDX-License-Identifier: GPL-3.0-or-later
// How the main window's list shows its paths: a path too long for the list keeps its file
// name in sight, the folders giving way in the middle; the whole path is its tooltip, and
// a screen reader hears the file name with the whole path as its description. The entries
// themselves stay the whole paths.
#pragma once

#include <QFontMetrics>
#include <QListWidget>
#include <QString>

// The list of files: wherever the keyboard moves its current row, that row is selected, so
// that what a keyboard user stands on is what they see selected and what Delete removes.
// Ctrl+Space still takes a row out of the selection where it stands.
class TFileList : public QListWidget {
  Q_OBJECT

public:
  using QListWidget::QListWidget;

protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void focusInEvent(QFocusEvent* Event) override;

private:
  void SelectCurrent();
};

// Path as it fits in Width pixels: whole when it fits, else the start of its folders, "…"
// and the file name; a name too long by itself is cut in its middle.
QString ElidePath(const QString& Path, const QFontMetrics& Metrics, int Width);

// Makes Liste show its entries that way.
void ShowPathsElided(QListWidget* Liste);

// A new entry for Path, with what a screen reader says of it.
QListWidgetItem* PathItem(const QString& Path);
