// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the file list, the two parameter lists, the start button and the
// progress panel.
//
// The controls keep their design names. Which is which:
//   SpeedButton4  folder picture: add files (Ctrl+O)
//   SpeedButton5  one cross: remove the selected entries (Delete; Backspace in the list)
//   SpeedButton2  two crosses: clear the list (Shift+Delete)
//   SpeedButton3  "?": the About window (F1)
//   SpeedButton1  "LANCER LA CONVERSION": start (Ctrl+Return; Return in the list)
//   Banul         "ANNULER": cancel the run (Escape)
//   Liste         the files; CBoxBitRate, CBoxQuality the two parameters
//   Bar           files done; Bar2 the current file's percentage; Label4 the status line
#pragma once

#include "LameCoder.h"

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QCloseEvent;
class TAnnouncement;
class TBarTeller;
class TFap;
class TOpenDialog;

namespace Ui {
class TFconvert;
}

class TFconvert : public QWidget {
  Q_OBJECT

public:
  explicit TFconvert(QWidget* Parent = nullptr);
  ~TFconvert() override;

  // The window that "?" shows; without one, "?" does nothing.
  void SetAbout(TFap* About) { FAbout = About; }

  // The open dialog, kept between showings so that it remembers its folder.
  TOpenDialog* const ODwave;

  const std::unique_ptr<TLameCoder> Mp3Coder;

public:
  void FormCreate();
  void SpeedButton1Click();
  void SpeedButton4Click();
  void SpeedButton5Click();
  void SpeedButton2Click();
  void SpeedButton3Click();
  void BanulClick();

  void Mp3CoderBeginFile(TObject* Sender, std::uint16_t Num, const std::string& FileName);
  void Mp3CoderProgress(TObject* Sender, std::uint16_t PercentComplete);
  void Mp3CoderEndFile(TObject* Sender, std::uint16_t Num, const std::string& FileName);
  void Mp3CoderEndProcess(TObject* Sender);

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void SetKeys();
  // The status line; screen readers are told of each change, once.
  void SetStatus(const QString& Text);
  // An outcome of the run: screen readers say the status line's text now, and a user in
  // another window hears of it from the desktop.
  void AnnounceOutcome();
  // The list changed: the panel no longer tells of a run that is over.
  void ListChanged();
  // The panel as before any run.
  void ClearProgress();
  void CloseIfAsked();

  const std::unique_ptr<Ui::TFconvert> ui;
  TFap* FAbout = nullptr;
  TBarTeller* FFilesDone = nullptr;
  TBarTeller* FFilePercent = nullptr;
  // Which file of how many, for screen readers.
  TAnnouncement* FAnnouncement = nullptr;
  // The number of files the run under way was given.
  int FRunFiles = 0;
  // The window was asked to close during a run; it goes once the run is over.
  bool FCloseAsked = false;
};

extern TFconvert* Fconvert;
