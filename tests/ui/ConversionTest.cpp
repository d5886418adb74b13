// SPDX-License-Identifier: GPL-3.0-or-later
// Conversions started from the main window, through the real encoder library: the status
// line and bars as the run goes, cancels, failures, and the window used while it runs.
#include "Announcement.h"
#include "Forms.h"
#include "Mp3Decode.h"
#include "UiTest.h"
#include "Unit5.h"
#include "WavBuilder.h"

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using namespace testsupport;
using namespace wavgen;

constexpr std::size_t Frames = 22050; // half a second
constexpr long Mp3Frame = 1152;

const QString Done = QStringLiteral("Conversion terminée !");
const QString Idle = QStringLiteral("Progression :");

const QString Failed = QStringLiteral("Conversion interrompue");

QString Running(int Count, int Of) {
  return QStringLiteral("Conversion en cours... %1/%2").arg(Count).arg(Of);
}

QString Cancelled(int Count, int Of) {
  return QStringLiteral("Conversion annulée : %1/%2").arg(Count).arg(Of);
}

// Writes a short sine WAV, making folders as needed.
void MakeWav(const QString& Path, WavFormat Format = {}) {
  QDir().mkpath(QFileInfo(Path).path());
  // A header may claim no rate; the sound is made at 44.1 kHz all the same.
  const std::uint32_t Rate = Format.sampleRate ? Format.sampleRate : 44100;
  const auto Samples =
      Format.channels == 2 ? stereoSine(440, 660, 0.5, Rate, Frames) : sine(440, 0.5, Rate, Frames);
  WavBuilder().format(Format).samples(Samples).writeTo(Path.toStdString());
}

// The progress panel as the user sees it.
struct TDisplay {
  QString Status;
  int Bar;
  int BarMax;
  int Bar2;
  bool Banul;
  bool operator==(const TDisplay&) const = default;
};

char* toString(const TDisplay& D) {
  return QTest::toString(QStringLiteral("{\"%1\", Bar %2 of %3, Bar2 %4, Banul %5}")
                             .arg(D.Status)
                             .arg(D.Bar)
                             .arg(D.BarMax)
                             .arg(D.Bar2)
                             .arg(QLatin1String(D.Banul ? "on" : "off")));
}

TDisplay Progress(const TFconvert& Window) {
  const auto* Bar = Control<QProgressBar>(&Window, "Bar");
  return {Control<QLabel>(&Window, "Label4")->text(), Bar->value(), Bar->maximum(),
          Control<QProgressBar>(&Window, "Bar2")->value(),
          Control<QToolButton>(&Window, "Banul")->isEnabled()};
}

// Sits between the coder and the window's handlers: sees the display as each handler leaves
// it, and lets a test act just before a handler runs. What a test posts from there is
// dispatched by that handler's own message processing.
class TRunWatch {
public:
  explicit TRunWatch(TFconvert& Window) : FWindow(Window) {
    TLameCoder& Coder = *Window.Mp3Coder;
    Coder.OnProgress = [this, Handler = Coder.OnProgress](TObject* Sender, std::uint16_t P) {
      ++ProgressInFile;
      if (BeforeProgress) BeforeProgress();
      Handler(Sender, P);
      Percents << P;
      Bar2s << Progress(FWindow).Bar2;
      Note();
    };
    Coder.OnEndFile = [this, Handler = Coder.OnEndFile](TObject* Sender, std::uint16_t Num,
                                                        const std::string& Name) {
      if (BeforeEndFile) BeforeEndFile();
      Handler(Sender, Num, Name);
      ++EndedFiles;
      ProgressInFile = 0;
      FileBars << Progress(FWindow).Bar;
      Note();
    };
    Coder.OnEndProcess = [this, Handler = Coder.OnEndProcess](TObject* Sender) {
      Handler(Sender);
      Note();
    };
  }

  // Runs Action from the message processing that comes next.
  void Post(std::function<void()> Action) { QTimer::singleShot(0, &FWindow, std::move(Action)); }

  QStringList Status; // Label4 after each event, repeats dropped
  QList<int> FileBars;
  QList<int> Percents;
  QList<int> Bar2s;
  int EndedFiles = 0;
  int ProgressInFile = 0; // progress events of the file under way
  std::function<void()> BeforeProgress;
  std::function<void()> BeforeEndFile;

private:
  void Note() {
    const QString Text = Progress(FWindow).Status;
    if (Status.isEmpty() || Status.back() != Text) Status << Text;
  }

  TFconvert& FWindow;
};

} // namespace

Q_DECLARE_METATYPE(wavgen::WavFormat)

class ConversionTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TMessageBoxRecorder> Recorder;
  std::unique_ptr<QTemporaryDir> Dir;

  QString Path(const QString& Name) const { return Dir->filePath(Name); }

  // The MP3 files under the folder, by their names relative to it.
  QStringList Mp3s() const {
    QStringList Found;
    QDirIterator It(Dir->path(), {"*.mp3"}, QDir::Files, QDirIterator::Subdirectories);
    while (It.hasNext())
      Found << QDir(Dir->path()).relativeFilePath(It.next());
    Found.sort();
    return Found;
  }

  // A complete output: as long as its source, within one frame.
  static bool Complete(const QString& Mp3) {
    DecodedMp3 Decoded;
    try {
      Decoded = decodeMp3(Mp3.toStdString());
    } catch (const std::exception& E) {
      qWarning("%s: %s", qPrintable(Mp3), E.what());
      return false;
    }
    const long Length = static_cast<long>(Decoded.sampleFrames());
    if (Decoded.rate == 44100 && Decoded.channels == 2 &&
        std::labs(Length - static_cast<long>(Frames)) <= Mp3Frame)
      return true;
    qWarning("%s: %ld frames at %ld Hz, %d channels", qPrintable(Mp3), Length, Decoded.rate,
             Decoded.channels);
    return false;
  }

  // Lists the names (relative to the folder) in the window, in order. The add button takes
  // the .wav names; any other goes straight into the list, as the button would refuse it.
  void Fill(TFconvert& Window, const QStringList& Names) {
    for (const QString& Name : Names) {
      if (Name.endsWith(".wav", Qt::CaseInsensitive))
        Add(Window, {Path(Name)});
      else
        Control<QListWidget>(&Window, "Liste")->addItem(Path(Name));
    }
  }

  // Sound files under the folder, listed in the window.
  void Prepare(TFconvert& Window, const QStringList& Names) {
    for (const QString& Name : Names)
      MakeWav(Path(Name));
    Fill(Window, Names);
  }

private slots:
  void initTestCase() {
    SetMessagePump([] { QCoreApplication::processEvents(); });
  }
  void cleanupTestCase() { SetMessagePump({}); }
  void init() {
    Recorder = std::make_unique<TMessageBoxRecorder>();
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
  }
  void cleanup() {
    Dir.reset();
    Recorder.reset();
  }

  void convertsEveryFile_data() {
    QTest::addColumn<QStringList>("Names");
    QTest::addColumn<QStringList>("Outputs");
    QTest::addColumn<QStringList>("Status");
    QTest::newRow("one file") << QStringList{"un.wav"} << QStringList{"un.mp3"}
                              << QStringList{Running(0, 1), Running(1, 1), Done};
    // Upper-case extension, a dot in a folder, no extension at all.
    QTest::newRow("three files") << QStringList{"Piste.WAV", "Vol.2/deux.wav", "Son.d/trois"}
                                 << QStringList{"Piste.mp3", "Son.d/trois.mp3", "Vol.2/deux.mp3"}
                                 << QStringList{Running(0, 3), Running(1, 3), Running(2, 3),
                                                Running(3, 3), Done};
  }

  void convertsEveryFile() {
    QFETCH(QStringList, Names);
    QFETCH(QStringList, Outputs);
    QFETCH(QStringList, Status);
    TFconvert Window;
    QVERIFY(!Window.Mp3Coder->OnBeginProcess);
    Prepare(Window, Names);
    TRunWatch Watch(Window);
    Click(Window, "SpeedButton1");

    QVERIFY(Recorder->Boxes.isEmpty());
    QCOMPARE(Watch.Status, Status);
    QList<int> Counted;
    for (int I = 1; I <= Names.size(); ++I)
      Counted << I;
    QCOMPARE(Watch.FileBars, Counted);
    QCOMPARE(Watch.Bar2s, Watch.Percents);
    QCOMPARE(Progress(Window), (TDisplay{Done, int(Names.size()), int(Names.size()), 100, false}));
    QCOMPARE(Mp3s(), Outputs);
    for (const QString& Output : Outputs)
      QVERIFY(Complete(Path(Output)));
  }

  // Guarded even though the button is disabled with an empty list.
  void emptyListStartsNothing() {
    TFconvert Window;
    const TDisplay Before = Progress(Window);
    Window.SpeedButton1Click();
    QCOMPARE(Progress(Window), Before);
    QCOMPARE(Before, (TDisplay{Idle, 0, 100, 0, false}));
  }

  // A new run starts its counter afresh; Bar2 keeps the last run's figure until the new
  // run's first chunk.
  void secondRun() {
    TFconvert Window;
    Prepare(Window, {"1.wav", "2.wav"});
    Click(Window, "SpeedButton1");
    QCOMPARE(Progress(Window), (TDisplay{Done, 2, 2, 100, false}));

    TRunWatch Watch(Window);
    std::optional<TDisplay> AtFirstChunk;
    Watch.BeforeProgress = [&] {
      if (!AtFirstChunk) AtFirstChunk = Progress(Window);
    };
    Click(Window, "SpeedButton1");
    QVERIFY(AtFirstChunk);
    QCOMPARE(*AtFirstChunk, (TDisplay{Running(0, 2), 0, 2, 100, true}));
    QCOMPARE(Watch.Status, (QStringList{Running(0, 2), Running(1, 2), Running(2, 2), Done}));
    QVERIFY(Recorder->Boxes.isEmpty());
  }

  // Once a run is over, however it ended, a change of the list clears the panel: the window
  // no longer tells of files that are not the ones listed. A change that changes nothing, and
  // changes during a run (listEditsDuringRun), leave it.
  void listChangeAfterRunClearsThePanel_data() {
    QTest::addColumn<QString>("Ending");
    QTest::addColumn<QString>("Change");
    QTest::addColumn<bool>("Cleared");
    for (const char* Ending : {"end", "cancel", "failure"}) {
      QTest::addRow("%s, add", Ending) << Ending << "add" << true;
      QTest::addRow("%s, remove", Ending) << Ending << "remove" << true;
      QTest::addRow("%s, clear", Ending) << Ending << "clear" << true;
      QTest::addRow("%s, add cancelled", Ending) << Ending << "add nothing" << false;
      QTest::addRow("%s, remove nothing selected", Ending) << Ending << "remove nothing" << false;
    }
  }

  void listChangeAfterRunClearsThePanel() {
    QFETCH(QString, Ending);
    QFETCH(QString, Change);
    QFETCH(bool, Cleared);
    TFconvert Window;
    MakeWav(Path("1.wav"));
    if (Ending != "failure") MakeWav(Path("2.wav"));
    Fill(Window, {"1.wav", "2.wav"});
    TRunWatch Watch(Window);
    if (Ending == "cancel")
      Watch.BeforeProgress = [&] {
        if (Watch.EndedFiles == 1 && Watch.ProgressInFile == 1)
          Watch.Post([&] { Click(Window, "Banul"); });
      };
    Click(Window, "SpeedButton1");
    const TDisplay Ended = Progress(Window);
    const QString Outcome = Ending == "end" ? Done : Ending == "cancel" ? Cancelled(1, 2) : Failed;
    QCOMPARE(Ended.Status, Outcome);

    auto* Liste = Control<QListWidget>(&Window, "Liste");
    if (Change == "add") Add(Window, {Path("3.wav")});
    if (Change == "add nothing") Add(Window, {});
    if (Change == "remove") Liste->item(0)->setSelected(true);
    if (Change.startsWith("remove")) Click(Window, "SpeedButton5");
    if (Change == "clear") Click(Window, "SpeedButton2");

    const TDisplay Clear{Idle, 0, 2, 0, false};
    QCOMPARE(Progress(Window), Cleared ? Clear : Ended);
  }

  // The bit rate and the quality cannot be changed while a run uses them, however the run
  // ends; a list that had the focus has it again afterwards. The focus leaves them in one move,
  // never resting on the other list on its way: each move is one more thing for a screen reader
  // to present while the run starts.
  void settingsLockedDuringRun_data() {
    QTest::addColumn<QString>("Ending");
    QTest::addColumn<QString>("Focus");
    QTest::newRow("end, from the quality") << "end"
                                           << "CBoxQuality";
    QTest::newRow("end, from the list") << "end"
                                        << "Liste";
    QTest::newRow("cancel, from the bit rate") << "cancel"
                                               << "CBoxBitRate";
    QTest::newRow("failure, from the quality") << "failure"
                                               << "CBoxQuality";
  }

  void settingsLockedDuringRun() {
    QFETCH(QString, Ending);
    QFETCH(QString, Focus);
    TFconvert Window;
    MakeWav(Path("1.wav"));
    if (Ending != "failure") MakeWav(Path("2.wav"));
    Fill(Window, {"1.wav", "2.wav"});
    Window.show();
    QVERIFY(QTest::qWaitForWindowActive(&Window));
    Control<QWidget>(&Window, qPrintable(Focus))->setFocus();
    auto* BitRate = Control<QComboBox>(&Window, "CBoxBitRate");
    auto* Quality = Control<QComboBox>(&Window, "CBoxQuality");
    QStringList FocusPath;
    const QMetaObject::Connection Moves =
        QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* Now) {
          FocusPath << (Now ? Now->objectName() : QStringLiteral("none"));
        });
    TRunWatch Watch(Window);
    QList<bool> EnabledInRun;
    Watch.BeforeProgress = [&] {
      EnabledInRun << BitRate->isEnabled() << Quality->isEnabled();
      if (Ending == "cancel" && Watch.ProgressInFile == 1)
        Watch.Post([&] { Click(Window, "Banul"); });
    };
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
    QTRY_VERIFY(!TLameCoder::Running() && !Watch.Percents.isEmpty());
    QTest::qWait(50);
    QVERIFY(!EnabledInRun.isEmpty());
    QVERIFY2(!EnabledInRun.contains(true), "a list could be changed during the run");
    QVERIFY(BitRate->isEnabled());
    QVERIFY(Quality->isEnabled());
    QCOMPARE(QApplication::focusWidget(), Control<QWidget>(&Window, qPrintable(Focus)));
    QObject::disconnect(Moves);
    // Away and back again, or not moved at all.
    const QStringList Moved = Focus == "Liste" ? QStringList{} : QStringList{"Liste", Focus};
    QCOMPARE(FocusPath, Moved);
  }

  // Which file of how many a screen reader hears at each file's start, once, no more than one
  // every two seconds: one that comes sooner waits, and a later one takes its place; one still
  // waiting at the end is dropped, and the outcome comes after what was said. The clock stands
  // in for the time each file takes.
  void fileOfHowMany_data() {
    QTest::addColumn<int>("Files");
    QTest::addColumn<int>("Step"); // milliseconds from one file's end to the next one's start
    QTest::addColumn<QStringList>("Said");
    QTest::newRow("long files") << 3 << 2500
                                << QStringList{"Fichier 1/3 : 1.wav", "Fichier 2/3 : 2.wav",
                                               "Fichier 3/3 : 3.wav"};
    QTest::newRow("exactly two seconds")
        << 2 << 2000 << QStringList{"Fichier 1/2 : 1.wav", "Fichier 2/2 : 2.wav"};
    QTest::newRow("short files") << 4 << 1000
                                 << QStringList{"Fichier 1/4 : 1.wav", "Fichier 3/4 : 3.wav"};
    QTest::newRow("very short files") << 4 << 0 << QStringList{"Fichier 1/4 : 1.wav"};
  }

  void fileOfHowMany() {
    QFETCH(int, Files);
    QFETCH(int, Step);
    QFETCH(QStringList, Said);
    TFconvert Window;
    QStringList Names;
    for (int I = 1; I <= Files; ++I)
      Names << QStringLiteral("%1.wav").arg(I);
    Prepare(Window, Names);
    auto* Announcement = Window.findChild<TAnnouncement*>();
    QVERIFY(Announcement);
    std::int64_t Now = 100000;
    Announcement->SetClock([&Now] { return Now; });
    TRunWatch Watch(Window);
    Watch.BeforeEndFile = [&] { Now += Step; };
    TAccessibleEventLog Log;
    Click(Window, "SpeedButton1");
    // Long after the end: nothing more comes.
    Now += 10 * TAnnouncement::Interval;
    Announcement->Tick();
    QTest::qWait(20);

    QCOMPARE(Log.Shown("Announcement"), Said);
    QCOMPARE(Log.Shown("Label4"), QStringList{Done});
    // The outcome is the last thing shown.
    QList<TSentEvent> Shown;
    for (const TSentEvent& Event : Log.Events)
      if (Event.Type == QAccessible::ObjectShow) Shown << Event;
    QCOMPARE(Shown.back().Object, QStringLiteral("Label4"));
    QCOMPARE(Announcement->Text(), Said.back());
  }

  // What a screen reader is sent of the status line: each change once with its text, and the
  // outcome shown anew, once, after the last change.
  void statusLineEvents() {
    TFconvert Window;
    Prepare(Window, {"1.wav", "2.wav"});
    TAccessibleEventLog Log;
    Click(Window, "SpeedButton1");
    QStringList Inserted, Shown;
    for (const TSentEvent& Event : Log.Events) {
      if (Event.Object != "Label4") continue;
      if (Event.Type == QAccessible::TextInserted) Inserted << Event.Name;
      if (Event.Type == QAccessible::ObjectShow) Shown << Event.Name;
    }
    QCOMPARE(Inserted, (QStringList{Running(0, 2), Running(1, 2), Running(2, 2), Done}));
    QCOMPARE(Shown, QStringList{Done});
    // The last word is the outcome's: after it only Qt's own state changes of the controls
    // made usable again.
    for (qsizetype I = Log.Events.size() - 1; I >= 0; --I) {
      const TSentEvent& Event = Log.Events[I];
      if (Event.Object == "Label4" && Event.Type == QAccessible::ObjectShow) break;
      QVERIFY2(Event.Type == QAccessible::StateChanged,
               qPrintable(QStringLiteral("%1 event 0x%2 after the outcome")
                              .arg(Event.Object)
                              .arg(int(Event.Type), 0, 16)));
    }
  }

  // The chosen and the fixed settings replace whatever the coder held, and show in the file.
  void settingsReachTheFile_data() {
    QTest::addColumn<int>("BitRateIndex");
    QTest::addColumn<int>("QualityIndex");
    QTest::addColumn<int>("Bitrate");
    QTest::addColumn<int>("Quality");
    QTest::newRow("320, Normal") << 0 << 0 << 320 << int(NORMAL_QUALITY);
    QTest::newRow("192, Haute") << 2 << 2 << 192 << int(HIGH_QUALITY);
    QTest::newRow("128, Faible") << 4 << 1 << 128 << int(LOW_QUALITY);
    QTest::newRow("96, Voix") << 5 << 3 << 96 << int(VOICE_QUALITY);
  }

  void settingsReachTheFile() {
    QFETCH(int, BitRateIndex);
    QFETCH(int, QualityIndex);
    QFETCH(int, Bitrate);
    QFETCH(int, Quality);
    TFconvert Window;
    TLameCoder& Coder = *Window.Mp3Coder;
    Coder.SetSampleRate(22050);
    Coder.SetMode(MONO);
    Coder.SetBitrate(64);
    Coder.SetEnableVBR(0);
    Coder.SetCopyright(LongTrue);
    Coder.SetOriginal(0);
    Coder.SetCRC(0);
    Control<QComboBox>(&Window, "CBoxBitRate")->setCurrentIndex(BitRateIndex);
    Control<QComboBox>(&Window, "CBoxQuality")->setCurrentIndex(QualityIndex);
    Prepare(Window, {"un.wav"});
    Click(Window, "SpeedButton1");

    QVERIFY(Recorder->Boxes.isEmpty());
    QCOMPARE(Coder.SampleRate(), 44100u);
    QCOMPARE(int(Coder.Bitrate()), Bitrate);
    QCOMPARE(Coder.Mode(), STEREO);
    QCOMPARE(int(Coder.Quality()), Quality);
    QCOMPARE(Coder.EnableVBR(), LongTrue);
    QCOMPARE(Coder.WriteVBRHeader(), LongTrue);
    QCOMPARE(Coder.Copyright(), 0);
    QCOMPARE(Coder.Original(), LongTrue);
    QCOMPARE(Coder.CRC(), LongTrue);
    // Left as the coder holds them.
    QCOMPARE(Coder.MaxBitrate(), 320u);
    QCOMPARE(Coder.VBRQuality(), 4);
    QCOMPARE(Coder.Private(), 0);

    const auto Headers = frameHeaders(readFile(Path("un.mp3").toStdString()));
    QVERIFY(Headers.size() > 10);
    for (const FrameHeader& H : Headers) {
      QCOMPARE(H.rate, 44100);
      QCOMPARE(H.mode, 0);
      QVERIFY(H.crc);
      QVERIFY(H.original);
      QVERIFY(!H.copyright);
    }
    // The chosen rate is the floor of the variable rate, between the info frame and the
    // silent padding of the last frame.
    for (std::size_t I = 1; I + 1 < Headers.size(); ++I)
      QVERIFY2(Headers[I].kbps >= Bitrate, qPrintable(QString::number(Headers[I].kbps)));
  }

  // Cancelled after the first chunk of the second of three files: the status line says how
  // many were done.
  void cancelDuringFile() {
    TFconvert Window;
    Prepare(Window, {"1.wav", "2.wav", "3.wav"});
    TRunWatch Watch(Window);
    Watch.BeforeProgress = [&] {
      if (Watch.EndedFiles == 1 && Watch.ProgressInFile == 1)
        Watch.Post([&] { Click(Window, "Banul"); });
    };
    Click(Window, "SpeedButton1");

    QVERIFY(Recorder->Boxes.isEmpty());
    QCOMPARE(Watch.EndedFiles, 1);
    QCOMPARE(Watch.ProgressInFile, 1);
    QVERIFY(!Watch.Status.contains(Done));
    QCOMPARE(Progress(Window), (TDisplay{Cancelled(1, 3), 0, 3, 0, false}));
    QVERIFY(Complete(Path("1.mp3")));
    // The MP3 cut short by the cancel never took its name.
    QVERIFY(!QFileInfo::exists(Path("2.mp3")));
    QVERIFY(!QFileInfo::exists(Path("3.mp3")));
  }

  // Cancelled while the end-of-file handler lets messages through: the next file still
  // gets its first chunk; after the last file the run simply ends.
  void cancelBetweenFiles_data() {
    QTest::addColumn<int>("After");
    QTest::newRow("after the first of two") << 1;
    QTest::newRow("after the last of two") << 2;
  }

  void cancelBetweenFiles() {
    QFETCH(int, After);
    TFconvert Window;
    Prepare(Window, {"1.wav", "2.wav"});
    TRunWatch Watch(Window);
    Watch.BeforeEndFile = [&] {
      if (Watch.EndedFiles == After - 1) Watch.Post([&] { Click(Window, "Banul"); });
    };
    Click(Window, "SpeedButton1");

    QVERIFY(Recorder->Boxes.isEmpty());
    QVERIFY(Complete(Path("1.mp3")));
    if (After == 2) {
      QCOMPARE(Watch.Status.back(), Done);
      QCOMPARE(Progress(Window), (TDisplay{Done, 0, 2, 0, false}));
      QVERIFY(Complete(Path("2.mp3")));
      return;
    }
    QCOMPARE(Watch.EndedFiles, 1);
    QCOMPARE(Watch.ProgressInFile, 1);
    QVERIFY(!Watch.Status.contains(Done));
    // Bar2 shows the one chunk of the second file.
    QCOMPARE(Progress(Window), (TDisplay{Cancelled(1, 2), 0, 2, Watch.Percents.back(), false}));
    QVERIFY(Watch.Percents.back() > 0 && Watch.Percents.back() < 100);
    // Only that chunk was coded, and the MP3 cut short never took its name.
    QVERIFY(!QFileInfo::exists(Path("2.mp3")));
  }

  // The second of three files fails: its message is shown once, the status line says the run
  // stopped, the rest of the display stays as it stood; the cancel button resets it, and the
  // list without that file converts.
  void failingFile_data() {
    QTest::addColumn<WavFormat>("Format");
    QTest::addColumn<bool>("Missing");
    QTest::addColumn<QString>("Message");
    QTest::newRow("no channels") << WavFormat{.channels = 0} << false
                                 << "Unsupported WAV format in \"%1\": 0 channels.";
    QTest::newRow("rate 0") << WavFormat{.sampleRate = 0} << false
                            << "Unsupported WAV format in \"%1\": sample rate 0 Hz.";
    QTest::newRow("missing") << WavFormat{} << true << "Impossible d'ouvrir le fichier %1.";
  }

  void failingFile() {
    QFETCH(WavFormat, Format);
    QFETCH(bool, Missing);
    QFETCH(QString, Message);
    TFconvert Window;
    MakeWav(Path("1.wav"));
    if (!Missing) MakeWav(Path("2.wav"), Format);
    MakeWav(Path("3.wav"));
    Fill(Window, {"1.wav", "2.wav", "3.wav"});
    std::optional<TDisplay> ShownOver;
    Recorder->OnShow = [&](const TShownBox&) { ShownOver = Progress(Window); };
    Click(Window, "SpeedButton1");

    QCOMPARE(Recorder->Boxes.size(), 1);
    QCOMPARE(Recorder->Boxes[0].Icon, QMessageBox::Critical);
    QCOMPARE(Recorder->Boxes[0].Caption, QStringLiteral("Sonoret"));
    QCOMPARE(Recorder->Boxes[0].Text, Message.replace("%1", Path("2.wav")));
    // The status line says so before the message shows; the rest stays as it stood.
    const TDisplay Stopped{Failed, 1, 3, 100, true};
    QVERIFY(ShownOver);
    QCOMPARE(*ShownOver, Stopped);
    QCOMPARE(Progress(Window), Stopped);
    QCOMPARE(Mp3s(), QStringList{"1.mp3"});

    Click(Window, "Banul");
    QCOMPARE(Progress(Window), (TDisplay{Idle, 0, 3, 0, false}));

    // The cancel just pressed must not stop the next run.
    Control<QListWidget>(&Window, "Liste")->item(1)->setSelected(true);
    Click(Window, "SpeedButton5");
    TRunWatch Watch(Window);
    Click(Window, "SpeedButton1");
    QCOMPARE(Recorder->Boxes.size(), 1);
    QCOMPARE(Watch.Status, (QStringList{Running(0, 2), Running(1, 2), Running(2, 2), Done}));
    QCOMPARE(Mp3s(), (QStringList{"1.mp3", "3.mp3"}));
    QVERIFY(Complete(Path("1.mp3")));
    QVERIFY(Complete(Path("3.mp3")));
  }

  // Add, remove and clear while files one, two and three convert: the run keeps its names
  // and its range; the second number follows the list.
  void listEditsDuringRun() {
    TFconvert Window;
    Prepare(Window, {"1.wav", "2.wav", "3.wav"});
    MakeWav(Path("extra.wav"));
    TRunWatch Watch(Window);
    Watch.BeforeProgress = [&] {
      if (Watch.ProgressInFile != 1) return;
      Watch.Post([&, File = Watch.EndedFiles] {
        if (File == 0) {
          Add(Window, {Path("extra.wav")});
        } else if (File == 1) {
          Control<QListWidget>(&Window, "Liste")->item(0)->setSelected(true);
          Click(Window, "SpeedButton5");
        } else {
          Click(Window, "SpeedButton2");
        }
      });
    };
    Click(Window, "SpeedButton1");

    QVERIFY(Recorder->Boxes.isEmpty());
    QCOMPARE(Watch.Status,
             (QStringList{Running(0, 3), Running(1, 4), Running(2, 3), Running(3, 0), Done}));
    QCOMPARE(Watch.FileBars, (QList<int>{1, 2, 3}));
    QCOMPARE(Progress(Window), (TDisplay{Done, 3, 3, 100, false}));
    QVERIFY(!Control<QToolButton>(&Window, "SpeedButton1")->isEnabled());
    QCOMPARE(Mp3s(), (QStringList{"1.mp3", "2.mp3", "3.mp3"}));
    for (const char* Output : {"1.mp3", "2.mp3", "3.mp3"})
      QVERIFY(Complete(Path(Output)));
  }

  // A start click, and another bit rate, in the middle of a run change nothing in it.
  void startDuringRunIsIgnored() {
    TFconvert Window;
    Prepare(Window, {"1.wav", "2.wav"});
    TRunWatch Watch(Window);
    bool Clicked = false;
    Watch.BeforeProgress = [&] {
      if (Watch.EndedFiles != 0 || Watch.ProgressInFile != 1) return;
      Watch.Post([&] {
        Control<QComboBox>(&Window, "CBoxBitRate")->setCurrentIndex(5);
        Click(Window, "SpeedButton1");
        Clicked = true;
      });
    };
    Click(Window, "SpeedButton1");

    QVERIFY(Clicked);
    QVERIFY(Recorder->Boxes.isEmpty());
    QCOMPARE(Window.Mp3Coder->Bitrate(), 320u);
    QCOMPARE(Watch.Status, (QStringList{Running(0, 2), Running(1, 2), Running(2, 2), Done}));
    QCOMPARE(Watch.FileBars, (QList<int>{1, 2}));
    QVERIFY(Complete(Path("1.mp3")));
    QVERIFY(Complete(Path("2.mp3")));
  }

  // Closing during a run: the window stays and works until the run is over, however it
  // ends, and closes after that, a failure's message first; then the program ends.
  void closeDuringRun_data() {
    QTest::addColumn<QString>("Ending");
    QTest::addColumn<QString>("Status");
    QTest::newRow("run ends") << "end" << Done;
    QTest::newRow("run cancelled") << "cancel" << Cancelled(0, 2);
    QTest::newRow("run fails") << "failure" << Failed;
  }

  void closeDuringRun() {
    QFETCH(QString, Ending);
    QFETCH(QString, Status);
    TFconvert Window;
    MakeWav(Path("1.wav"));
    if (Ending != "failure") MakeWav(Path("2.wav"));
    Fill(Window, {"1.wav", "2.wav"});
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    QSignalSpy LastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);

    TRunWatch Watch(Window);
    std::optional<bool> Closed;
    bool VisibleAfterClose = false;
    Watch.BeforeProgress = [&] {
      if (Watch.EndedFiles != 0 || Watch.ProgressInFile != 1) return;
      Watch.Post([&] {
        Closed = Window.close();
        VisibleAfterClose = Window.isVisible();
        if (Ending == "cancel") Click(Window, "Banul");
      });
    };
    bool VisibleAtBox = false;
    Recorder->OnShow = [&](const TShownBox&) { VisibleAtBox = Window.isVisible(); };
    // In the program's own loop, which ends once its last window has closed.
    QTimer::singleShot(0, &Window, [&] { Click(Window, "SpeedButton1"); });
    QTimer Hang; // only so that a loop that never ends fails instead of waiting forever
    Hang.setSingleShot(true);
    connect(&Hang, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    Hang.start(60000);
    QCOMPARE(QCoreApplication::exec(), 0);

    QVERIFY(Closed);
    QVERIFY(!*Closed);
    QVERIFY(VisibleAfterClose);
    QCOMPARE(Progress(Window).Status, Status);
    QCOMPARE(Recorder->Boxes.size(), Ending == "failure" ? 1 : 0);
    if (Ending == "failure") QVERIFY(VisibleAtBox);
    if (Ending == "end") QVERIFY(Complete(Path("2.mp3")));
    QVERIFY(!Window.isVisible());
    QCOMPARE(LastWindowClosed.size(), 1);
  }
};

SONORET_UI_TEST_MAIN(ConversionTest)
#include "ConversionTest.moc"
