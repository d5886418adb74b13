// SPDX-License-Identifier: GPL-3.0-or-later
// The message boxes as they are really shown: Qt's buttons in French, and the program's boxes
// with their title, icon, text and one button, centred on the screen.
#include "UiTest.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <cstdlib>

class MessageBoxTest : public QObject {
  Q_OBJECT

private slots:
  // Qt's own boxes speak French.
  void messageBoxButtonsInFrench() {
    QMessageBox Box(QMessageBox::Question, "Sonoret", "?",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QCOMPARE(Box.button(QMessageBox::Yes)->text(), QStringLiteral("&Oui"));
    QCOMPARE(Box.button(QMessageBox::No)->text(), QStringLiteral("&Non"));
    QCOMPARE(Box.button(QMessageBox::Cancel)->text(), QStringLiteral("Annuler"));
  }

  // The program's own boxes, as shown: title, icon, one OK button, and centred on the screen.
  void programBoxesCentred_data() {
    QTest::addColumn<int>("Icon");
    QTest::addColumn<QString>("Text");
    QTest::newRow("refused name") << int(QMessageBox::NoIcon)
                                  << "/son/piste.mp3 n'est pas au format wave!";
    QTest::newRow("failure") << int(QMessageBox::Critical)
                             << "Impossible d'ouvrir le fichier /son/une piste assez longue.wav.";
    // A full disk: a text shorter than the title bar needs.
    QTest::newRow("short failure") << int(QMessageBox::Critical) << "Write Error.";
    QTest::newRow("short plain") << int(QMessageBox::NoIcon) << "!";
  }

  void programBoxesCentred() {
    QFETCH(int, Icon);
    QFETCH(QString, Text);
    bool Seen = false;
    QTimer::singleShot(0, [&] {
      auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(Box);
      // Whatever the box does on its first turns of the loop is done by then.
      QTest::qWait(50);
      Seen = true;
      QCOMPARE(Box->windowTitle(), QStringLiteral("Sonoret"));
      QCOMPARE(int(Box->icon()), Icon);
      QCOMPARE(Box->text(), Text);
      QCOMPARE(Box->buttons().size(), 1);
      // The window manager draws the title in its bold title font beside an icon and up to
      // three buttons, each a square about twice the font's height: all of it fits, the title
      // whole.
      QFont TitleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
      TitleFont.setBold(true);
      const QFontMetrics Title(TitleFont);
      const int Room = Box->width() - 4 * 2 * Title.height();
      QVERIFY2(Title.elidedText(Box->windowTitle(), Qt::ElideRight, Room) == Box->windowTitle(),
               qPrintable(QStringLiteral("%1 pixels wide").arg(Box->width())));
      const QRect Screen = Box->screen()->availableGeometry();
      const QPoint Off = Box->geometry().center() - Screen.center();
      QVERIFY2(std::abs(Off.x()) <= 1 && std::abs(Off.y()) <= 1,
               qPrintable(QStringLiteral("%1, %2 from the centre").arg(Off.x()).arg(Off.y())));
      Box->button(QMessageBox::Ok)->click();
    });
    QTimer Hang; // only so that a box left open fails instead of waiting for a person
    Hang.setSingleShot(true);
    connect(&Hang, &QTimer::timeout, [] {
      if (QWidget* Box = QApplication::activeModalWidget()) Box->close();
    });
    Hang.start(10000);
    MessageBox(static_cast<QMessageBox::Icon>(Icon), Text);
    QVERIFY(Seen);
  }
};

SONORET_UI_TEST_MAIN(MessageBoxTest)
#include "MessageBoxTest.moc"
