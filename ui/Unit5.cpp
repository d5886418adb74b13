// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit5.h"

#include "Accessible.h"
#include "Announcement.h"
#include "Application.h"
#include "Classes.h"
#include "DesktopNotification.h"
#include "Dialogs.h"
#include "FileList.h"
#include "FocusMark.h"
#include "FormSetup.h"
#include "Forms.h"
#include "OpenDialog.h"
#include "StatusLine.h"
#include "SysUtils.h"
#include "Unit2.h"
#include "ui_Unit5.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <algorithm>

TFconvert* Fconvert = nullptr;

namespace {

// Once a second: Orca says a bar's value every ten seconds by default, and every event it is
// sent costs it several questions back to the program, which a busy machine answers slowly.
constexpr int BarTellInterval = 1000;

} // namespace

TFconvert::TFconvert(QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ODwave(new TOpenDialog(this)), Mp3Coder(std::make_unique<TLameCoder>(nullptr)),
      ui(std::make_unique<Ui::TFconvert>()) {
  InstallAccessibleInterfaces();
  ui->setupUi(this);
  ApplyPixelHeights(this);
  // Beside the status line, where screen readers list it; it shows nothing.
  FAnnouncement = new TAnnouncement(ui->Panel1);
  FAnnouncement->setGeometry(ui->Label4->geometry().right() + 1,
                             ui->Label4->geometry().center().y(), 1, 1);
  OrderAsOnScreen(this);
  SetGlyph(ui->SpeedButton4, QStringLiteral(":/pictures/folder.png"));
  SetGlyph(ui->SpeedButton5, QStringLiteral(":/pictures/cross.png"));
  SetGlyph(ui->SpeedButton2, QStringLiteral(":/pictures/crosses.png"));
  ShowPathsElided(ui->Liste);
  SetKeys();
  // The style draws the focus mark in the highlight colour, which hardly shows on the
  // turquoise: navy does.
  for (QWidget* Focusable :
       {static_cast<QWidget*>(ui->Liste), static_cast<QWidget*>(ui->CBoxBitRate),
        static_cast<QWidget*>(ui->CBoxQuality)}) {
    QPalette Palette = Focusable->palette();
    Palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
    Focusable->setPalette(Palette);
  }
  // The list has no focus mark of its own in the style: its frame takes the navy instead.
  ui->Liste->setStyleSheet(QStringLiteral("QListWidget:focus { border: 1px solid navy; }"));
  new TFocusMark(this, {ui->Liste, ui->CBoxBitRate, ui->CBoxQuality});
  FFilesDone = new TBarTeller(ui->Bar, BarTellInterval);
  FFilePercent = new TBarTeller(ui->Bar2, BarTellInterval);
  CentreOnScreen(this);

  ODwave->setObjectName(QStringLiteral("ODwave"));
  // Several files at once; Qt's multi-file mode also insists that they exist.
  ODwave->setFileMode(QFileDialog::ExistingFiles);
  ODwave->setNameFilter(QStringLiteral("Fichiers wave (*.wav)"));
  ODwave->setDefaultSuffix(QStringLiteral("wav"));

  Mp3Coder->OnBeginFile = std::bind_front(&TFconvert::Mp3CoderBeginFile, this);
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
  QAbstractItemModel* const Files = ui->Liste->model();
  connect(Files, &QAbstractItemModel::rowsInserted, this, &TFconvert::ListChanged);
  connect(Files, &QAbstractItemModel::rowsRemoved, this, &TFconvert::ListChanged);
  connect(Files, &QAbstractItemModel::modelReset, this, &TFconvert::ListChanged);
  FormCreate();
}

TFconvert::~TFconvert() {
  // The list empties itself as it goes, after controls the handler reads have gone.
  ui->Liste->model()->disconnect(this);
}

void TFconvert::SetKeys() {
  // On the buttons themselves, so that screen readers tell the keys with the buttons.
  ui->SpeedButton4->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  ui->SpeedButton5->setShortcut(QKeySequence(Qt::Key_Delete));
  ui->SpeedButton2->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
  ui->SpeedButton3->setShortcut(QKeySequence(Qt::Key_F1));
  ui->SpeedButton1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  ui->Banul->setShortcut(QKeySequence(Qt::Key_Escape));

  // Insert, KP_Insert and Caps Lock stay free, alone and in combinations: screen readers
  // hold them as their own modifier, and a shortcut there takes every command of theirs.
  AddShortcut(ui->SpeedButton1, QKeySequence(Qt::CTRL | Qt::Key_Enter));
  // In the list, Return starts and Backspace removes, as in a file manager.
  for (const QKeySequence& Key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)})
    AddShortcut(ui->SpeedButton1, Key, ui->Liste);
  AddShortcut(ui->SpeedButton5, QKeySequence(Qt::Key_Backspace), ui->Liste);

  DescribeKeys(ui->SpeedButton4);
  DescribeKeys(ui->SpeedButton5);
  DescribeKeys(ui->SpeedButton2);
  DescribeKeys(ui->SpeedButton3);
  DescribeKeys(ui->SpeedButton1);
  DescribeKeys(ui->Banul);
}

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

  // The component names the outputs after the inputs, with its DefaultExt (".mp3").
  TStringList Names;
  for (int I = 0; I < Count; ++I)
    Names.Add(ui->Liste->item(I)->text().toStdString());
  Mp3Coder->SetInputFiles(&Names);

  Mp3Coder->SetJobs(static_cast<unsigned>(qBound(1, QThread::idealThreadCount(), Count)));
  FRunFiles = Count;
  ui->Bar->setRange(0, Count);
  FFilesDone->SetValue(0);
  SetStatus(QStringLiteral("Conversion en cours... 0/%1").arg(Count));
  ui->Banul->setEnabled(true);

  // The settings are read once, here: lists left open to change would show values the run
  // does not use. Disabling a list moves the focus off it, so it goes back after the run.
  struct TLocked {
    QList<QWidget*> Lists;
    QPointer<QWidget> Focus = QApplication::focusWidget();
    QPointer<QWidget> MovedTo;
    explicit TLocked(QList<QWidget*> Settings) : Lists(std::move(Settings)) {
      // The list with the focus last: the focus then moves once, past the others already
      // locked, and screen readers are told of one move instead of one per list.
      std::stable_partition(Lists.begin(), Lists.end(),
                            [this](const QWidget* List) { return List != Focus; });
      for (QWidget* List : Lists)
        List->setEnabled(false);
      if (Lists.contains(Focus.data())) MovedTo = QApplication::focusWidget();
    }
    ~TLocked() {
      for (QWidget* List : Lists)
        List->setEnabled(true);
      if (Focus && MovedTo && QApplication::focusWidget() == MovedTo) Focus->setFocus();
    }
  } Locked({ui->CBoxBitRate, ui->CBoxQuality});

  // A failure goes on to the handler's edge, which shows its message: the display stays as it
  // stood but for the status line.
  try {
    Mp3Coder->Process();
  } catch (...) {
    SetStatus(QStringLiteral("Conversion interrompue"));
    AnnounceOutcome();
    throw;
  }
}

void TFconvert::Mp3CoderBeginFile(TObject*, std::uint16_t Num, const std::string& FileName) {
  FAnnouncement->Say(QStringLiteral("Fichier %1/%2 : %3")
                         .arg(Num + 1)
                         .arg(FRunFiles)
                         .arg(QFileInfo(QString::fromStdString(FileName)).fileName()));
}

void TFconvert::Mp3CoderProgress(TObject*, std::uint16_t PercentComplete) {
  // The run lets the window's messages through right after this.
  FFilePercent->SetValue(PercentComplete);
}

void TFconvert::Mp3CoderEndFile(TObject*, std::uint16_t, const std::string&) {
  // The bar is the file counter; its second number is the list as it stands now.
  FFilesDone->SetValue(ui->Bar->value() + 1);
  SetStatus(
      QStringLiteral("Conversion en cours... %1/%2").arg(ui->Bar->value()).arg(ui->Liste->count()));
  ui->Label4->repaint();
  ui->Bar->repaint();
  ProcessMessages();
}

void TFconvert::Mp3CoderEndProcess(TObject*) {
  SetStatus(QStringLiteral("Conversion terminée !"));
  AnnounceOutcome();
  ui->Label4->repaint();
  ui->Banul->setEnabled(false);
  ProcessMessages();
}

void TFconvert::BanulClick() {
  // Outside a run (after a failure) the button only clears the panel.
  const bool Stopping = TLameCoder::Running();
  const int Done = ui->Bar->value();
  Mp3Coder->Cancel();
  if (!Stopping) {
    ClearProgress();
    return;
  }
  FFilesDone->SetValue(0);
  FFilePercent->SetValue(0);
  ui->Banul->setEnabled(false);
  SetStatus(QStringLiteral("Conversion annulée : %1/%2").arg(Done).arg(ui->Liste->count()));
  AnnounceOutcome();
}

void TFconvert::ClearProgress() {
  FFilesDone->SetValue(0);
  FFilePercent->SetValue(0);
  ui->Banul->setEnabled(false);
  SetStatus(QStringLiteral("Progression :"));
}

void TFconvert::ListChanged() {
  // During a run the status line's second number follows the list instead.
  if (TLameCoder::Running()) return;
  if (ui->Label4->text() == QStringLiteral("Progression :") && ui->Bar->value() == 0 &&
      ui->Bar2->value() == 0 && !ui->Banul->isEnabled())
    return;
  ClearProgress();
}

void TFconvert::SetStatus(const QString& Text) {
  ui->Label4->SetStatus(Text);
}

void TFconvert::AnnounceOutcome() {
  // Which file the run was at no longer matters: the outcome says it.
  FAnnouncement->Drop();
  // The bars' last values first, so that the outcome comes after them.
  FFilesDone->Flush();
  FFilePercent->Flush();
  ui->Label4->Announce();
  // Neither this window nor one of the program's dialogs is active: the user is elsewhere.
  const QWidget* Active = QApplication::activeWindow();
  if (!Active || (Active != this && !Active->inherits("QDialog")))
    NotifyDesktop(QGuiApplication::applicationDisplayName(), ui->Label4->text());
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
  const QStringList Names = ExecuteOpenDialog(ODwave);
  ReturnFocus(this);
  for (const QString& Name : Names) {
    if (UpperCaseAscii(ExtractFileExt(Name.toStdString())) != ".WAV") {
      ShowMessage(Name + QStringLiteral(" n'est pas au format wave!"));
      continue;
    }
    ui->Liste->addItem(PathItem(Name));
    ui->SpeedButton1->setEnabled(true);
  }
}

void TFconvert::SpeedButton5Click() {
  QListWidget* const Liste = ui->Liste;
  if (Liste->count() == 0) return;
  // The selected entries only: a mouse user who sees none selected loses none.
  int First = -1;
  // Downwards, so the rows still to visit keep their indexes.
  for (int I = Liste->count() - 1; I >= 0; --I)
    if (Liste->item(I)->isSelected()) {
      delete Liste->takeItem(I);
      First = I;
    }
  // The keyboard goes on from the row after the removed ones, ready for the next Delete.
  if (First >= 0 && Liste->count() > 0) {
    Liste->setCurrentRow(qMin(First, Liste->count() - 1), QItemSelectionModel::ClearAndSelect);
  }
  ui->SpeedButton1->setEnabled(Liste->count() > 0);
}

void TFconvert::SpeedButton2Click() {
  ui->Liste->clear();
  ui->SpeedButton1->setEnabled(false);
}

void TFconvert::SpeedButton3Click() {
  if (!FAbout) return;
  FAbout->exec();
  ReturnFocus(this);
}
