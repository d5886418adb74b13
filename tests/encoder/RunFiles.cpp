// SPDX-License-Identifier: GPL-3.0-or-later
// sonoret_run_files [--jobs N] [--cancel-after K] [--events] IN...
// Converts the files as the main window does (its default bit rate and quality, stereo VBR),
// each into its name with ".mp3", so that a test can run a conversion in a process of its own
// and kill it or starve it. --cancel-after asks for a cancel at the Kth progress event of the
// run; --events prints each file's begin, progress and end as they come, the end with the
// size of the output on disk.
// The last line says how the run ended, as does the exit code: "ok" (0), the error's text (1),
// "cancelled" (3); a wrong command line exits with 2.
#include "LameCoder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace {

int Usage() {
  std::cerr << "usage: sonoret_run_files [--jobs N] [--cancel-after K] [--events] IN...\n";
  return 2;
}

} // namespace

int main(int Argc, char** Argv) {
  unsigned Jobs = 1;
  long CancelAfter = 0;
  bool Events = false;
  TStringList Inputs;
  for (int I = 1; I < Argc; ++I) {
    const std::string Arg = Argv[I];
    if ((Arg == "--jobs" || Arg == "--cancel-after") && I + 1 < Argc) {
      const long Value = std::atol(Argv[++I]);
      if (Value <= 0) return Usage();
      if (Arg == "--jobs")
        Jobs = static_cast<unsigned>(Value);
      else
        CancelAfter = Value;
    } else if (Arg == "--events") {
      Events = true;
    } else if (Arg.starts_with("--")) {
      return Usage();
    } else {
      Inputs.Add(Arg);
    }
  }
  if (Inputs.Count() == 0) return Usage();

  TLameCoder Coder(nullptr);
  // The window's first bit rate and first quality, as it starts.
  ApplyStereoVbrPreset(Coder, 320, NORMAL_QUALITY);
  Coder.SetInputFiles(&Inputs);
  Coder.SetJobs(Jobs);
  long Progress = 0;
  bool Ended = false;
  Coder.OnBeginFile = [&](TObject*, std::uint16_t Num, const std::string& Name) {
    if (Events) std::cout << "begin " << Num << ' ' << Name << '\n';
  };
  Coder.OnProgress = [&](TObject*, std::uint16_t Percent) {
    if (Events) std::cout << "progress " << Percent << '\n';
    if (++Progress == CancelAfter) Coder.Cancel();
  };
  Coder.OnEndFile = [&](TObject*, std::uint16_t Num, const std::string& Name) {
    // With the size its output has on disk at that moment (-1: none).
    struct stat St {};
    if (Events)
      std::cout << "end " << Num << ' ' << Name << ' '
                << (::stat(Name.c_str(), &St) == 0 ? static_cast<long long>(St.st_size) : -1)
                << '\n';
  };
  Coder.OnEndProcess = [&](TObject*) { Ended = true; };
  try {
    Coder.Process();
  } catch (const std::exception& E) {
    std::cout << E.what() << std::endl;
    return 1;
  }
  std::cout << (Ended ? "ok" : "cancelled") << std::endl;
  return Ended ? 0 : 3;
}
