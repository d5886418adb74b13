// SPDX-License-Identifier: GPL-3.0-or-later
// The main window from the keyboard: each key in each state of the window, what it does,
// and the Tab chain that the keys leave as it was.
#include "UiTest.h"

#include <QComboBox>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

namespace {

QString Focused() {
  return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

} // namespace

class KeyboardTest : public QObject, protected TBothWindows {
  Q_OBJECT

  std::unique_ptr<TMessageBoxRecorder> Recorder;

  // Which handler a key reached: each button's clicks, counted.
  QMap<QString, int> Clicks;

  void Prepare(const QStringList& Listed, const QString& Focus) {
    Control<QListWidget>(Main, "Liste")->clear();
    Control<QToolButton>(Main, "SpeedButton1")->setEnabled(false);
    if (!Listed.isEmpty()) Add(*Main, Listed);
    Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Main));
    Control<QWidget>(Main, qPrintable(Focus))->setFocus();
    QCOMPARE(Focused(), Focus);
    Clicks.clear();
  }

private slots:
  void initTestCase() {
    Main->show();
    QVERIFY(QTest::qWaitForWindowActive(Main));
    for (const char* Name :
         {"SpeedButton1", "SpeedButton2", "SpeedButton3", "SpeedButton4", "SpeedButton5", "Banul"})
      connect(Control<QToolButton>(Main, Name), &QToolButton::clicked, this,
              [this, Name] { ++Clicks[Name]; });
  }

  void init() {
    Recorder = std::make_unique<TMessageBoxRecorder>();
    Clicks.clear();
  }
  void cleanup() {
    SetOpenDialogHook({});
    Recorder.reset();
  }

  // Key, modifiers, where the focus stands, whether the list holds entries and whether a run
  // is under way (the cancel button enabled) -> the one button clicked, or none.
  void keys_data() {
    QTest::addColumn<int>("Key");
    QTest::addColumn<int>("Modifiers");
    QTest::addColumn<QString>("Focus");
    QTest::addColumn<bool>("Listed");
    QTest::addColumn<bool>("Running");
    QTest::addColumn<QString>("Clicked");
    const int None = Qt::NoModifier, Ctrl = Qt::ControlModifier, Shift = Qt::ShiftModifier;
    auto Row = [](const char* Name) -> QTestData& { return QTest::newRow(Name); };
    // clang-format off
    Row("Ctrl+O adds") << int(Qt::Key_O) << Ctrl << "Liste" << false << false << "SpeedButton4";
    Row("Insert adds") << int(Qt::Key_Insert) << None << "CBoxQuality" << true << false << "SpeedButton4";
    Row("Insert adds during a run") << int(Qt::Key_Insert) << None << "Liste" << true << true << "SpeedButton4";
    Row("Delete removes") << int(Qt::Key_Delete) << None << "Liste" << true << false << "SpeedButton5";
    Row("Delete removes from a list") << int(Qt::Key_Delete) << None << "CBoxBitRate" << true << false << "SpeedButton5";
    Row("Backspace removes in the list") << int(Qt::Key_Backspace) << None << "Liste" << true << false << "SpeedButton5";
    Row("Backspace elsewhere does nothing") << int(Qt::Key_Backspace) << None << "CBoxBitRate" << true << false << "";
    Row("Shift+Delete clears") << int(Qt::Key_Delete) << Shift << "Liste" << true << false << "SpeedButton2";
    Row("F1 shows About") << int(Qt::Key_F1) << None << "CBoxQuality" << false << false << "SpeedButton3";
    Row("Ctrl+Return starts") << int(Qt::Key_Return) << Ctrl << "CBoxQuality" << true << false << "SpeedButton1";
    Row("keypad Ctrl+Enter starts") << int(Qt::Key_Enter) << Ctrl << "CBoxBitRate" << true << false << "SpeedButton1";
    Row("Return in the list starts") << int(Qt::Key_Return) << None << "Liste" << true << false << "SpeedButton1";
    Row("Ctrl+Return on an empty list does nothing") << int(Qt::Key_Return) << Ctrl << "Liste" << false << false << "";
    Row("Return in the empty list does nothing") << int(Qt::Key_Return) << None << "Liste" << false << false << "";
    Row("Escape cancels a run") << int(Qt::Key_Escape) << None << "Liste" << true << true << "Banul";
    Row("Escape without a run does nothing") << int(Qt::Key_Escape) << None << "Liste" << true << false << "";
    // clang-format on
  }

  void keys() {
    QFETCH(int, Key);
    QFETCH(int, Modifiers);
    QFETCH(QString, Focus);
    QFETCH(bool, Listed);
    QFETCH(bool, Running);
    QFETCH(QString, Clicked);
    Prepare(Listed ? QStringList{"/son/un.wav", "/son/deux.wav"} : QStringList{}, Focus);
    Control<QListWidget>(Main, "Liste")->setCurrentRow(0);
    // Standing in for a run: what the window shows while one goes, without one going.
    Control<QToolButton>(Main, "Banul")->setEnabled(Running);
    // The dialog and the About window answer at once, so a key that opens them returns.
    SetOpenDialogHook([] { return QStringList(); });
    QTimer Closer;
    connect(&Closer, &QTimer::timeout, [this] {
      if (About->isVisible()) About->reject();
    });
    Closer.start(10);
    // A start would run a conversion of files that do not exist: its failure is recorded.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(Key), Qt::KeyboardModifiers(Modifiers));
    // Buttons show themselves pressed for a moment before they click.
    QTest::qWait(250);
    const QMap<QString, int> Expected =
        Clicked.isEmpty() ? QMap<QString, int>{} : QMap<QString, int>{{Clicked, 1}};
    QCOMPARE(Clicks, Expected);
    Control<QToolButton>(Main, "Banul")->setEnabled(false);
  }

  // What the keys do through those clicks, end to end on the list.
  void deleteRemovesTheSelection() {
    Prepare({"/a.wav", "/b.wav", "/c.wav"}, "Liste");
    auto* Liste = Control<QListWidget>(Main, "Liste");
    Liste->item(0)->setSelected(true);
    Liste->item(2)->setSelected(true);
    QTest::keyClick(Liste, Qt::Key_Delete);
    QTRY_COMPARE(Entries(*Main), QStringList{"/b.wav"});
    QTest::keyClick(Liste, Qt::Key_Delete, Qt::ShiftModifier);
    QTRY_COMPARE(Entries(*Main), QStringList{});
    QVERIFY(!Control<QToolButton>(Main, "SpeedButton1")->isEnabled());
  }

  // The buttons still never take the focus: Tab goes through the list and the two
  // drop-down lists only, whatever keys were pressed before.
  void tabChainUnchanged() {
    Prepare({"/a.wav"}, "Liste");
    QStringList Visited{Focused()};
    for (int Press = 0; Press < 3; ++Press) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      Visited << Focused();
    }
    QCOMPARE(Visited, (QStringList{"Liste", "CBoxBitRate", "CBoxQuality", "Liste"}));
  }
};

SONORET_UI_TEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
