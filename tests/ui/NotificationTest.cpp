// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop notification at a run's end, on a session bus of the test's own where the test
// stands in for the desktop's notification service: one message with the outcome when no
// window of the program is active, none while one is, and nothing amiss when no service answers.
#include "Forms.h"
#include "UiTest.h"
#include "WavBuilder.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
// Sent by the test after the run, on the program's own connection: what came before it was
// all the run sent.
const QString Marker = QStringLiteral("marker");

struct TNotification {
  QString App;
  QString Summary;
  QString Body;
  int Timeout;
};

// What the desktop's notification service would be, recording what it is asked to show.
class TNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
  QList<TNotification> Shown;

public slots:
  uint Notify(const QString& App, uint, const QString&, const QString& Summary, const QString& Body,
              const QStringList&, const QVariantMap&, int Timeout) {
    Shown.append({App, Summary, Body, Timeout});
    return uint(Shown.size());
  }
};

// The bus, started before the application so that its session bus is this one.
QProcess* Bus = nullptr;
QString BusAddress;

void StartBus() {
  Bus = new QProcess;
  Bus->start(QStringLiteral("dbus-daemon"),
             {QStringLiteral("--session"), QStringLiteral("--nofork"),
              QStringLiteral("--print-address=1")});
  if (!Bus->waitForStarted(5000) || !Bus->waitForReadyRead(5000)) return;
  BusAddress = QString::fromLocal8Bit(Bus->readLine()).trimmed();
  qputenv("DBUS_SESSION_BUS_ADDRESS", BusAddress.toLocal8Bit());
}

void StopBus() {
  if (!Bus) return;
  Bus->terminate();
  Bus->waitForFinished(5000);
  delete Bus;
  Bus = nullptr;
}

} // namespace

class NotificationTest : public QObject, protected TBothWindows {
  Q_OBJECT

  TNotificationService Stand;
  std::unique_ptr<TMessageBoxRecorder> Recorder;
  QTemporaryDir Dir;

  QDBusConnection StandBus() { return QDBusConnection(QStringLiteral("stand-in")); }

  // Everything the program sent before now has reached the stand-in.
  QList<TNotification> Received() {
    QDBusMessage Call = QDBusMessage::createMethodCall(Service, Path, Service, "Notify");
    Call << QString() << uint(0) << QString() << Marker << QString() << QStringList()
         << QVariantMap() << int(0);
    QDBusConnection::sessionBus().send(Call);
    auto Marked = [this] { return !Stand.Shown.isEmpty() && Stand.Shown.back().Summary == Marker; };
    if (!QTest::qWaitFor(Marked, 10000)) qFatal("the stand-in service never answered");
    QList<TNotification> Before = Stand.Shown;
    Before.removeLast();
    Stand.Shown.clear();
    return Before;
  }

  // The main window asks for the keyboard after the open dialog until it has it, checking every
  // tenth of a second: once it has it, another window may take it.
  void SettleAfterAdding() {
    QVERIFY(QTest::qWaitForWindowActive(Main));
    QTest::qWait(300);
  }

private slots:
  void initTestCase() {
    if (BusAddress.isEmpty()) QSKIP("no dbus-daemon to give the test a bus of its own");
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QDBusConnection Own = QDBusConnection::connectToBus(BusAddress, QStringLiteral("stand-in"));
    QVERIFY(Own.isConnected());
    QVERIFY(Own.registerObject(Path, &Stand, QDBusConnection::ExportAllSlots));
    QVERIFY(Own.registerService(Service));
    SetMessagePump([] { QCoreApplication::processEvents(); });
    for (const char* Name : {"1.wav", "2.wav"})
      wavgen::WavBuilder()
          .samples(wavgen::stereoSine(440, 660, 0.5, 44100, 4410))
          .writeTo(Dir.filePath(Name).toStdString());
  }
  void cleanupTestCase() {
    SetMessagePump({});
    QDBusConnection::disconnectFromBus(QStringLiteral("stand-in"));
  }
  void init() { Recorder = std::make_unique<TMessageBoxRecorder>(); }
  void cleanup() {
    Recorder.reset();
    Control<QListWidget>(Main, "Liste")->clear();
  }

  // Where the user is when the run ends, how it ends -> what the desktop shows.
  void outcome_data() {
    QTest::addColumn<bool>("Away");
    QTest::addColumn<QString>("Ending");
    QTest::addColumn<QString>("Body");
    QTest::newRow("away, done") << true << "end"
                                << "Conversion terminée !";
    QTest::newRow("away, cancelled") << true << "cancel"
                                     << "Conversion annulée : 0/2";
    QTest::newRow("away, failed") << true << "failure"
                                  << "Conversion interrompue";
    QTest::newRow("in the window, done") << false << "end"
                                         << "";
    QTest::newRow("in the window, failed") << false << "failure"
                                           << "";
  }

  void outcome() {
    QFETCH(bool, Away);
    QFETCH(QString, Ending);
    QFETCH(QString, Body);
    Main->show();
    // Adding gives the main window the keyboard back, asking again until it has it.
    Add(*Main, {Dir.filePath("1.wav"), Dir.filePath(Ending == "failure" ? "none.wav" : "2.wav")});
    SettleAfterAdding();
    QWidget Elsewhere; // another program's window, as far as this one can tell
    if (Away) {
      Elsewhere.show();
      Elsewhere.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&Elsewhere));
    } else {
      Main->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(Main));
    }
    if (Ending == "cancel")
      Main->Mp3Coder->OnProgress =
          [this, Handler = Main->Mp3Coder->OnProgress](TObject* Sender, std::uint16_t Percent) {
            Handler(Sender, Percent);
            QTimer::singleShot(0, Main, [this] { Click(*Main, "Banul"); });
          };
    RunShowingExceptions([this] { Main->SpeedButton1Click(); });
    Main->Mp3Coder->OnProgress = std::bind_front(&TFconvert::Mp3CoderProgress, Main);
    QCOMPARE(Recorder->Boxes.size(), Ending == "failure" ? 1 : 0);

    const QList<TNotification> Shown = Received();
    QCOMPARE(Shown.size(), Body.isEmpty() ? 0 : 1);
    if (Body.isEmpty()) return;
    QCOMPARE(Shown[0].App, QStringLiteral("Sonoret"));
    QCOMPARE(Shown[0].Summary, QStringLiteral("Sonoret"));
    QCOMPARE(Shown[0].Body, Body);
  }

  // With no service on the bus, the call goes nowhere: nothing is said, nothing fails, and the
  // run's end comes as ever.
  void noService() {
    QDBusConnection Own = StandBus();
    QVERIFY(Own.unregisterService(Service));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    Add(*Main, {Dir.filePath("1.wav")});
    SettleAfterAdding();
    QWidget Elsewhere;
    Elsewhere.show();
    Elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&Elsewhere));
    Main->SpeedButton1Click();
    QCOMPARE(Control<QLabel>(Main, "Label4")->text(), QStringLiteral("Conversion terminée !"));
    QVERIFY(Recorder->Boxes.isEmpty());
    QVERIFY(Own.registerService(Service));
    QCOMPARE(Received().size(), 0);
  }
};

int main(int argc, char** argv) {
  StartBus();
  int Result = 0;
  {
    TApplication Application(argc, argv);
    Application.setAttribute(Qt::AA_Use96Dpi, true);
    NotificationTest Test;
    Result = QTest::qExec(&Test, argc, argv);
  }
  StopBus();
  return Result;
}

#include "NotificationTest.moc"
