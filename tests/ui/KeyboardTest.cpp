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

  // Delete and Backspace in the list: the selected rows, or with none selected the row the
  // keyboard stands on; after a removal the next row is current and selected, so that the
  // next press goes on. Rows a b c d.
  void deleteKeys_data() {
    QTest::addColumn<int>("Key");
    QTest::addColumn<QList<int>>("Selected");
    QTest::addColumn<int>("Current");
    QTest::addColumn<int>("Presses");
    QTest::addColumn<QString>("Left");
    QTest::addColumn<QString>("Then");
    const int Del = Qt::Key_Delete, Back = Qt::Key_Backspace;
    auto Row = [](const char* Name) -> QTestData& { return QTest::newRow(Name); };
    // clang-format off
    Row("Delete, none selected") << Del << QList<int>{} << 1 << 1 << "a c d" << "c";
    Row("Backspace, none selected") << Back << QList<int>{} << 1 << 1 << "a c d" << "c";
    Row("Delete, none selected, on the last") << Del << QList<int>{} << 3 << 1 << "a b c" << "c";
    Row("Delete twice, none selected") << Del << QList<int>{} << 0 << 2 << "c d" << "c";
    Row("Backspace three times, none selected") << Back << QList<int>{} << 2 << 3 << "a" << "a";
    Row("Delete, one selected elsewhere") << Del << QList<int>{1} << 3 << 1 << "a c d" << "c";
    Row("Backspace, two selected") << Back << QList<int>{0, 2} << 2 << 1 << "b d" << "b";
    Row("Delete, all selected") << Del << QList<int>{0, 1, 2, 3} << 0 << 1 << "" << "";
    // clang-format on
  }

  void deleteKeys() {
    QFETCH(int, Key);
    QFETCH(QList<int>, Selected);
    QFETCH(int, Current);
    QFETCH(int, Presses);
    QFETCH(QString, Left);
    QFETCH(QString, Then);
    Prepare({"/a.wav", "/b.wav", "/c.wav", "/d.wav"}, "Liste");
    auto* Liste = Control<QListWidget>(Main, "Liste");
    Liste->selectionModel()->setCurrentIndex(Liste->model()->index(Current, 0),
                                             QItemSelectionModel::Clear);
    for (const int Row : Selected)
      Liste->item(Row)->setSelected(true);
    for (int Press = 0; Press < Presses; ++Press) {
      const int Before = Liste->count();
      QTest::keyClick(Liste, Qt::Key(Key));
      QTRY_COMPARE(Liste->count(), Before - int(Selected.isEmpty() ? 1 : Selected.size()));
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
    QCOMPARE(Liste->currentItem() ? Short(Liste->currentItem()->text()) : QString(), Then);
    QCOMPARE(Focused(), QStringLiteral("Liste"));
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
