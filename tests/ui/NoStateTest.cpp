// SPDX-License-Identifier: GPL-3.0-or-later
// The program keeps nothing: a whole session (start, a file added through the open dialog,
// close) run in a process of its own with a home and configuration folder of the test's
// making leaves those folders as it found them, and what another program stored there does
// not reach the dialog.
#include "ProgramWindows.h"
#include "UiTest.h"

#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

const char* const SessionArgument = "--session";

// The program's start-up as the program body does it, then what a person does: the add
// button, a file's name typed in the dialog, its Open button, and the close box. Prints the folder
// the dialog opened in and the list, one per line.
int Session(char* Program) {
  static int Argc = 1;
  static char* Argv[] = {Program, nullptr};
  TApplication Application(Argc, Argv);
  TProgramWindows Windows;
  TFconvert& MainWindow = Windows.MainWindow;
  MainWindow.show();
  // Should a box of Qt's come up (a name not found, say), it is closed so that the session
  // ends and the test fails instead of waiting.
  QTimer Unblock;
  QObject::connect(&Unblock, &QTimer::timeout, [&] {
    if (QWidget* Modal = QApplication::activeModalWidget(); Modal && Modal != MainWindow.ODwave)
      Modal->close();
  });
  Unblock.start(5000);

  QTimer::singleShot(0, &MainWindow, [&] {
    QTimer::singleShot(0, &MainWindow, [&] {
      QFileDialog& Dialog = *MainWindow.ODwave;
      if (!QTest::qWaitFor([&] { return Dialog.isVisible(); })) return;
      std::printf("dialog %s\n", qPrintable(Dialog.directory().absolutePath()));
      // Typed as a person types: into the field that has the focus.
      auto* Name = Control<QLineEdit>(&Dialog, "fileNameEdit");
      Dialog.activateWindow();
      if (QTest::qWaitForWindowActive(&Dialog)) Name->setFocus();
      QTest::keyClicks(Name, "alpha.wav");
      QPushButton* Open =
          Control<QDialogButtonBox>(&Dialog, "buttonBox")->button(QDialogButtonBox::Open);
      if (QTest::qWaitFor([&] { return Open->isEnabled(); }))
        QTest::mouseClick(Open, Qt::LeftButton);
      if (Dialog.isVisible()) Dialog.reject();
    });
    Click(MainWindow, "SpeedButton4");
    for (const QString& Entry : Entries(MainWindow))
      std::printf("listed %s\n", qPrintable(Entry));
    MainWindow.close();
  });
  return Application.exec();
}

// Every file under Folder with its content, by path relative to it.
QMap<QString, QByteArray> Contents(const QString& Folder) {
  QMap<QString, QByteArray> Found;
  QDirIterator It(Folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (It.hasNext()) {
    const QString Path = It.next();
    QFile File(Path);
    Found[QDir(Folder).relativeFilePath(Path)] =
        File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray("(folder)");
  }
  return Found;
}

} // namespace

class NoStateTest : public QObject {
  Q_OBJECT

private slots:
  void sessionLeavesNothing_data() {
    QTest::addColumn<bool>("Stored");
    QTest::newRow("empty home") << false;
    QTest::newRow("another program's dialog state") << true;
  }

  void sessionLeavesNothing() {
    QFETCH(bool, Stored);
    QTemporaryDir Home, Config, Work, Elsewhere;
    QVERIFY(Home.isValid() && Config.isValid() && Work.isValid() && Elsewhere.isValid());
    QFile Wav(Work.filePath("alpha.wav"));
    QVERIFY(Wav.open(QIODevice::WriteOnly));
    Wav.close();
    if (Stored) {
      // What Qt's dialog writes for any Qt program that uses it.
      QFile Conf(Config.filePath("QtProject.conf"));
      QVERIFY(Conf.open(QIODevice::WriteOnly));
      Conf.write("[FileDialog]\nhistory=file://" + Elsewhere.path().toUtf8() +
                 "\nlastVisited=file://" + Elsewhere.path().toUtf8() + "\nviewMode=List\n");
    }
    const auto HomeBefore = Contents(Home.path());
    const auto ConfigBefore = Contents(Config.path());

    QProcess Program;
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    Environment.insert("HOME", Home.path());
    Environment.insert("XDG_CONFIG_HOME", Config.path());
    for (const char* Variable : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
      Environment.remove(Variable);
    Program.setProcessEnvironment(Environment);
    Program.setWorkingDirectory(Work.path());
    Program.start(QCoreApplication::applicationFilePath(), {SessionArgument});
    QVERIFY(Program.waitForFinished(60000));
    const QString Output = QString::fromLocal8Bit(Program.readAllStandardOutput());
    QVERIFY2(Program.exitStatus() == QProcess::NormalExit && Program.exitCode() == 0,
             Program.readAllStandardError().constData());

    QCOMPARE(Output.split('\n', Qt::SkipEmptyParts),
             (QStringList{"dialog " + QDir(Work.path()).absolutePath(),
                          "listed " + QDir(Work.path()).absoluteFilePath("alpha.wav")}));
    QCOMPARE(Contents(Home.path()), HomeBefore);
    QCOMPARE(Contents(Config.path()), ConfigBefore);
  }
};

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], SessionArgument) == 0) return Session(argv[0]);
  TApplication Application(argc, argv);
  NoStateTest Test;
  return QTest::qExec(&Test, argc, argv);
}

#include "NoStateTest.moc"
