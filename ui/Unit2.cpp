// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit2.h"

#include "Application.h"
#include "FormSetup.h"
#include "ui_Unit2.h"

#include <QDesktopServices>
#include <QKeyEvent>
#include <QUrl>

TFap* Fap = nullptr;

TFap::TFap(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint), ui(std::make_unique<Ui::TFap>()) {
  ui->setupUi(this);
  ApplyPixelHeights(this);
  ui->Image1->setPixmap(ProgramIcon());
  SetGlyph(ui->SpeedButton2, QStringLiteral(":/pictures/mail.png"));
  // Placed once: later showings keep this place.
  CentreOnScreen(this);

  ConnectClick(ui->SpeedButton1, this, &TFap::SpeedButton1Click);
  ConnectClick(ui->SpeedButton2, this, &TFap::Image2Click);
}

TFap::~TFap() = default;

void TFap::SpeedButton1Click() {
  close();
}

void TFap::Image2Click() {
  QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:" SONORET_CONTACT)));
}

void TFap::keyPressEvent(QKeyEvent* Event) {
  // Only the OK button closes this window; Escape does not.
  if (Event->matches(QKeySequence::Cancel)) return;
  QDialog::keyPressEvent(Event);
}
