// SPDX-License-Identifier: GPL-3.0-or-later
// Renders both windows to PNG files, for the README: screenshots <folder>
#include "Application.h"
#include "OpenDialog.h"
#include "ProgramWindows.h"

#include <QDir>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // Pictures need no screen: where the caller names no platform, the offscreen one draws.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QDir Folder(QString::fromLocal8Bit(argv[1]));
  static int Argc = 1;
  TApplication Application(Argc, argv);

  TProgramWindows Windows;
  TFconvert& MainWindow = Windows.MainWindow;
  TFap& About = Windows.About;
  // Through the add button, so that the start button looks as it would.
  SetOpenDialogHook([] {
    return QStringList{QStringLiteral("/home/marie/Musique/Prélude.wav"),
                       QStringLiteral("/home/marie/Musique/Fugue.wav")};
  });
  MainWindow.SpeedButton4Click();
  SetOpenDialogHook({});
  MainWindow.show();
  About.show();
  Application.processEvents();
  const bool Saved = MainWindow.grab().save(Folder.filePath(QStringLiteral("main-window.png"))) &&
                     About.grab().save(Folder.filePath(QStringLiteral("about-window.png")));
  return Saved ? 0 : 1;
}
