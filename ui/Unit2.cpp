// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit2.h"

#include "Application.h"
#include "FormSetup.h"
#include "ui_Unit2.h"

#include <QDesktopServices>
#include <QUrl>

// Builds the About dialog from its uic layout and wires its two buttons, one closing the dialog
// and the other opening a mailto link through the desktop. The constructor does all the setup, and
// setupUi must come first because the later steps work on the controls it creates. The global
// stays null until TProgramWindows sets it.
TFap* Fap = nullptr;

TFap::TFap(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::FramelessWindowHint), ui(std::make_unique<Ui::TFap>()) {
  ui->setupUi(this);
  ApplyPixelHeights(this);
  ui->Image1->setPixmap(ProgramIcon().pixmap(ui->Image1->size(), devicePixelRatioF()));
  SetGlyph(ui->SpeedButton2, QStringLiteral(":/pictures/mail.png"));
  // A modal window the keyboard can leave: Escape and Return are OK's click.
  ui->SpeedButton1->setShortcut(QKeySequence(Qt::Key_Return));
  for (const QKeySequence& Key : {QKeySequence(Qt::Key_Enter), QKeySequence(Qt::Key_Escape)})
    AddShortcut(ui->SpeedButton1, Key);
  // Reads the button's own shortcut, so it must follow setShortcut.
  DescribeKeys(ui->SpeedButton1, {QKeySequence(Qt::Key_Escape)});
  ui->SpeedButton2->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  DescribeKeys(ui->SpeedButton2);
  // Placed once: later showings keep this place.
  CentreOnScreen(this);

  ConnectClick(ui->SpeedButton1, this, &TFap::SpeedButton1Click);
  ConnectClick(ui->SpeedButton2, this, &TFap::Image2Click);
}

// Defined here, where Ui::TFap is complete, as unique_ptr needs to delete it.
TFap::~TFap() = default;

void TFap::SpeedButton1Click() {
  close();
}

void TFap::Image2Click() {
  QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:" SONORET_CONTACT)));
}
