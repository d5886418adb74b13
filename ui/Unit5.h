// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: the file list, the two parameter lists, the start button and the
// progress panel.
#pragma once

#include "LameCoder.h"

#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QCloseEvent;
class QFileDialog;

namespace Ui {
class TFconvert;
}

class TFconvert : public QWidget {
  Q_OBJECT

public:
  explicit TFconvert(QWidget* Parent = nullptr);
  ~TFconvert() override;

  // The open dialog, kept between showings so that it remembers its folder.
  QFileDialog* const ODwave;

  const std::unique_ptr<TLameCoder> Mp3Coder;

public:
  void FormCreate();
  void SpeedButton1Click();
  void SpeedButton4Click();
  void SpeedButton5Click();
  void SpeedButton2Click();
  void SpeedButton3Click();
  void BanulClick();

  void Mp3CoderProgress(TObject* Sender, std::uint16_t PercentComplete);
  void Mp3CoderEndFile(TObject* Sender, std::uint16_t Num, const std::string& FileName);
  void Mp3CoderEndProcess(TObject* Sender);

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void CloseIfAsked();

  const std::unique_ptr<Ui::TFconvert> ui;
  // The window was asked to close during a run; it goes once the run is over.
  bool FCloseAsked = false;
};

extern TFconvert* Fconvert;
