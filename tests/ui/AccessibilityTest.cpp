// SPDX-License-Identifier: GPL-3.0-or-later
// What a screen reader is told about each control a person uses, through Qt's accessibility
// interface: a French name for what the control does, and the drop-down lists tied to their
// labels so that label and value are read together.
#include "UiTest.h"

#include <QAccessible>
#include <QComboBox>
#include <QLabel>

namespace {

QAccessibleInterface* Accessible(const QWidget* Window, const char* Name) {
  QAccessibleInterface* Interface =
      QAccessible::queryAccessibleInterface(Control<QWidget>(Window, Name));
  if (!Interface) qFatal("%s has no accessible interface", Name);
  return Interface;
}

} // namespace

class AccessibilityTest : public QObject, protected TBothWindows {
  Q_OBJECT

private slots:
  void names_data() {
    QTest::addColumn<QString>("Window");
    QTest::addColumn<QString>("Control");
    QTest::addColumn<QString>("Name");
    auto Row = [](const char* Window, const char* Control) -> QTestData& {
      return QTest::addRow("%s %s", Window, Control) << Window << Control;
    };
    // The picture buttons say what they do: their hints, without the leading blank.
    Row("main", "SpeedButton4") << "Ajouter un ou plusieurs fichiers à convertir.";
    Row("main", "SpeedButton5") << "Supprimer de la liste des fichiers sélectionnés";
    Row("main", "SpeedButton2") << "Effacer la liste des fichiers à convertir.";
    Row("main", "SpeedButton3") << "A propos";
    Row("main", "Liste") << "Fichiers wave";
    Row("main", "SpeedButton1") << "LANCER LA CONVERSION";
    Row("main", "Banul") << "ANNULER";
    Row("about", "SpeedButton1") << "OK";
    Row("about", "SpeedButton2") << "Écrire à l'auteur";
  }

  void names() {
    QFETCH(QString, Window);
    QFETCH(QString, Control);
    QFETCH(QString, Name);
    const QWidget* W = this->Window(Window);
    QCOMPARE(Accessible(W, qPrintable(Control))->text(QAccessible::Name), Name);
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

    auto* Box = Control<QComboBox>(Main, qPrintable(List));
    Box->setCurrentIndex(Other);
    QCOMPARE(Interface->text(QAccessible::Value), OtherValue);
    Box->setCurrentIndex(0);
  }
};

SONORET_UI_TEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
