// SPDX-License-Identifier: GPL-3.0-or-later
// The open dialog as the add button shows it: French texts, sizes and dates, columns that hold
// their headers, an empty name field at every showing, and no completion list left behind
// however the dialog closes.
#include "UiTest.h"
#include "Unit5.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>

namespace {

// The parts of Qt's dialog that the user meets, by the names Qt gives them.
struct TDialogParts {
  explicit TDialogParts(QFileDialog& Dialog)
      : Name(Control<QLineEdit>(&Dialog, "fileNameEdit")),
        Details(Control<QTreeView>(&Dialog, "treeView")),
        Buttons(Control<QDialogButtonBox>(&Dialog, "buttonBox")) {}

  QWidget* Popup() const { return Name->completer()->popup(); }
  QPushButton* Accept() const { return Buttons->button(QDialogButtonBox::Open); }

  QLineEdit* Name;
  QTreeView* Details;
  QDialogButtonBox* Buttons;
};

void MakeFile(const QString& Path, int Size) {
  QFile File(Path);
  QVERIFY(File.open(QIODevice::WriteOnly));
  File.write(QByteArray(Size, 'x'));
}

// The row of Name in the dialog's detailed view, once Qt has listed the folder.
QModelIndex Row(const TDialogParts& Parts, const QString& Name) {
  const QAbstractItemModel* Model = Parts.Details->model();
  const QModelIndex Root = Parts.Details->rootIndex();
  for (int Row = 0; Row < Model->rowCount(Root); ++Row)
    if (Model->index(Row, 0, Root).data().toString() == Name) return Model->index(Row, 0, Root);
  return {};
}

// Types Text key by key into W, accented letters included, as a keyboard would.
void Type(QWidget* W, const QString& Text) {
  for (const QChar Char : Text)
    QTest::sendKeyEvent(QTest::Click, W, Qt::Key(Char.toUpper().unicode()), QString(Char),
                        Qt::NoModifier);
}

QString Cell(const TDialogParts& Parts, const QString& Name, int Column) {
  const QModelIndex Index = Row(Parts, Name);
  return Index.siblingAtColumn(Column).data().toString();
}

} // namespace

class OpenDialogTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TMessageBoxRecorder> Recorder;
  std::unique_ptr<QTemporaryDir> Dir;

  QString Path(const QString& Name) const { return Dir->filePath(Name); }

  // Clicks the add button of Window and runs Inside once its dialog is up, from inside the
  // dialog's modal loop. A dialog that Inside leaves open is cancelled, so a failing check
  // cannot leave the test waiting. Gives what the add button listed.
  QStringList WithDialog(TFconvert& Window, const std::function<void(QFileDialog&)>& Inside) {
    const int Before = Entries(Window).size();
    QTimer::singleShot(0, &Window, [&] {
      QFileDialog& Dialog = *Window.ODwave;
      if (QTest::qWaitFor([&] { return Dialog.isVisible(); })) Inside(Dialog);
      if (Dialog.isVisible()) Dialog.reject();
    });
    Click(Window, "SpeedButton4");
    return Entries(Window).mid(Before);
  }

private slots:
  void init() {
    Recorder = std::make_unique<TMessageBoxRecorder>();
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    MakeFile(Path("alpha.wav"), 1536);
    MakeFile(Path("alto.wav"), 10);
    QVERIFY(QDir(Dir->path()).mkdir("Sons"));
  }

  void cleanup() {
    Dir.reset();
    Recorder.reset();
  }

  void frenchTexts() {
    TFconvert Window;
    Window.ODwave->setDirectory(Dir->path());
    WithDialog(Window, [&](QFileDialog& Dialog) {
      const TDialogParts Parts(Dialog);
      QCOMPARE(Dialog.windowTitle(), QStringLiteral("Ouvrir"));
      QCOMPARE(Control<QLabel>(&Dialog, "lookInLabel")->text(), QStringLiteral("Voir dans :"));
      QCOMPARE(Control<QLabel>(&Dialog, "fileNameLabel")->text(),
               QStringLiteral("&Nom de fichier :"));
      QCOMPARE(Control<QLabel>(&Dialog, "fileTypeLabel")->text(),
               QStringLiteral("Fichiers de type :"));
      QCOMPARE(Parts.Accept()->text(), QStringLiteral("&Ouvrir"));
      QCOMPARE(Parts.Buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annuler"));

      const QAbstractItemModel* Model = Parts.Details->model();
      QStringList Headers;
      for (int Column = 0; Column < Model->columnCount(); ++Column)
        Headers << Model->headerData(Column, Qt::Horizontal).toString();
      QCOMPARE(Headers, (QStringList{"Nom", "Taille", "Type", "Dernière modification"}));

      // Sizes and dates as a French reader writes them, whatever the session's language.
      QTRY_VERIFY(Row(Parts, "alpha.wav").isValid() && Row(Parts, "Sons").isValid());
      QCOMPARE(Cell(Parts, "alpha.wav", 1), QStringLiteral("1,50 Kio"));
      QCOMPARE(Cell(Parts, "alto.wav", 1), QStringLiteral("10 octets"));
      QCOMPARE(Cell(Parts, "Sons", 1), QString());
      QCOMPARE(Cell(Parts, "Sons", 2), QStringLiteral("Dossier"));
      const QDateTime Modified = QFileInfo(Path("alpha.wav")).lastModified();
      QCOMPARE(Cell(Parts, "alpha.wav", 3), Modified.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    });
  }

  // Every column shows its whole French header and its widest usual entry, and they all fit
  // the view at the dialog's first size.
  void columnsHoldTheirTexts() {
    TFconvert Window;
    Window.ODwave->setDirectory(Dir->path());
    WithDialog(Window, [&](QFileDialog&) {
      const TDialogParts Parts(*Window.ODwave);
      QHeaderView* Header = Parts.Details->header();
      const QFontMetrics Metrics(Parts.Details->font());
      const QStringList Widest{"", "1 023,99 Gio", "audio WAV", "28/12/2000 23:58"};
      for (int Column = 0; Column < Header->count(); ++Column) {
        QVERIFY2(Header->sectionSize(Column) >= Header->sectionSizeHint(Column),
                 qPrintable(QString::number(Column)));
        QVERIFY2(Header->sectionSize(Column) > Metrics.horizontalAdvance(Widest[Column]),
                 qPrintable(Widest[Column]));
      }
      QTRY_VERIFY(Row(Parts, "alpha.wav").isValid());
      QVERIFY(Header->length() <= Parts.Details->viewport()->width());
      QVERIFY(!Parts.Details->horizontalScrollBar()->isVisible());
    });
  }

  // The French rows stand for the same files: a double click on one lists that file.
  void doubleClickListsTheFile() {
    TFconvert Window;
    Window.ODwave->setDirectory(Dir->path());
    const QStringList Added = WithDialog(Window, [&](QFileDialog& Dialog) {
      const TDialogParts Parts(Dialog);
      QTRY_VERIFY(Row(Parts, "alto.wav").isValid());
      QTreeView* View = Parts.Details;
      const QPoint Where = View->visualRect(Row(Parts, "alto.wav")).center();
      QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, Where);
      QTest::mouseDClick(View->viewport(), Qt::LeftButton, {}, Where);
    });
    QCOMPARE(Added, QStringList{Path("alto.wav")});
  }

  // Only wave files are offered, and several can be taken at once.
  void offersWaveFilesAndTakesSeveral() {
    MakeFile(Path("note.mp3"), 10);
    TFconvert Window;
    Window.ODwave->setDirectory(Dir->path());
    const QStringList Added = WithDialog(Window, [&](QFileDialog& Dialog) {
      const TDialogParts Parts(Dialog);
      QTRY_VERIFY(Row(Parts, "alto.wav").isValid());
      QVERIFY(!Row(Parts, "note.mp3").isValid());
      QTreeView* View = Parts.Details;
      QTest::mouseClick(View->viewport(), Qt::LeftButton, {},
                        View->visualRect(Row(Parts, "alpha.wav")).center());
      QTest::mouseClick(View->viewport(), Qt::LeftButton, Qt::ControlModifier,
                        View->visualRect(Row(Parts, "alto.wav")).center());
      QTRY_VERIFY(Parts.Accept()->isEnabled());
      QTest::mouseClick(Parts.Accept(), Qt::LeftButton);
    });
    QCOMPARE(Added, (QStringList{Path("alpha.wav"), Path("alto.wav")}));
  }

  // The folder stays where it was left; nothing of the last choice shows.
  void emptyNameAtEveryShowing() {
    TFconvert Window;
    Window.ODwave->setDirectory(Dir->path());
    const QStringList First = WithDialog(Window, [&](QFileDialog& Dialog) {
      const TDialogParts Parts(Dialog);
      QTRY_VERIFY(Row(Parts, "alpha.wav").isValid());
      // Typed as a person types: into the field that has the focus. Without it, the dialog
      // writes the row it highlights into the field while the name is being typed.
      Dialog.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&Dialog));
      Parts.Name->setFocus();
      QTest::keyClicks(Parts.Name, "alpha.wav");
      QTest::keyClick(Parts.Name, Qt::Key_Return);
    });
    QCOMPARE(First, QStringList{Path("alpha.wav")});

    for (int Showing = 2; Showing <= 3; ++Showing) {
      WithDialog(Window, [&](QFileDialog& Dialog) {
        const TDialogParts Parts(Dialog);
        QCOMPARE(Parts.Name->text(), QString());
        QVERIFY(Parts.Details->selectionModel()->selectedRows().isEmpty());
        QVERIFY(!Parts.Accept()->isEnabled());
        QCOMPARE(Dialog.directory().absolutePath(), QDir(Dir->path()).absolutePath());
        // Picked in the list this time, which also writes its name, and cancelled: still
        // nothing at the next showing.
        QTRY_VERIFY(Row(Parts, "alto.wav").isValid());
        QTest::mouseClick(Parts.Details->viewport(), Qt::LeftButton, {},
                          Parts.Details->visualRect(Row(Parts, "alto.wav")).center());
        QTRY_COMPARE(Parts.Details->selectionModel()->selectedRows().size(), 1);
        QTRY_COMPARE(Parts.Name->text(), QStringLiteral("alto.wav"));
        Dialog.reject();
      });
    }
  }

  // Names typed in the field are the ones listed, in the order typed, whatever the view
  // highlights: the files picked before typing, and the rows that typing highlights as it
  // goes, which are some of the typed names and not others depending on the names.
  void typedNamesWin_data() {
    QTest::addColumn<QStringList>("Typed");
    QTest::newRow("a b c") << QStringList{"a.wav", "b.wav", "c.wav"};
    QTest::newRow("c b a") << QStringList{"c.wav", "b.wav", "a.wav"};
    QTest::newRow("aa bb cc") << QStringList{"aa.wav", "bb.wav", "cc.wav"};
    QTest::newRow("a b, then a blank") << QStringList{"a.wav", "b.wav", "chanson CD.wav"};
    QTest::newRow("accents, then a blank")
        << QStringList{"abîmé.wav", "tronqué.wav", "chanson CD.wav"};
    QTest::newRow("accents, a blank between")
        << QStringList{"abîmé.wav", "chanson CD.wav", "tronqué.wav"};
  }

  void typedNamesWin() {
    QFETCH(QStringList, Typed);
    for (const QString& Name : Typed)
      MakeFile(Path(Name), 64);
    MakeFile(Path("d.wav"), 64);
    TFconvert Window;
    Window.ODwave->setDirectory(Dir->path());
    const QStringList Added = WithDialog(Window, [&](QFileDialog& Dialog) {
      const TDialogParts Parts(Dialog);
      QTRY_VERIFY_WITH_TIMEOUT(Row(Parts, "d.wav").isValid() && Row(Parts, "alpha.wav").isValid(),
                               20000);
      QTreeView* View = Parts.Details;
      QTest::mouseClick(View->viewport(), Qt::LeftButton, {},
                        View->visualRect(Row(Parts, "alpha.wav")).center());
      QTest::mouseClick(View->viewport(), Qt::LeftButton, Qt::ControlModifier,
                        View->visualRect(Row(Parts, "d.wav")).center());
      QTRY_COMPARE_WITH_TIMEOUT(Parts.Name->text(), QStringLiteral("\"alpha.wav\" \"d.wav\""),
                                20000);

      Dialog.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&Dialog));
      Parts.Name->setFocus();
      QTRY_VERIFY(Parts.Name->hasFocus());
      QTest::keyClick(Parts.Name, Qt::Key_A, Qt::ControlModifier);
      const QString Text = '"' + Typed.join(QStringLiteral("\" \"")) + '"';
      Type(Parts.Name, Text);
      QCOMPARE(Parts.Name->text(), Text);
      QTest::keyClick(Parts.Name, Qt::Key_Return);
      QTRY_VERIFY_WITH_TIMEOUT(!Dialog.isVisible(), 20000);
    });
    QStringList Expected;
    for (const QString& Name : Typed)
      Expected << Path(Name);
    QCOMPARE(Added, Expected);
  }

  // Typing names highlights no files: Qt's highlight of the rows that match each key typed
  // sent screen readers a selection event per row, in both views, and left them a minute
  // behind. What is typed is what is taken (typedNamesWin).
  void typingSelectsNoRows_data() {
    QTest::addColumn<QString>("Typed");
    QTest::newRow("one name") << "alpha.wav";
    QTest::newRow("a start") << "al";
    QTest::newRow("names in quotes") << "\"alpha.wav\" \"alto.wav\" \"al";
  }

  void typingSelectsNoRows() {
    QFETCH(QString, Typed);
    TFconvert Window;
    Window.ODwave->setDirectory(Dir->path());
    WithDialog(Window, [&](QFileDialog& Dialog) {
      const TDialogParts Parts(Dialog);
      QTRY_VERIFY_WITH_TIMEOUT(
          Row(Parts, "alpha.wav").isValid() && Row(Parts, "alto.wav").isValid(), 20000);
      Dialog.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&Dialog));
      Parts.Name->setFocus();
      QTRY_VERIFY(Parts.Name->hasFocus());
      int Selections = 0;
      connect(Parts.Details->selectionModel(), &QItemSelectionModel::selectionChanged,
              [&Selections] { ++Selections; });
      Type(Parts.Name, Typed);
      QTest::qWait(100);
      QCOMPARE(Parts.Name->text(), Typed);
      QCOMPARE(Selections, 0);
      QVERIFY(Parts.Details->selectionModel()->selectedIndexes().isEmpty());
    });
  }

  // A typed name that is not there: the dialog says so in its own box and stays, and nothing
  // is listed.
  void missingTypedName() {
    TFconvert Window;
    Window.ODwave->setDirectory(Dir->path());
    QString Caption, Said;
    bool StillOpen = false;
    const QStringList Added = WithDialog(Window, [&](QFileDialog& Dialog) {
      const TDialogParts Parts(Dialog);
      QTRY_VERIFY_WITH_TIMEOUT(Row(Parts, "alpha.wav").isValid(), 20000);
      Dialog.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&Dialog));
      Parts.Name->setFocus();
      Type(Parts.Name, QStringLiteral("\"alpha.wav\" \"perdu.wav\""));
      // The box is modal: it is read and closed from inside its own loop.
      QTimer::singleShot(0, &Dialog, [&] {
        QMessageBox* Box = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                  Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                  return Box != nullptr;
                },
                20000))
          return;
        Caption = Box->windowTitle();
        Said = Box->text();
        Box->accept();
      });
      QTest::keyClick(Parts.Name, Qt::Key_Return);
      QTRY_VERIFY_WITH_TIMEOUT(!Said.isEmpty(), 20000);
      StillOpen = Dialog.isVisible();
    });
    QVERIFY(Added.isEmpty());
    QVERIFY(StillOpen);
    QCOMPARE(Caption, QStringLiteral("Ouvrir"));
    QCOMPARE(Said, QCoreApplication::translate("QFileDialog", "%1\nFile not found.\nPlease "
                                                              "verify the correct file name was "
                                                              "given.")
                       .arg(QStringLiteral("perdu.wav")));
    QVERIFY2(Said.contains(QStringLiteral("introuvable")), qPrintable(Said));
    QVERIFY(Recorder->Boxes.isEmpty());
  }

  // The completion list is a window of its own; it goes with the dialog, whichever way the
  // dialog closes.
  void completionListGoesWithTheDialog_data() {
    QTest::addColumn<QString>("Typed");
    QTest::addColumn<QString>("Closing");
    QTest::addColumn<QStringList>("Listed");
    QTest::newRow("Enter") << "alpha"
                           << "enter" << QStringList{"alpha.wav"};
    QTest::newRow("Escape") << "al"
                            << "escape" << QStringList{};
    QTest::newRow("close box") << "al"
                               << "close" << QStringList{};
  }

  void completionListGoesWithTheDialog() {
    QFETCH(QString, Typed);
    QFETCH(QString, Closing);
    QFETCH(QStringList, Listed);
    TFconvert Window;
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    Window.ODwave->setDirectory(Dir->path());
    QWidget* Popup = nullptr;
    const QStringList Added = WithDialog(Window, [&](QFileDialog& Dialog) {
      const TDialogParts Parts(Dialog);
      Popup = Parts.Popup();
      QTRY_VERIFY(Row(Parts, "alpha.wav").isValid());
      QTest::keyClicks(Parts.Name, Typed);
      QTRY_VERIFY(Popup->isVisible());
      if (Closing == "enter") {
        QTest::keyClick(Parts.Name, Qt::Key_Return);
      } else if (Closing == "escape") {
        // The first Escape may only close the list.
        for (int Press = 0; Press < 2 && Dialog.isVisible(); ++Press)
          QTest::keyClick(Parts.Name, Qt::Key_Escape);
      } else {
        Dialog.close();
      }
      QVERIFY(!Dialog.isVisible());
    });
    QStringList Expected;
    for (const QString& Name : Listed)
      Expected << Path(Name);
    QCOMPARE(Added, Expected);
    QVERIFY(Popup);
    QVERIFY(!Popup->isVisible());
    QTest::qWait(200);
    QVERIFY(!Popup->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
  }
};

SONORET_UI_TEST_MAIN(OpenDialogTest)
#include "OpenDialogTest.moc"
