// SPDX-License-Identifier: GPL-3.0-or-later
// The main window from the keyboard: each key in each state of the window, what it does,
// and the Tab chain that the keys leave as it was.
#include "UiTest.h"

#include <QComboBox>
#include <QImage>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

QString Focused() {
  return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

// WCAG's relative luminance and contrast ratio.
double Luminance(const QColor& C) {
  auto Linear = [](int Channel) {
    const double V = Channel / 255.0;
    return V <= 0.04045 ? V / 12.92 : std::pow((V + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * Linear(C.red()) + 0.7152 * Linear(C.green()) + 0.0722 * Linear(C.blue());
}

double Contrast(const QColor& A, const QColor& B) {
  const double La = Luminance(A), Lb = Luminance(B);
  return (std::max(La, Lb) + 0.05) / (std::min(La, Lb) + 0.05);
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

  // The screen reader's modifier keys, alone and held down around a key of its own commands
  // (Orca: Insert+T the time, Insert+H help, Insert+KP_Enter where am I), click nothing
  // anywhere, so that with the reader on they reach it and nothing opens here.
  void readerKeysOpenNothing_data() {
    QTest::addColumn<int>("Modifier");
    QTest::addColumn<bool>("Keypad");
    QTest::addColumn<int>("Key");
    QTest::addColumn<bool>("KeyOnKeypad");
    QTest::addColumn<QString>("Focus");
    QTest::addColumn<bool>("Running");
    const int Ins = Qt::Key_Insert, Caps = Qt::Key_CapsLock, NoKey = 0;
    auto Row = [](const char* Name) -> QTestData& { return QTest::newRow(Name); };
    // clang-format off
    for (const char* Focus : {"Liste", "CBoxBitRate", "CBoxQuality"}) {
      for (const bool Running : {false, true}) {
        const QString Where = QStringLiteral(" in %1%2").arg(Focus, Running ? " during a run" : "");
        auto R = [&](const char* What) -> QTestData& { return Row(qPrintable(What + Where)); };
        R("Insert") << Ins << false << NoKey << false << Focus << Running;
        R("KP_Insert") << Ins << true << NoKey << false << Focus << Running;
        R("Caps Lock") << Caps << false << NoKey << false << Focus << Running;
        R("Insert+T") << Ins << false << int(Qt::Key_T) << false << Focus << Running;
        R("KP_Insert+T") << Ins << true << int(Qt::Key_T) << false << Focus << Running;
        R("Caps Lock+T") << Caps << false << int(Qt::Key_T) << false << Focus << Running;
        R("Insert+H") << Ins << false << int(Qt::Key_H) << false << Focus << Running;
        R("Caps Lock+O") << Caps << false << int(Qt::Key_O) << false << Focus << Running;
      }
    }
    // Return and Enter in the list start a run, as Orca's consumed keys never reach it.
    Row("Insert+KP_Enter in a drop-down list") << Ins << false << int(Qt::Key_Enter) << true << "CBoxQuality" << false;
    Row("KP_Insert+KP_Enter in a drop-down list") << Ins << true << int(Qt::Key_Enter) << true << "CBoxBitRate" << false;
    // clang-format on
  }

  void readerKeysOpenNothing() {
    QFETCH(int, Modifier);
    QFETCH(bool, Keypad);
    QFETCH(int, Key);
    QFETCH(bool, KeyOnKeypad);
    QFETCH(QString, Focus);
    QFETCH(bool, Running);
    Prepare({"/son/un.wav", "/son/deux.wav"}, Focus);
    Control<QListWidget>(Main, "Liste")->setCurrentRow(0);
    Control<QToolButton>(Main, "Banul")->setEnabled(Running);
    // Were anything to open, it would answer at once and be counted.
    SetOpenDialogHook([] { return QStringList(); });
    QTimer Closer;
    connect(&Closer, &QTimer::timeout, [this] {
      if (About->isVisible()) About->reject();
    });
    Closer.start(10);
    QWidget* const At = QApplication::focusWidget();
    const Qt::KeyboardModifiers Pad = Keypad ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyPress(At, Qt::Key(Modifier), Pad);
    if (Key != 0)
      QTest::keyClick(At, Qt::Key(Key), KeyOnKeypad ? Qt::KeypadModifier : Qt::NoModifier);
    QTest::keyRelease(At, Qt::Key(Modifier), Pad);
    QTest::qWait(250);
    QCOMPARE(Clicks, (QMap<QString, int>{}));
    QCOMPARE(Entries(*Main), (QStringList{"/son/un.wav", "/son/deux.wav"}));
    QVERIFY(!About->isVisible());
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

  // Delete and Backspace in the list remove the selected rows, none when none is selected;
  // moving the keyboard's current row selects it, so what it stands on is what goes. After a
  // removal the next row is current and selected, so that the next press goes on. Rows a b c d;
  // Keys pressed in turn in the list.
  void deleteKeys_data() {
    QTest::addColumn<QList<int>>("Selected");
    QTest::addColumn<int>("Current");
    QTest::addColumn<QString>("Keys");
    QTest::addColumn<QString>("Left");
    QTest::addColumn<QString>("Then");
    auto Row = [](const char* Name) -> QTestData& { return QTest::newRow(Name); };
    // clang-format off
    Row("Delete, none selected") << QList<int>{} << 1 << "Delete" << "a b c d" << "";
    Row("Backspace, none selected") << QList<int>{} << 3 << "Backspace" << "a b c d" << "";
    Row("Down selects, Delete removes it") << QList<int>{} << 1 << "Down Delete" << "a b d" << "d";
    Row("Up selects, Backspace removes it") << QList<int>{} << 2 << "Up Backspace" << "a c d" << "c";
    Row("End then Delete three times") << QList<int>{} << 0 << "End Delete Delete Delete" << "a" << "a";
    Row("Down then Delete twice") << QList<int>{} << 0 << "Down Delete Delete" << "a d" << "d";
    Row("Ctrl+Down adds the row it moves to") << QList<int>{0} << 0 << "Ctrl+Down Ctrl+Down Delete" << "d" << "d";
    Row("Ctrl+Space takes the current row out") << QList<int>{1, 2} << 2 << "Ctrl+Space Delete" << "a c d" << "c";
    Row("Shift+Down extends") << QList<int>{0} << 0 << "Shift+Down Shift+Down Backspace" << "d" << "d";
    Row("Delete, one selected elsewhere") << QList<int>{1} << 3 << "Delete" << "a c d" << "c";
    Row("Backspace, two selected") << QList<int>{0, 2} << 2 << "Backspace" << "b d" << "b";
    Row("Delete, all selected") << QList<int>{0, 1, 2, 3} << 0 << "Delete" << "" << "";
    // clang-format on
  }

  void deleteKeys() {
    QFETCH(QList<int>, Selected);
    QFETCH(int, Current);
    QFETCH(QString, Keys);
    QFETCH(QString, Left);
    QFETCH(QString, Then);
    Prepare({"/a.wav", "/b.wav", "/c.wav", "/d.wav"}, "Liste");
    auto* Liste = Control<QListWidget>(Main, "Liste");
    Liste->selectionModel()->setCurrentIndex(Liste->model()->index(Current, 0),
                                             QItemSelectionModel::Clear);
    for (const int Row : Selected)
      Liste->item(Row)->setSelected(true);
    const QMap<QString, Qt::Key> Named{{"Delete", Qt::Key_Delete}, {"Backspace", Qt::Key_Backspace},
                                       {"Down", Qt::Key_Down},     {"Up", Qt::Key_Up},
                                       {"End", Qt::Key_End},       {"Space", Qt::Key_Space}};
    for (const QString& Press : Keys.split(' ')) {
      Qt::KeyboardModifiers Modifiers;
      QString Name = Press;
      if (Name.startsWith("Ctrl+")) Modifiers |= Qt::ControlModifier;
      if (Name.startsWith("Shift+")) Modifiers |= Qt::ShiftModifier;
      Name = Name.mid(Name.indexOf('+') + 1);
      QVERIFY2(Named.contains(Name), qPrintable(Name));
      QTest::keyClick(Liste, Named[Name], Modifiers);
      // Buttons show themselves pressed for a moment before they click.
      if (Named[Name] == Qt::Key_Delete || Named[Name] == Qt::Key_Backspace) QTest::qWait(250);
    }
    // "/a.wav" is a.
    auto Short = [](const QString& Path) { return Path.mid(1, Path.size() - 5); };
    QStringList Rows;
    for (const QString& Entry : Entries(*Main))
      Rows << Short(Entry);
    QCOMPARE(Rows.join(' '), Left);
    QStringList SelectedNow;
    for (const QListWidgetItem* Item : Liste->selectedItems())
      SelectedNow << Short(Item->text());
    QCOMPARE(SelectedNow.join(' '), Then);
    // Where something is selected, the keyboard stands on it.
    if (!Then.isEmpty())
      QCOMPARE(Liste->currentItem() ? Short(Liste->currentItem()->text()) : QString(), Then);
    QCOMPARE(Focused(), QStringLiteral("Liste"));
  }

  // Coming into the list with nothing selected, the keyboard stands on a row, selected: what
  // Delete then removes is what the reader said and the eye sees.
  void focusSelectsTheRowStoodOn_data() {
    QTest::addColumn<int>("Key");
    QTest::addColumn<int>("Modifiers");
    QTest::addColumn<QString>("From");
    QTest::newRow("Tab") << int(Qt::Key_Tab) << int(Qt::NoModifier) << "CBoxQuality";
    QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ShiftModifier) << "CBoxBitRate";
  }

  void focusSelectsTheRowStoodOn() {
    QFETCH(int, Key);
    QFETCH(int, Modifiers);
    QFETCH(QString, From);
    Prepare({"/a.wav", "/b.wav"}, From);
    auto* Liste = Control<QListWidget>(Main, "Liste");
    Liste->setCurrentItem(nullptr);
    Liste->clearSelection();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(Key), Qt::KeyboardModifiers(Modifiers));
    QCOMPARE(Focused(), QStringLiteral("Liste"));
    QVERIFY(Liste->currentItem());
    QCOMPARE(Liste->selectedItems(), QList<QListWidgetItem*>{Liste->currentItem()});
    const QString StoodOn = Liste->currentItem()->text();
    QTest::keyClick(Liste, Qt::Key_Delete);
    QTRY_COMPARE(Entries(*Main).size(), 1);
    QVERIFY(!Entries(*Main).contains(StoodOn));
  }

  // The focus mark, measured on the window as drawn: a band at least 2 pixels wide just outside
  // the control, on its left and above it, in a colour with at least 3:1 contrast against the
  // turquoise it stands on; with the focus elsewhere, no band.
  void focusMark_data() {
    QTest::addColumn<QString>("Focus");
    QTest::addColumn<QString>("Elsewhere");
    QTest::newRow("list") << "Liste"
                          << "CBoxQuality";
    QTest::newRow("bit rate") << "CBoxBitRate"
                              << "Liste";
    QTest::newRow("quality") << "CBoxQuality"
                             << "Liste";
  }

  void focusMark() {
    QFETCH(QString, Focus);
    QFETCH(QString, Elsewhere);
    Prepare({}, Elsewhere);
    auto* Marked = Control<QWidget>(Main, qPrintable(Focus));
    const QImage Plain = Main->grab().toImage();
    Marked->setFocus();
    QCOMPARE(Focused(), Focus);
    const QImage Shown = Main->grab().toImage();
    if (const QString Folder = qEnvironmentVariable("SONORET_TEST_PICTURES"); !Folder.isEmpty())
      Shown.save(Folder + '/' + Focus + ".png");
    const qreal Ratio = Shown.devicePixelRatio();
    QCOMPARE(Shown.size(), Plain.size());
    const QRect Place(Marked->mapTo(Main, QPoint(0, 0)), Marked->size());
    // Outwards from the control's edge, device pixel by device pixel, while the picture
    // differs from the one without the focus there.
    struct TSide {
      const char* Name;
      QPoint Start;
      QPoint Step;
    };
    const QPoint Middle = Place.center();
    for (const TSide& Side : {TSide{"left", QPoint(Place.left(), Middle.y()), QPoint(-1, 0)},
                              TSide{"top", QPoint(Middle.x(), Place.top()), QPoint(0, -1)}}) {
      QPoint At = (QPointF(Side.Start) * Ratio).toPoint() + Side.Step;
      int Width = 0;
      QColor Mark, Ground;
      while (Shown.rect().contains(At) && Shown.pixelColor(At) != Plain.pixelColor(At)) {
        Mark = Shown.pixelColor(At);
        Ground = Plain.pixelColor(At);
        At += Side.Step;
        ++Width;
      }
      const QString Where = QStringLiteral("%1 %2: %3 device pixels of %4 on %5")
                                .arg(Focus, Side.Name)
                                .arg(Width)
                                .arg(Mark.name(), Ground.name());
      QVERIFY2(Width / Ratio >= 2, qPrintable(Where));
      QVERIFY2(Contrast(Mark, Ground) >= 3, qPrintable(Where));
      // What it stands on is turquoise (the group's a shade darker than the window's).
      QVERIFY2(Ground.green() > 180 && Ground.blue() > 160 && Ground.red() < 40, qPrintable(Where));
    }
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
