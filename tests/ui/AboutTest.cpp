// SPDX-License-Identifier: GPL-3.0-or-later
// The About window: shown modally, closed by OK only, same place on every showing, and
// one mail request per click on the mail button.
#include "UiTest.h"
#include "Unit2.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace {

class TMailRecorder : public QObject {
  Q_OBJECT

public:
  QList<QUrl> Requests;

public slots:
  void Open(const QUrl& Url) { Requests << Url; }
};

} // namespace

class AboutTest : public QObject {
  Q_OBJECT

private slots:
  void showCloseShowAgain() {
    TFap About;
    QList<QRect> Places;
    QList<QString> Texts;
    for (int Showing = 0; Showing < 2; ++Showing) {
      QTimer::singleShot(0, [&] {
        QVERIFY(About.isVisible());
        QVERIFY(About.isModal());
        Places << About.geometry();
        Texts << Control<QLabel>(&About, "Label1")->text() +
                     Control<QLabel>(&About, "Label2")->text();
        QTest::mouseClick(Control<QToolButton>(&About, "SpeedButton1"), Qt::LeftButton);
      });
      QCOMPARE(About.exec(), int(QDialog::Rejected));
      QVERIFY(!About.isVisible());
    }
    QCOMPARE(Places.size(), 2);
    QCOMPARE(Places[1], Places[0]);
    QCOMPARE(Texts[1], Texts[0]);
  }

  // The keys that are OK's click close the window as the click does; others leave it up.
  void keys_data() {
    QTest::addColumn<int>("Key");
    QTest::addColumn<bool>("Closes");
    QTest::newRow("Escape") << int(Qt::Key_Escape) << true;
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << false;
    QTest::newRow("O") << int(Qt::Key_O) << false;
  }

  void keys() {
    QFETCH(int, Key);
    QFETCH(bool, Closes);
    TFap About;
    bool Clicked = false;
    connect(Control<QToolButton>(&About, "SpeedButton1"), &QToolButton::clicked,
            [&] { Clicked = true; });
    int Result = -1;
    QTimer::singleShot(0, [&] {
      QVERIFY(QTest::qWaitForWindowActive(&About));
      QTest::keyClick(&About, Qt::Key(Key));
      // OK shows itself pressed for a moment before it clicks.
      QTest::qWait(300);
      if (About.isVisible()) {
        Result = -2;
        About.done(QDialog::Accepted);
      }
    });
    const int Shown = About.exec();
    if (Result != -2) Result = Shown;
    QCOMPARE(Clicked, Closes);
    QCOMPARE(Result, Closes ? int(QDialog::Rejected) : -2);
  }

  void noTitleBar() {
    TFap About;
    const Qt::WindowFlags Flags = About.windowFlags();
    QVERIFY(Flags & Qt::FramelessWindowHint);
    QVERIFY(
        !(Flags & (Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)));
  }

  void oneMailRequestPerClick() {
    TMailRecorder Mail;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &Mail, "Open");
    TFap About;
    About.show();
    for (int Click = 0; Click < 3; ++Click)
      QTest::mouseClick(Control<QToolButton>(&About, "SpeedButton2"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

    // What the mail program is handed: a new mail to the configured address, nothing more.
    QCOMPARE(Mail.Requests.size(), 3);
    for (const QUrl& Request : Mail.Requests) {
      QCOMPARE(Request.scheme(), QStringLiteral("mailto"));
      QCOMPARE(Request.path(), QStringLiteral(SONORET_CONTACT));
      QVERIFY(!Request.hasQuery() && !Request.hasFragment());
    }
    QVERIFY(About.isVisible());
  }

  // The mail button's key: a new mail, the window stays.
  void mailKey() {
    TMailRecorder Mail;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &Mail, "Open");
    TFap About;
    About.show();
    QVERIFY(QTest::qWaitForWindowActive(&About));
    QTest::keyClick(&About, Qt::Key_E, Qt::ControlModifier);
    // The button shows itself pressed for a moment before it clicks.
    QTRY_COMPARE(Mail.Requests.size(), 1);
    QTest::qWait(300);
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    QCOMPARE(Mail.Requests.size(), 1);
    QCOMPARE(Mail.Requests[0].path(), QStringLiteral(SONORET_CONTACT));
    QVERIFY(About.isVisible());
  }
};

SONORET_UI_TEST_MAIN(AboutTest)
#include "AboutTest.moc"
