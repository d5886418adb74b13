// SPDX-License-Identifier: GPL-3.0-or-later
// The About window: icon, name, credit line, OK and a button that writes to the maker.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TFap;
}

class TFap : public QDialog {
  Q_OBJECT

public:
  explicit TFap(QWidget* Parent = nullptr);
  ~TFap() override;

public:
  void SpeedButton1Click();
  void Image2Click();

private:
  const std::unique_ptr<Ui::TFap> ui;
};

extern TFap* Fap;
