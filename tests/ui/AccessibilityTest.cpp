// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader is told about each control a person uses, through Qt's accessibility
// interface: the role, a French name for what the control does, what it adds to the name and
// the keys that work it; the drop-down lists tied to their labels so that label and value are
// read together; the bars' values; the order screen readers list the controls in. (Events reach
// no one on the offscreen platform: tests/desktop/run.sh listens for them through AT-SPI and
// with Orca.)
#include "Announcement.h"
#include "UiTest.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>

namespace {

QAccessibleInterface* Accessible(const QWidget* Window, const char* Name) {
  QAccessibleInterface* Interface =
      QAccessible::queryAccessibleInterface(Control<QWidget>(Window, Name));
  if (!Interface) qFatal("%s has no accessible interface", Name);
  return Interface;
}

QAccessibleInterface* AccessibleWindow(const QWidget* Window) {
  QAccessibleInterface* Interface =
      QAccessible::queryAccessibleInterface(const_cast<QWidget*>(Window));
  if (!Interface) qFatal("no accessible interface for the window");
  return Interface;
}

} // namespace

class AccessibilityTest : public QObject, protected TBothWindows {
  Q_OBJECT

private slots:
  // Role, name, description and the keys of the press action, for every control a person
  // meets. The picture buttons say what they do (their hints, without the leading blank);
  // no description repeats the name or starts with a blank: it names the keys in French,
  // while the key bindings are Qt's portable names, as screen readers expect them.
  void controls_data() {
    QTest::addColumn<QString>("Window");
    QTest::addColumn<QString>("Control");
    QTest::addColumn<int>("Role");
    QTest::addColumn<QString>("Name");
    QTest::addColumn<QString>("Description");
    QTest::addColumn<QStringList>("Keys");
    auto Row = [](const char* Window, const char* Control) -> QTestData& {
      return QTest::addRow("%s %s", Window, Control) << Window << Control;
    };
    const int Button = QAccessible::Button;
    // clang-format off
    Row("main", "") << int(QAccessible::Window) << "Sonoret" << "" << QStringList{};
    Row("main", "SpeedButton4") << Button << "Ajouter un ou plusieurs fichiers à convertir." << "Touche : Ctrl+O" << QStringList{"Ctrl+O"};
    Row("main", "SpeedButton5") << Button << "Supprimer de la liste des fichiers sélectionnés" << "Touche : Suppr" << QStringList{"Del"};
    Row("main", "SpeedButton2") << Button << "Effacer la liste des fichiers à convertir." << "Touche : Maj+Suppr" << QStringList{"Shift+Del"};
    Row("main", "SpeedButton3") << Button << "A propos" << "Touche : F1" << QStringList{"F1"};
    Row("main", "Liste") << int(QAccessible::List) << "Fichiers wave" << "" << QStringList{};
    Row("main", "SpeedButton1") << Button << "LANCER LA CONVERSION" << "Touche : Ctrl+Retour" << QStringList{"Ctrl+Return"};
    Row("main", "Banul") << Button << "ANNULER" << "Touche : Échap" << QStringList{"Esc"};
    Row("main", "Bar2") << int(QAccessible::ProgressBar) << "Fichier en cours" << "" << QStringList{};
    Row("main", "Bar") << int(QAccessible::ProgressBar) << "Fichiers convertis" << "" << QStringList{};
    Row("about", "Image1") << int(QAccessible::Graphic) << "Icône de Sonoret" << "" << QStringList{};
    Row("about", "SpeedButton1") << Button << "OK" << "Touches : Retour, Échap" << QStringList{"Return"};
    Row("about", "SpeedButton2") << Button << "Écrire à l'auteur" << "Touche : Ctrl+E" << QStringList{"Ctrl+E"};
    Row("main", "CBoxBitRate") << int(QAccessible::ComboBox) << "Débit" << "" << QStringList{};
    Row("main", "CBoxQuality") << int(QAccessible::ComboBox) << "Qualité" << "" << QStringList{};
    Row("main", "Label4") << int(QAccessible::Notification) << "Progression :" << "" << QStringList{};
    // clang-format on
  }

  void controls() {
    QFETCH(QString, Window);
    QFETCH(QString, Control);
    QFETCH(int, Role);
    QFETCH(QString, Name);
    QFETCH(QString, Description);
    QFETCH(QStringList, Keys);
    const QWidget* W = this->Window(Window);
    QAccessibleInterface* Interface =
        Control.isEmpty() ? AccessibleWindow(W) : Accessible(W, qPrintable(Control));
    QCOMPARE(int(Interface->role()), Role);
    QCOMPARE(Interface->text(QAccessible::Name), Name);
    QCOMPARE(Interface->text(QAccessible::Description), Description);
    QStringList Bound;
    if (QAccessibleActionInterface* Actions = Interface->actionInterface())
      Bound = Actions->keyBindingsForAction(QAccessibleActionInterface::pressAction());
    Bound.removeAll(QString());
    QCOMPARE(Bound, Keys);
  }

  // Each bar gives its value within its range.
  void barsGiveTheirValues() {
    auto* Bar = Control<QProgressBar>(Main, "Bar");
    auto* Bar2 = Control<QProgressBar>(Main, "Bar2");
    Bar->setRange(0, 4);
    Bar->setValue(1);
    Bar2->setValue(37);
    QCOMPARE(Accessible(Main, "Bar")->valueInterface()->currentValue().toInt(), 1);
    QCOMPARE(Accessible(Main, "Bar")->valueInterface()->maximumValue().toInt(), 4);
    QCOMPARE(Accessible(Main, "Bar2")->valueInterface()->currentValue().toInt(), 37);
    // Nothing of that shows on the bars themselves.
    QVERIFY(!Bar->isTextVisible() && !Bar2->isTextVisible());
    Bar->setRange(0, 100);
    Bar->setValue(0);
    Bar2->setValue(0);
  }

  // A list entry is heard by its file name, with the whole path as what it adds.
  void listEntries() {
    Add(*Main, {"/home/marie/Musique/Prélude à l'été.wav"});
    QAccessibleInterface* List = Accessible(Main, "Liste");
    QAccessibleInterface* Entry = nullptr;
    for (int I = 0; I < List->childCount() && !Entry; ++I)
      if (List->child(I)->role() == QAccessible::ListItem) Entry = List->child(I);
    QVERIFY(Entry);
    QCOMPARE(Entry->text(QAccessible::Name), QStringLiteral("Prélude à l'été.wav"));
    QCOMPARE(Entry->text(QAccessible::Description),
             QStringLiteral("/home/marie/Musique/Prélude à l'été.wav"));
    Control<QListWidget>(Main, "Liste")->clear();
  }

  // Each list is labelled by its caption and reads out the entry it stands on, which follows
  // the choice.
  void dropDownListsTiedToTheirLabels_data() {
    QTest::addColumn<QString>("List");
    QTest::addColumn<QString>("Label");
    QTest::addColumn<QString>("Value");
    QTest::addColumn<int>("Other");
    QTest::addColumn<QString>("OtherValue");
    QTest::newRow("bit rate") << "CBoxBitRate"
                              << "Débit :"
                              << "320" << 3 << "160";
    QTest::newRow("quality") << "CBoxQuality"
                             << "Qualité :"
                             << "Normal" << 2 << "Haute";
  }

  void dropDownListsTiedToTheirLabels() {
    QFETCH(QString, List);
    QFETCH(QString, Label);
    QFETCH(QString, Value);
    QFETCH(int, Other);
    QFETCH(QString, OtherValue);
    QAccessibleInterface* Interface = Accessible(Main, qPrintable(List));
    // The group box's title labels them too.
    QStringList Labels;
    for (const auto& [Labelling, Relation] : Interface->relations(QAccessible::Label))
      Labels << Labelling->text(QAccessible::Name);
    QCOMPARE(Labels, (QStringList{Label, "Paramètres"}));
    QCOMPARE(Interface->text(QAccessible::Value), Value);
    // Orca takes a list's value from its text when the list offers no selection.
    QAccessibleTextInterface* Text = Interface->textInterface();
    QVERIFY(Text);
    QCOMPARE(Text->text(0, Text->characterCount()), Value);

    // A change replaces that text, which stands selected, as Orca reads out a new value. (The
    // events reach no one on this platform: tests/desktop/run.sh hears them with Orca.)
    auto* Box = Control<QComboBox>(Main, qPrintable(List));
    Box->setCurrentIndex(Other);
    QCOMPARE(Interface->text(QAccessible::Value), OtherValue);
    QCOMPARE(Text->text(0, Text->characterCount()), OtherValue);
    int Start = -1, End = -1;
    Text->selection(0, &Start, &End);
    QCOMPARE(std::pair(Start, End), std::pair(0, int(OtherValue.size())));
    Box->setCurrentIndex(0);
  }

  // The per-file message's pace, on a clock of the test's: one at once, then none for two
  // seconds; of those that come meanwhile the latest is said when the two seconds are over, and
  // a dropped one never. Steps: "say TEXT", "tick", "drop", each at a time in milliseconds.
  void announcementPace_data() {
    QTest::addColumn<QStringList>("Steps");
    QTest::addColumn<QStringList>("Said"); // "time TEXT"
    QTest::newRow("the first at once") << QStringList{"0 say a"} << QStringList{"0 a"};
    QTest::newRow("the latest waiting comes at two seconds")
        << QStringList{"0 say a", "500 say b", "1000 say c", "1999 tick", "2000 tick", "3000 tick"}
        << QStringList{"0 a", "2000 c"};
    QTest::newRow("a later one after the two seconds goes at once")
        << QStringList{"0 say a", "2500 say b", "3000 say c", "4499 tick", "4500 tick"}
        << QStringList{"0 a", "2500 b", "4500 c"};
    QTest::newRow("one said at its turn starts the next two seconds")
        << QStringList{"0 say a", "100 say b", "2000 tick", "2100 say c", "3999 tick", "4000 tick"}
        << QStringList{"0 a", "2000 b", "4000 c"};
    QTest::newRow("dropped while waiting")
        << QStringList{"0 say a", "1000 say b", "1500 drop", "5000 tick"} << QStringList{"0 a"};
  }

  void announcementPace() {
    QFETCH(QStringList, Steps);
    QFETCH(QStringList, Said);
    QWidget Parent;
    TAnnouncement Announcement(&Parent);
    std::int64_t Now = 0;
    Announcement.SetClock([&Now] { return Now; });
    TAccessibleEventLog Log;
    QStringList Heard;
    int Before = 0;
    for (const QString& Step : Steps) {
      const QStringList Parts = Step.split(' ');
      Now = Parts[0].toLongLong();
      if (Parts[1] == "say") Announcement.Say(Parts[2]);
      if (Parts[1] == "tick") Announcement.Tick();
      if (Parts[1] == "drop") Announcement.Drop();
      const QStringList Shown = Log.Shown("Announcement");
      for (int I = Before; I < Shown.size(); ++I)
        Heard << QStringLiteral("%1 %2").arg(Now).arg(Shown[I]);
      Before = int(Shown.size());
    }
    QCOMPARE(Heard, Said);
    QCOMPARE(int(Log.Events.size()), int(Said.size()));
  }

  // Its own timer brings the waiting message, with no one ticking.
  void announcementWaitsForItsTurn() {
    QWidget Parent;
    TAnnouncement Announcement(&Parent);
    TAccessibleEventLog Log;
    Announcement.Say("a");
    Announcement.Say("b");
    Announcement.Say("c");
    QCOMPARE(Log.Shown("Announcement"), QStringList{"a"});
    QTRY_COMPARE_WITH_TIMEOUT(Log.Shown("Announcement"), (QStringList{"a", "c"}), 10000);
    QVERIFY(!Announcement.Waiting());
    QCOMPARE(QAccessible::queryAccessibleInterface(&Announcement)->role(),
             QAccessible::Notification);
    QCOMPARE(QAccessible::queryAccessibleInterface(&Announcement)->text(QAccessible::Name),
             QStringLiteral("c"));
  }

  // Screen readers list the controls in the order the eye reads them: row by row from the top,
  // each row from the left.
  void treeFollowsTheScreen_data() {
    QTest::addColumn<QString>("Container");
    QTest::addColumn<QStringList>("Children");
    QTest::newRow("window") << "" << QStringList{"Label1",       "SpeedButton4", "SpeedButton5",
                                                 "SpeedButton2", "SpeedButton3", "Liste",
                                                 "GroupBox1",    "SpeedButton1", "Panel1"};
    QTest::newRow("parameters") << "GroupBox1"
                                << QStringList{"Label3", "CBoxBitRate", "Label2", "Label5",
                                               "CBoxQuality"};
    QTest::newRow("progress") << "Panel1"
                              << QStringList{"Label4", "Announcement", "Bar2", "Bar", "Banul"};
  }

  void treeFollowsTheScreen() {
    QFETCH(QString, Container);
    QFETCH(QStringList, Children);
    QAccessibleInterface* Interface =
        Container.isEmpty() ? AccessibleWindow(Main) : Accessible(Main, qPrintable(Container));
    QStringList Listed;
    for (int I = 0; I < Interface->childCount(); ++I)
      Listed << Interface->child(I)->object()->objectName();
    QCOMPARE(Listed, Children);
  }
};

SONORET_UI_TEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
