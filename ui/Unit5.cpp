// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit5.h"

#include "Application.h"
#include "Dialogs.h"
#include "FormSetup.h"
#include "Forms.h"
#include "OpenDialog.h"
#include "SysUtils.h"
#include "Unit2.h"
#include "ui_Unit5.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QThread>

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
  PrepareOpenDialog(ODwave);
  // Several files at once; Qt's multi-file mode also insists that they exist.
  ODwave->setFileMode(QFileDialog::ExistingFiles);
  ODwave->setNameFilter(QStringLiteral("Fichiers wave (*.wav)"));
  ODwave->setDefaultSuffix(QStringLiteral("wav"));

  Mp3Coder->OnProgress = std::bind_front(&TFconvert::Mp3CoderProgress, this);
  Mp3Coder->OnEndFile = std::bind_front(&TFconvert::Mp3CoderEndFile, this);
  Mp3Coder->OnEndProcess = std::bind_front(&TFconvert::Mp3CoderEndProcess, this);

  ConnectClick(ui->SpeedButton1, this, &TFconvert::SpeedButton1Click);
  // Connected after the handler's edge, so that a failure of the run is shown before the
  // window that was asked to close goes.
  connect(ui->SpeedButton1, &QAbstractButton::clicked, this, &TFconvert::CloseIfAsked);
  ConnectClick(ui->Banul, this, &TFconvert::BanulClick);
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

void TFconvert::SpeedButton1Click() {
  // A click from inside the run's message processing: a nested run would pull the files
  // and buffers from under the running one.
  if (TLameCoder::Running()) return;
  const int Count = ui->Liste->count();
  if (Count == 0) return;

  // The quality list stands in the order of MPEG_QUALITY.
  ApplyStereoVbrPreset(*Mp3Coder, ui->CBoxBitRate->currentText().toUInt(),
                       static_cast<MPEG_QUALITY>(ui->CBoxQuality->currentIndex()));

  Mp3Coder->InputFiles()->Clear();
  Mp3Coder->OutputFiles()->Clear();
  for (int I = 0; I < Count; ++I) {
    const std::string Name = ui->Liste->item(I)->text().toStdString();
    Mp3Coder->InputFiles()->Add(Name);
    Mp3Coder->OutputFiles()->Add(ChangeFileExt(Name, ".mp3"));
  }

  Mp3Coder->SetJobs(static_cast<unsigned>(qBound(1, QThread::idealThreadCount(), Count)));
  ui->Bar->setRange(0, Count);
  ui->Bar->setValue(0);
  ui->Label4->setText(QStringLiteral("Conversion en cours... 0/%1").arg(Count));
  ui->Banul->setEnabled(true);

  // A failure goes on to the handler's edge untouched: the display stays as it stood.
  Mp3Coder->Process();
}

void TFconvert::Mp3CoderProgress(TObject*, std::uint16_t PercentComplete) {
  ui->Bar2->setValue(PercentComplete);
  ProcessMessages();
}

void TFconvert::Mp3CoderEndFile(TObject*, std::uint16_t, const std::string&) {
  // The bar is the file counter; its second number is the list as it stands now.
  ui->Bar->setValue(ui->Bar->value() + 1);
  ui->Label4->setText(
      QStringLiteral("Conversion en cours... %1/%2").arg(ui->Bar->value()).arg(ui->Liste->count()));
  ui->Label4->repaint();
  ui->Bar->repaint();
  ProcessMessages();
}

void TFconvert::Mp3CoderEndProcess(TObject*) {
  ui->Label4->setText(QStringLiteral("Conversion terminée !"));
  ui->Label4->repaint();
  ui->Banul->setEnabled(false);
  ProcessMessages();
}

void TFconvert::BanulClick() {
  Mp3Coder->Cancel();
  ui->Bar->setValue(0);
  ui->Bar2->setValue(0);
  ui->Label4->setText(QStringLiteral("Progression :"));
  ui->Banul->setEnabled(false);
}

void TFconvert::closeEvent(QCloseEvent* Event) {
  // Closing does not stop a run: the window keeps working until the run is over.
  if (TLameCoder::Running()) {
    FCloseAsked = true;
    Event->ignore();
    return;
  }
  QWidget::closeEvent(Event);
}

void TFconvert::CloseIfAsked() {
  if (!FCloseAsked || TLameCoder::Running()) return;
  FCloseAsked = false;
  close();
}

void TFconvert::SpeedButton4Click() {
  for (const QString& Name : ExecuteOpenDialog(ODwave)) {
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
