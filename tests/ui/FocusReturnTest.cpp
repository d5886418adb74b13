// SPDX-License-Identifier: GPL-3.0-or-later
// After each dialog the main window has the keyboard again, on the control that had it, and
// screen readers are told where it stands: the About window, the open dialog taken or
// cancelled, and the boxes of a refused name, of a file that fails and of a full disk, all
// really shown and answered from the keyboard as a person would.
#include "FileSizeLimit.h"
#include "Forms.h"
#include "UiTest.h"
#include "WavBuilder.h"

#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

QString Focused() {
  return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

// Answers each modal window as it comes up, in turn: "Escape", or "take NAME" in the open
// dialog's name field. Before the last answer it calls BeforeLast. A window left up past the
// steps is closed, so that a failing check cannot leave the test waiting.
class TAnswers {
public:
  TAnswers(QStringList Steps, std::function<void()> BeforeLast)
      : FSteps(std::move(Steps)), FBeforeLast(std::move(BeforeLast)) {
    FPoll.setInterval(10);
    QObject::connect(&FPoll, &QTimer::timeout, [this] { Poll(); });
    FPoll.start();
  }

  // The steps not taken.
  const QStringList& Left() const { return FSteps; }
  // The windows answered, by class; a box by its text.
  QStringList Seen;

private:
  void Poll() {
    QWidget* Modal = QApplication::activeModalWidget();
    // Each window once, and only once it has the keyboard, as keys go to the active window.
    if (!Modal || !Modal->isVisible() || Modal == FAnswered || !Modal->isActiveWindow()) return;
    FAnswered = Modal;
    const auto* Box = qobject_cast<QMessageBox*>(Modal);
    Seen << (Box ? Box->text() : QString::fromLatin1(Modal->metaObject()->className()));
    if (FSteps.isEmpty()) {
      Modal->close();
      return;
    }
    const QString Step = FSteps.takeFirst();
    if (FSteps.isEmpty()) FBeforeLast();
    if (Step.startsWith("take ")) {
      auto* Name = Modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!Name) qFatal("no name field in %s", qPrintable(Modal->objectName()));
      Name->setText(Step.mid(5));
      QTest::keyClick(Name, Qt::Key_Return);
      return;
    }
    QWidget* Keys = QApplication::focusWidget();
    QTest::keyClick(Keys && Modal->isAncestorOf(Keys) ? Keys : Modal, Qt::Key_Escape);
  }

  QStringList FSteps;
  std::function<void()> FBeforeLast;
  QPointer<QWidget> FAnswered;
  QTimer FPoll;
};

} // namespace

class FocusReturnTest : public QObject, protected TBothWindows {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> Dir;
  qsizetype Timers = 0;

  QString Path(const QString& Name) const { return Dir->filePath(Name); }

private slots:
  void initTestCase() {
    // The run lets the window's messages through as the program's does.
    SetMessagePump([] { QCoreApplication::processEvents(); });
    Main->show();
    QVERIFY(QTest::qWaitForWindowActive(Main));
    Timers = Main->findChildren<QTimer*>(Qt::FindDirectChildrenOnly).size();
  }

  void init() {
    // An earlier row's return of the focus may still be retrying: it would stand in for the
    // one under test.
    QTRY_COMPARE(Main->findChildren<QTimer*>(Qt::FindDirectChildrenOnly).size(), Timers);
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    wavgen::WavBuilder()
        .samples(wavgen::stereoSine(440, 660, 0.5, 44100, 22050))
        .writeTo(Path("un.wav").toStdString());
    QFile Mp3(Path("piste.mp3"));
    QVERIFY(Mp3.open(QIODevice::WriteOnly));
    Main->ODwave->setDirectory(Dir->path());
  }

  void cleanup() {
    SetOpenDialogHook({});
    Dir.reset();
  }
  void cleanupTestCase() { SetMessagePump({}); }

  // Where the focus stands, the key that opens the dialog, what the list holds ("un.wav",
  // "absent.wav": a file that cannot be opened; "un.wav, full disk": no room for its MP3),
  // and the answers, one per window shown.
  void returnsToTheControlThatHadIt_data() {
    QTest::addColumn<QString>("Focus");
    QTest::addColumn<QKeySequence>("Key");
    QTest::addColumn<QString>("Listed");
    QTest::addColumn<QStringList>("Answers");
    QTest::addColumn<QStringList>("Seen"); // the folder's name left out
    const auto Row = [](const char* Name) -> QTestData& { return QTest::newRow(Name); };
    const QKeySequence F1(Qt::Key_F1), Open(Qt::CTRL | Qt::Key_O), Start(Qt::CTRL | Qt::Key_Return);
    const QStringList Escape{"Escape"};
    const QStringList About{"TFap"}, Dialog{"QFileDialog"},
        Failed{"Impossible d'ouvrir le fichier absent.wav."};
    Row("About, from the list") << "Liste" << F1 << "un.wav" << Escape << About;
    Row("About, from the quality") << "CBoxQuality" << F1 << "" << Escape << About;
    Row("open dialog cancelled, from the list") << "Liste" << Open << "un.wav" << Escape << Dialog;
    Row("open dialog cancelled, from the bit rate")
        << "CBoxBitRate" << Open << "" << Escape << Dialog;
    Row("open dialog taken, from the bit rate")
        << "CBoxBitRate" << Open << "" << QStringList{"take un.wav"} << Dialog;
    Row("a refused name's box, from the list")
        << "Liste" << Open << "un.wav" << QStringList{"take piste.mp3", "Escape"}
        << QStringList{"QFileDialog", "piste.mp3 n'est pas au format wave!"};
    Row("a failing file's box, from the list")
        << "Liste" << Start << "absent.wav" << Escape << Failed;
    Row("a failing file's box, from the bit rate")
        << "CBoxBitRate" << Start << "absent.wav" << Escape << Failed;
    Row("the full disk's box, from the quality")
        << "CBoxQuality" << Start << "un.wav, full disk" << Escape << QStringList{"Write Error."};
  }

  void returnsToTheControlThatHadIt() {
    QFETCH(QString, Focus);
    QFETCH(QKeySequence, Key);
    QFETCH(QString, Listed);
    QFETCH(QStringList, Answers);
    QFETCH(QStringList, Seen);
    Control<QListWidget>(Main, "Liste")->clear();
    Control<QToolButton>(Main, "SpeedButton1")->setEnabled(false);
    // Filled without the add button, whose own return of the focus would stand in for the
    // one under test.
    if (!Listed.isEmpty()) {
      Control<QListWidget>(Main, "Liste")->addItem(Path(Listed.section(',', 0, 0)));
      Control<QToolButton>(Main, "SpeedButton1")->setEnabled(true);
    }
    Main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Main));
    Control<QWidget>(Main, qPrintable(Focus))->setFocus();
    QCOMPARE(Focused(), Focus);

    std::optional<testsupport::FileSizeLimit> Full;
    if (Listed.endsWith("full disk")) Full.emplace(1000);
    TAccessibleEventLog Log;
    qsizetype Mark = -1;
    TAnswers Answering(Answers, [&] {
      Mark = Log.Events.size();
      Full.reset();
    });
    // Buttons show themselves pressed for a moment before they click: the windows come up
    // while the test waits.
    QTest::keyClick(QApplication::focusWidget(), Key[0].key(), Key[0].keyboardModifiers());
    QTRY_VERIFY_WITH_TIMEOUT(Answering.Left().isEmpty() && !QApplication::activeModalWidget(),
                             20000);
    QVERIFY(Mark >= 0);
    QCOMPARE(Answering.Seen.replaceInStrings(Dir->path() + '/', QString()), Seen);
    if (Answers.back() == "take un.wav") QCOMPARE(Entries(*Main), QStringList{Path("un.wav")});

    QTRY_VERIFY(Main->isActiveWindow());
    QTRY_COMPARE(Focused(), Focus);
    // Told to screen readers once the last window went.
    bool Told = false;
    for (qsizetype I = Mark; I < Log.Events.size(); ++I)
      Told = Told || (Log.Events[I].Type == QAccessible::Focus && Log.Events[I].Object == Focus);
    QVERIFY2(Told, qPrintable("no focus event for " + Focus));
  }
};

SONORET_UI_TEST_MAIN(FocusReturnTest)
#include "FocusReturnTest.moc"
