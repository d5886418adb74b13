// The failure display: the full-stop rule, and exceptions that leave a handler being
// shown where their event was dispatched, with the event loop going on.
#include "LameCoder.h"
#include "UiTest.h"

#include <QEventLoop>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <stdexcept>

class ApplicationTest : public QObject {
  Q_OBJECT

private slots:
  void fullStop_data() {
    QTest::addColumn<QByteArray>("Message");
    QTest::addColumn<QByteArray>("Shown");
    QTest::newRow("letter") << QByteArray("Read Error") << QByteArray("Read Error.");
    QTest::newRow("digit") << QByteArray("beEncodeChunk failed 3")
                           << QByteArray("beEncodeChunk failed 3.");
    QTest::newRow("slash, just after the dot") << QByteArray("a/") << QByteArray("a/.");
    QTest::newRow("non-ASCII last byte")
        << QByteArray("Conversion terminée") << QByteArray("Conversion terminée.");
    QTest::newRow("full stop") << QByteArray("Write Error.") << QByteArray("Write Error.");
    QTest::newRow("ellipsis") << QByteArray("...") << QByteArray("...");
    QTest::newRow("exclamation") << QByteArray("Erreur...!") << QByteArray("Erreur...!");
    QTest::newRow("comma, before the dot") << QByteArray("a,") << QByteArray("a,");
    QTest::newRow("blank") << QByteArray("a ") << QByteArray("a ");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
  }

  void fullStop() {
    QFETCH(QByteArray, Message);
    QFETCH(QByteArray, Shown);
    QCOMPARE(QByteArray::fromStdString(WithFullStop(Message.toStdString())), Shown);
  }

  // Thrown from a click handler while the event loop runs: one error box per throw, and
  // the loop still dispatches what comes after.
  void exceptionFromHandler_data() {
    QTest::addColumn<std::function<void()>>("Throw");
    QTest::addColumn<QString>("Shown");
    QTest::newRow("ELameError") << std::function<void()>([] { throw ELameError("Read Error"); })
                                << QStringLiteral("Read Error.");
    QTest::newRow("file stream") << std::function<void()>([] {
      throw EFOpenError("Impossible d'ouvrir le fichier /a/é.wav");
    }) << QStringLiteral("Impossible d'ouvrir le fichier /a/é.wav.");
    QTest::newRow("std::exception")
        << std::function<void()>([] { throw std::runtime_error("disk full!"); })
        << QStringLiteral("disk full!");
  }

  void exceptionFromHandler() {
    QFETCH(std::function<void()>, Throw);
    QFETCH(QString, Shown);
    TMessageBoxRecorder Recorder;
    QToolButton Button;
    int Clicks = 0;
    connect(&Button, &QToolButton::clicked, [&] {
      ++Clicks;
      Throw();
    });
    bool LaterEventRan = false;
    QEventLoop Loop;
    QTimer::singleShot(0, [&] { QTest::mouseClick(&Button, Qt::LeftButton); });
    QTimer::singleShot(0, [&] { LaterEventRan = true; });
    QTimer::singleShot(0, [&] { QTest::mouseClick(&Button, Qt::LeftButton); });
    QTimer::singleShot(0, &Loop, &QEventLoop::quit);
    Loop.exec();

    QVERIFY(LaterEventRan);
    QCOMPARE(Clicks, 2);
    QCOMPARE(Recorder.Boxes.size(), 2);
    for (const TShownBox& Box : Recorder.Boxes) {
      QCOMPARE(Box.Icon, QMessageBox::Critical);
      QCOMPARE(Box.Caption, QStringLiteral("Sonoret"));
      QCOMPARE(Box.Text, Shown);
    }
  }
};

SONORET_UI_TEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
