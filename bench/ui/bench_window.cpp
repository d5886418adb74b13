// SPDX-License-Identifier: GPL-3.0-or-later
// bench_window window IN.wav    converts IN.wav into IN.mp3 through the main window on the
//                               offscreen platform: list filled, start clicked, 320/Normal
// bench_window process IN.wav   the same conversion through TLameCoder::Process alone
// Both print the run's wall and CPU seconds; the window also prints the longest time the
// message processing was kept waiting, how many passes it made, the time they took and the
// time of the window's own handlers.
#include "Application.h"
#include "Dialogs.h"
#include "Forms.h"
#include "LameCoder.h"
#include "OpenDialog.h"
#include "SysUtils.h"
#include "Unit5.h"

#include <QAbstractEventDispatcher>
#include <QLabel>
#include <QToolButton>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  timespec T{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return double(T.tv_sec) + double(T.tv_nsec) * 1e-9;
}

double Seconds(Clock::duration D) {
  return std::chrono::duration<double>(D).count();
}

struct TRunTimes {
  double Wall = 0;
  double Cpu = 0;
};

template <class TWork> TRunTimes Timed(TWork&& Work) {
  const double Cpu = CpuSeconds();
  const Clock::time_point Start = Clock::now();
  Work();
  return {Seconds(Clock::now() - Start), CpuSeconds() - Cpu};
}

void Print(const TRunTimes& T) {
  std::printf("wall_s %.4f\ncpu_s %.4f\n", T.Wall, T.Cpu);
}

std::string Mp3Name(const std::string& Wav) {
  return ChangeFileExt(Wav, ".mp3");
}

int ThroughWindow(const std::string& Wav) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int Argc = 1;
  static char Name[] = "bench_window";
  static char* Argv[] = {Name, nullptr};
  TApplication Application(Argc, Argv);
  // Offscreen, a box would wait for nobody.
  bool Failed = false;
  SetMessageBoxHook([&](QMessageBox::Icon, const QString&, const QString& Text) {
    std::cerr << Text.toStdString() << "\n";
    Failed = true;
  });

  // Every pass goes through the pump, the run's and the window's handlers' alike. A gap runs
  // from the end of one pass to the start of the next: the time events wait.
  Clock::time_point PassEnd;
  Clock::duration Longest{};
  long Passes = 0;
  long Wakes = 0;
  Clock::duration InPump{};
  SetMessagePump([&] {
    const Clock::time_point PassStart = Clock::now();
    Longest = std::max(Longest, PassStart - PassEnd);
    QCoreApplication::processEvents();
    ++Passes;
    PassEnd = Clock::now();
    InPump += PassEnd - PassStart;
  });

  TFconvert Window;
  Fconvert = &Window;
  Window.show();
  QCoreApplication::processEvents();
  SetOpenDialogHook([&] { return QStringList{QString::fromStdString(Wav)}; });
  Window.findChild<QToolButton*>(QStringLiteral("SpeedButton4"))->click();
  SetOpenDialogHook({});
  auto* Start = Window.findChild<QToolButton*>(QStringLiteral("SpeedButton1"));

  // The window's own work: its handlers of the coder's events, less their passes.
  Clock::duration InHandlers{};
  auto Measured = [&](auto Handler) {
    return [&, Handler](auto... Arguments) {
      const Clock::time_point Begin = Clock::now();
      const Clock::duration PumpBefore = InPump;
      Handler(Arguments...);
      InHandlers += Clock::now() - Begin - (InPump - PumpBefore);
    };
  };
  TLameCoder& Coder = *Window.Mp3Coder;
  Coder.OnProgress = Measured(Coder.OnProgress);
  Coder.OnEndFile = Measured(Coder.OnEndFile);
  Coder.OnEndProcess = Measured(Coder.OnEndProcess);
  // Qt's dispatcher wakes once in every pass: more wakes than passes of the pump would mean
  // passes that the gaps above do not see.
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                   [&] { ++Wakes; });

  PassEnd = Clock::now();
  const TRunTimes Times = Timed([&] { Start->click(); });
  Longest = std::max(Longest, Clock::now() - PassEnd);

  const QString Status = Window.findChild<QLabel*>(QStringLiteral("Label4"))->text();
  if (Failed || Status != QStringLiteral("Conversion terminée !")) {
    std::cerr << "the run did not end normally: " << Status.toStdString() << "\n";
    return 1;
  }
  Print(Times);
  std::printf("in_handlers_s %.4f\n", Seconds(InHandlers));
  std::printf("in_pump_s %.4f\nlongest_gap_ms %.3f\npasses %ld\nunseen_passes %ld\n",
              Seconds(InPump), Seconds(Longest) * 1000.0, Passes, std::max(0L, Wakes - Passes));
  return 0;
}

int ThroughProcess(const std::string& Wav) {
  TLameCoder Coder(nullptr);
  // What the window pushes at its first choices, 320 and Normal.
  ApplyStereoVbrPreset(Coder, 320, NORMAL_QUALITY);
  Coder.InputFiles()->Add(Wav);
  Coder.OutputFiles()->Add(Mp3Name(Wav));
  TRunTimes Times;
  try {
    Times = Timed([&] { Coder.Process(); });
  } catch (const std::exception& E) {
    std::cerr << E.what() << "\n";
    return 1;
  }
  Print(Times);
  return 0;
}

} // namespace

int main(int Argc, char** Argv) {
  if (Argc == 3 && std::strcmp(Argv[1], "window") == 0) return ThroughWindow(Argv[2]);
  if (Argc == 3 && std::strcmp(Argv[1], "process") == 0) return ThroughProcess(Argv[2]);
  std::cerr << "usage: bench_window window|process IN.wav   (writes IN.mp3)\n";
  return 2;
}
