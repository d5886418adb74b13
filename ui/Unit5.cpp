#include "Unit5.h"

#include "Application.h"
#include "Dialogs.h"
#include "FormSetup.h"
#include "Unit2.h"
#include "rtl/SysUtils.h"
#include "ui_Unit5.h"

#include <QFileDialog>

TFconvert* Fconvert = nullptr;

TFconvert::TFconvert(QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ODwave(new QFileDialog(this)), Mp3Coder(std::make_unique<TLameCoder>(nullptr)),
      ui(std::make_unique<Ui::TFconvert>()) {
  ui->setupUi(this);
  ApplyPixelHeights(this);
  SetGlyph(ui->SpeedButton4, QStringLiteral(":/pictures/folder.png"));
  SetGlyph(ui->SpeedButton5, QStringLiteral(":/pictures/cross.png"));
  SetGlyph(ui->SpeedButton2, QStringLiteral(":/pictures/crosses.png"));
  CentreOnScreen(this);

  ODwave->setObjectName(QStringLiteral("ODwave"));
  // Several files at once; Qt's multi-file mode also insists that they exist.
  ODwave->setFileMode(QFileDialog::ExistingFiles);
  ODwave->setNameFilter(QStringLiteral("Fichiers wave (*.wav)"));
  ODwave->setDefaultSuffix(QStringLiteral("wav"));
  ExecuteODwave = [this] {
    return ODwave->exec() == QDialog::Accepted ? ODwave->selectedFiles() : QStringList();
  };

  ConnectClick(ui->SpeedButton4, this, &TFconvert::SpeedButton4Click);
  ConnectClick(ui->SpeedButton5, this, &TFconvert::SpeedButton5Click);
  ConnectClick(ui->SpeedButton2, this, &TFconvert::SpeedButton2Click);
  ConnectClick(ui->SpeedButton3, this, &TFconvert::SpeedButton3Click);
  FormCreate();
}

TFconvert::~TFconvert() = default;

void TFconvert::FormCreate() {
  ui->CBoxBitRate->setCurrentIndex(0);
  ui->CBoxQuality->setCurrentIndex(0);
}

void TFconvert::SpeedButton4Click() {
  for (const QString& Name : ExecuteODwave()) {
    if (UpperCaseAscii(ExtractFileExt(Name.toStdString())) != ".WAV") {
      ShowMessage(Name + QStringLiteral(" n'est pas au format wave!"));
      continue;
    }
    ui->Liste->addItem(Name);
    ui->SpeedButton1->setEnabled(true);
  }
}

void TFconvert::SpeedButton5Click() {
  if (ui->Liste->count() == 0) return;
  // Downwards, so the rows still to visit keep their indexes.
  for (int I = ui->Liste->count() - 1; I >= 0; --I)
    if (ui->Liste->item(I)->isSelected()) delete ui->Liste->takeItem(I);
  ui->SpeedButton1->setEnabled(ui->Liste->count() > 0);
}

void TFconvert::SpeedButton2Click() {
  ui->Liste->clear();
  ui->SpeedButton1->setEnabled(false);
}

void TFconvert::SpeedButton3Click() {
  Fap->exec();
}
