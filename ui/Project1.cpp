// SPDX-License-Identifier: GPL-3.0-or-later
// Sonoret: converts WAV files into MP3 files.
#include "Application.h"
#include "FormSetup.h"
#include "Unit2.h"
#include "Unit5.h"
#include "rtl/Forms.h"

int main(int, char** argv) {
  // Qt is given the program name alone: the program takes nothing from its command line.
  static int Argc = 1;
  TApplication Application(Argc, argv);
  Application.setApplicationDisplayName(QStringLiteral("Sonoret"));
  Application.setWindowIcon(ProgramIcon());
  SetMessagePump([] { QCoreApplication::processEvents(); });

  TFconvert MainWindow;
  Fconvert = &MainWindow;
  TFap About;
  Fap = &About;

  MainWindow.show();
  return Application.exec();
}
