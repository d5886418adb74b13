// The main window: the file list, the two parameter lists, the start button and the
// progress panel.
#pragma once

#include "LameCoder.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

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
  // Shows ODwave and gives the chosen names, none when it is cancelled. Tests replace it.
  std::function<QStringList()> ExecuteODwave;

  const std::unique_ptr<TLameCoder> Mp3Coder;

public slots:
  void FormCreate();
  void SpeedButton4Click();
  void SpeedButton5Click();
  void SpeedButton2Click();
  void SpeedButton3Click();

private:
  const std::unique_ptr<Ui::TFconvert> ui;
};

extern TFconvert* Fconvert;
