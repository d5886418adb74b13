// SPDX-License-Identifier: GPL-3.0-or-later
// Sonoret: converts WAV files into MP3 files.
#include "Application.h"
#include "Forms.h"
#include "ProgramWindows.h"

int main(int, char** argv) {
  // Qt is given the program name alone: the program takes nothing from its command line.
  static int Argc = 1;
  TApplication Application(Argc, argv);
  SetMessagePump([] { QCoreApplication::processEvents(); });

  TProgramWindows Windows;
  Windows.MainWindow.show();
  return Application.exec();
}
