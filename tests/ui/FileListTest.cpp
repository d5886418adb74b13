// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's file list: adding through the open dialog, the refused-name box,
// removing the selected entries, clearing, and the start button that follows the list.
#include "ProgramWindows.h"
#include "UiTest.h"
#include "Unit5.h"

#include <QFileDialog>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

// Drives the main window through its own controls, then compares the list's rows, the start
// button's enabled state and the recorded message boxes with what is expected. Each test builds
// its own window, so no list content passes from one test to the next. The state they share is the
// recorder, made anew before a test and dropped after it. Slots ending in _data fill a table, and
// the test of the same name runs once per row.
bool StartEnabled(const TFconvert& Window) {
  return Control<QToolButton>(&Window, "SpeedButton1")->isEnabled();
}

} // namespace

class FileListTest : public QObject {
  Q_OBJECT

  // Every test runs with the boxes recorded, so a box that should not come cannot wait
  // for a person.
  std::unique_ptr<TMessageBoxRecorder> Recorder;

private slots:
  // QtTest calls this before each data row as well as before each plain test, so the box counts
  // compared below start from zero.
  void init() { Recorder = std::make_unique<TMessageBoxRecorder>(); }
  void cleanup() { Recorder.reset(); }

  void extensionTest_data() {
    QTest::addColumn<QString>("Name");
    QTest::addColumn<bool>("Accepted");
    QTest::newRow("lower case") << "/son/piste.wav" << true;
    QTest::newRow("upper case") << "/son/PISTE.WAV" << true;
    QTest::newRow("mixed case") << "/son/Piste.Wav" << true;
    QTest::newRow("accented name") << "/son/Prélude à l'été.wav" << true;
    QTest::newRow(".wave") << "/son/piste.wave" << false;
    QTest::newRow(".mp3") << "/son/piste.mp3" << false;
    QTest::newRow("no dot") << "/son/piste" << false;
    // The only dot sits before the last separator here and in the next two rows, so the final
    // part, "piste", has no extension and the name is refused.
    QTest::newRow("dot in a folder only") << "/son/vol.wav/piste" << false;
    QTest::newRow("dot before a backslash") << "C:\\son.wav\\piste" << false;
    QTest::newRow("dot before a colon") << "son.wav:piste" << false;
    QTest::newRow("wav without the dot") << "/son/pistewav" << false;
  }

  void extensionTest() {
    QFETCH(QString, Name);
    QFETCH(bool, Accepted);
    TFconvert Window;
    Add(Window, {Name});
    QCOMPARE(Entries(Window), Accepted ? QStringList{Name} : QStringList{});
    QCOMPARE(StartEnabled(Window), Accepted);
    if (Accepted) {
      QVERIFY(Recorder->Boxes.isEmpty());
    } else {
      QCOMPARE(Recorder->Boxes.size(), 1);
      QCOMPARE(Recorder->Boxes[0].Icon, QMessageBox::NoIcon);
      QCOMPARE(Recorder->Boxes[0].Caption, QStringLiteral("Sonoret"));
      // The text opens with the name exactly as chosen, folder included: "/son/piste.mp3 n'est pas
      // au format wave!".
      QCOMPARE(Recorder->Boxes[0].Text, Name + QStringLiteral(" n'est pas au format wave!"));
    }
  }

  void secondOfThreeRefused() {
    TFconvert Window;
    QStringList ListedWhileShown;
    // Runs while the box is up and keeps the rows listed at that moment. It refers to locals of
    // this test, so it must not be called once the test has returned.
    Recorder->OnShow = [&](const TShownBox&) { ListedWhileShown = Entries(Window); };
    Add(Window, {"/a/un.wav", "/a/deux.mp3", "/a/trois.WAV"});
    QCOMPARE(Recorder->Boxes.size(), 1);
    QCOMPARE(Recorder->Boxes[0].Text, QStringLiteral("/a/deux.mp3 n'est pas au format wave!"));
    // Names are handled in order: when the second is refused the first is already listed and the
    // third is not yet.
    QCOMPARE(ListedWhileShown, QStringList{"/a/un.wav"});
    QCOMPARE(Entries(Window), (QStringList{"/a/un.wav", "/a/trois.WAV"}));
    QVERIFY(StartEnabled(Window));
  }

  void oneBoxPerRefusedNameInTurn() {
    TFconvert Window;
    Add(Window, {"/a/un.mp3", "/a/deux.ogg"});
    QCOMPARE(Recorder->Boxes.size(), 2);
    // The space after the name makes the prefix match the whole name, not just its beginning.
    QVERIFY(Recorder->Boxes[0].Text.startsWith("/a/un.mp3 "));
    QVERIFY(Recorder->Boxes[1].Text.startsWith("/a/deux.ogg "));
  }

  void duplicatesAndOrder() {
    TFconvert Window;
    // Added out of alphabetical order, so that a list which sorted itself would fail the
    // comparison below.
    Add(Window, {"/a/b.wav", "/a/a.wav"});
    Add(Window, {"/a/b.wav"});
    QCOMPARE(Entries(Window), (QStringList{"/a/b.wav", "/a/a.wav", "/a/b.wav"}));
    QVERIFY(Recorder->Boxes.isEmpty());
  }

  void removeCtrlSelection() {
    TFconvert Window;
    // The clicks below are aimed at the rows' drawn positions, so the window has to be on screen
    // first.
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    Add(Window, {"/0.wav", "/1.wav", "/2.wav", "/3.wav", "/4.wav"});
    auto* Liste = Control<QListWidget>(&Window, "Liste");
    for (int Row : {0, 2, 4}) {
      const QRect Box = Liste->visualItemRect(Liste->item(Row));
      // Ctrl adds each row to the selection, where a plain click would replace it. The event goes
      // to the viewport because visualItemRect() gives viewport coordinates.
      QTest::mouseClick(Liste->viewport(), Qt::LeftButton, Qt::ControlModifier, Box.center());
    }
    QCOMPARE(Liste->selectedItems().size(), 3);
    Click(Window, "SpeedButton5");
    // Row numbers shift as entries go: taking 0, 2 and 4 in turn without allowing for that would
    // remove "/0.wav", then "/3.wav", and miss "/4.wav".
    QCOMPARE(Entries(Window), (QStringList{"/1.wav", "/3.wav"}));
    QVERIFY(Recorder->Boxes.isEmpty());
    QVERIFY(StartEnabled(Window));
  }

  // The remove button takes the selected entries only: with the keyboard's current row on an
  // entry that is not selected, a mouse user who sees no selection loses nothing.
  void removeButtonNeedsASelection() {
    TFconvert Window;
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    Add(Window, {"/0.wav", "/1.wav", "/2.wav"});
    auto* Liste = Control<QListWidget>(&Window, "Liste");
    // Goes through the selection model because Clear moves the current row without selecting it;
    // the list's own setCurrentRow() would normally select it too.
    Liste->selectionModel()->setCurrentIndex(Liste->model()->index(1, 0),
                                             QItemSelectionModel::Clear);
    QVERIFY(Liste->selectedItems().isEmpty());
    Click(Window, "SpeedButton5");
    QCOMPARE(Entries(Window), (QStringList{"/0.wav", "/1.wav", "/2.wav"}));
    QVERIFY(StartEnabled(Window));
    // Selects a row other than the current one, set to 1 above, so the result tells which of the
    // two the button follows.
    Liste->item(2)->setSelected(true);
    Click(Window, "SpeedButton5");
    QCOMPARE(Entries(Window), (QStringList{"/0.wav", "/1.wav"}));
    QVERIFY(Recorder->Boxes.isEmpty());
  }

  // The start button after each way of changing the list, from an empty and a filled list.
  void startButton_data() {
    QTest::addColumn<QStringList>("Before");
    QTest::addColumn<QString>("Action");
    // The names the open dialog gives back; an empty list stands for a cancelled dialog, and
    // remove and clear do not use it.
    QTest::addColumn<QStringList>("Chosen");
    // Row numbers to select before the action, counted from 0 in Before.
    QTest::addColumn<QList<int>>("Selected");
    QTest::addColumn<QStringList>("After");
    QTest::addColumn<bool>("Enabled");
    const QStringList None;
    const QStringList Two{"/a.wav", "/b.wav"};
    QTest::newRow("empty, add accepted")
        << None << "add" << QStringList{"/c.wav"} << QList<int>{} << QStringList{"/c.wav"} << true;
    QTest::newRow("empty, add refused")
        << None << "add" << QStringList{"/c.mp3"} << QList<int>{} << None << false;
    QTest::newRow("empty, add cancelled") << None << "add" << None << QList<int>{} << None << false;
    QTest::newRow("empty, remove") << None << "remove" << None << QList<int>{} << None << false;
    QTest::newRow("empty, clear") << None << "clear" << None << QList<int>{} << None << false;
    QTest::newRow("listed, add refused")
        << Two << "add" << QStringList{"/c.mp3"} << QList<int>{} << Two << true;
    QTest::newRow("listed, add cancelled") << Two << "add" << None << QList<int>{} << Two << true;
    QTest::newRow("listed, remove one")
        << Two << "remove" << None << QList<int>{1} << QStringList{"/a.wav"} << true;
    QTest::newRow("listed, remove nothing selected")
        << Two << "remove" << None << QList<int>{} << Two << true;
    QTest::newRow("listed, remove all")
        << Two << "remove" << None << QList<int>{0, 1} << None << false;
    QTest::newRow("listed, clear") << Two << "clear" << None << QList<int>{} << None << false;
  }

  void startButton() {
    QFETCH(QStringList, Before);
    QFETCH(QString, Action);
    QFETCH(QStringList, Chosen);
    QFETCH(QList<int>, Selected);
    QFETCH(QStringList, After);
    QFETCH(bool, Enabled);
    TFconvert Window;
    if (!Before.isEmpty()) Add(Window, Before);
    // Checks the starting state too, so a row expecting no change cannot pass from a wrong start.
    QCOMPARE(StartEnabled(Window), !Before.isEmpty());
    auto* Liste = Control<QListWidget>(&Window, "Liste");
    // setSelected() adds to what is selected already, so {0, 1} ends with both rows selected.
    for (int Row : Selected)
      Liste->item(Row)->setSelected(true);

    if (Action == "add")
      Add(Window, Chosen);
    else if (Action == "remove")
      Click(Window, "SpeedButton5");
    else
      Click(Window, "SpeedButton2");

    QCOMPARE(Entries(Window), After);
    QCOMPARE(StartEnabled(Window), Enabled);
    // Only a refused name shows anything.
    QCOMPARE(Recorder->Boxes.size(), Chosen.filter(".mp3").size());
  }

  // A main window made without the program's About window has nothing to show on "?".
  void aboutWithoutAboutWindow() {
    TFconvert Window;
    Click(Window, "SpeedButton3");
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
  }

  void aboutShowsTheSameWindowModally() {
    TProgramWindows Windows;
    TFconvert& Window = Windows.MainWindow;
    TFap& About = Windows.About;
    QList<QWidget*> Shown;
    for (int Showing = 0; Showing < 2; ++Showing) {
      // Set before the click, which does not return while the modal window is up; the timer fires
      // inside that window's event loop, notes it and closes it.
      QTimer::singleShot(0, [&] {
        Shown << QApplication::activeModalWidget();
        // About has a SpeedButton1 of its own, unrelated to the start button of the same name in
        // the main window.
        Click(About, "SpeedButton1");
      });
      Click(Window, "SpeedButton3");
      QVERIFY(!About.isVisible());
    }
    // Compares addresses: both showings must bring up the one About object, and a null entry would
    // mean no modal window was up.
    QCOMPARE(Shown, (QList<QWidget*>{&About, &About}));
  }
};

// The .moc include that follows is needed because the Q_OBJECT class is declared in this source
// file, not in a header.
SONORET_UI_TEST_MAIN(FileListTest)
#include "FileListTest.moc"
