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

  void escapeDoesNotClose() {
    TFap About;
    About.show();
    QVERIFY(QTest::qWaitForWindowExposed(&About));
    QTest::keyClick(&About, Qt::Key_Escape);
    QVERIFY(About.isVisible());
    QTest::mouseClick(Control<QToolButton>(&About, "SpeedButton1"), Qt::LeftButton);
    QVERIFY(!About.isVisible());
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
};

SONORET_UI_TEST_MAIN(AboutTest)
#include "AboutTest.moc"
