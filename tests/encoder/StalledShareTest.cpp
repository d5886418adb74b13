// SPDX-License-Identifier: GPL-3.0-or-later
// A run in a process of its own, the second file on a share that stalls for ever while its
// conversion ahead runs on a worker: a cancel in the first file ends the run, the old MP3 stays,
// and the process exits although the worker never comes back from its read.
#include "TempDir.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Starts a driver program as a child with a preloaded library and two variables naming the file to
// stall and a mark file, then judges the run from outside. RunStalled builds the environment and
// arguments, gathers the child's standard output through a pipe while it waits, and hands the
// outcome back in a TEnd. The test then checks that outcome against what is left in the folder.
extern char** environ;

namespace {

using namespace testsupport;
using namespace wavgen;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t Rate = 44100;

// Code stays -1 when a signal ended the child, so a run killed at the limit cannot pass for an
// exit code.
struct TEnd {
  bool InTime = false;
  int Code = -1;
  std::string Output;
};

// Runs the driver with the stall preloaded; killed when it is not over within Limit.
TEnd RunStalled(const std::vector<std::string>& Args, const std::string& Stalled,
                const std::string& Mark, std::chrono::seconds Limit) {
  std::vector<std::string> Env;
  std::string Preload, Asan;
  for (char** E = environ; *E; ++E) {
    const std::string V = *E;
    // These two variables are taken out and added again below with their old values merged in, so
    // the child gets one entry of each.
    if (V.starts_with("LD_PRELOAD="))
      Preload = V.substr(11);
    else if (V.starts_with("ASAN_OPTIONS="))
      Asan = V.substr(13);
    else
      Env.push_back(V);
  }
  // The stalling library comes before any inherited preload, since the loader resolves symbols in
  // list order.
  Env.push_back("LD_PRELOAD=" + std::string(SONORET_READ_STALLS) +
                (Preload.empty() ? "" : ":" + Preload));
  // Under AddressSanitizer its runtime would refuse to come after the shim.
  Env.push_back("ASAN_OPTIONS=" + Asan + (Asan.empty() ? "" : ":") + "verify_asan_link_order=0");
  Env.push_back("SONORET_STALL=" + Stalled);
  Env.push_back("SONORET_STALL_MARK=" + Mark);
  std::vector<std::string> Argv{SONORET_RUN_FILES};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  // The pointers lead into the strings themselves, so neither vector may change between here and
  // the spawn.
  const auto Pointers = [](std::vector<std::string>& Strings) {
    std::vector<char*> P;
    for (auto& S : Strings)
      P.push_back(S.data());
    P.push_back(nullptr);
    return P;
  };
  std::vector<char*> ArgP = Pointers(Argv), EnvP = Pointers(Env);
  int Pipe[2];
  // Close-on-exec keeps both pipe ends out of the child, save for the copy made as its descriptor
  // 1.
  if (::pipe2(Pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
  pid_t Child = 0;
  const int Spawned = posix_spawn(&Child, ArgP[0], &Actions, nullptr, ArgP.data(), EnvP.data());
  posix_spawn_file_actions_destroy(&Actions);
  ::close(Pipe[1]);
  if (Spawned != 0) {
    ::close(Pipe[0]);
    throw std::runtime_error("cannot start " + Argv[0]);
  }
  TEnd E;
  const auto Until = Clock::now() + Limit;
  int Status = 0;
  for (;;) {
    // Taken before the exit check, so a child that ends right at the limit is still reaped as in
    // time rather than killed.
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Until - Clock::now()).count();
    if (::waitpid(Child, &Status, WNOHANG) == Child) {
      E.InTime = true;
      break;
    }
    if (Left <= 0) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, &Status, 0);
      break;
    }
    pollfd P{Pipe[0], POLLIN, 0};
    // Reading while waiting keeps a talkative child from blocking on a full pipe; the 50 ms cap
    // brings the loop back to check for its exit.
    if (::poll(&P, 1, static_cast<int>(std::min<long>(Left, 50))) > 0) {
      char Buffer[4096];
      const ssize_t N = ::read(Pipe[0], Buffer, sizeof Buffer);
      if (N > 0) E.Output.append(Buffer, static_cast<std::size_t>(N));
    }
  }
  char Buffer[4096];
  ::fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
  // Picks up what was written just before the end; being non-blocking, it stops at an empty pipe
  // even if another process still holds the write end.
  for (ssize_t N; (N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
    E.Output.append(Buffer, static_cast<std::size_t>(N));
  ::close(Pipe[0]);
  E.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  return E;
}

TEST(StalledShare, TheProgramExitsAfterACancelWhileAWorkerIsHeldInARead) {
  const TempDir Folder;
  const std::string Dir = Folder.path().string();
  WavBuilder().samples(stereoSweep(200, 4000, 0.5, Rate, 10 * Rate)).writeTo(Dir + "/0.wav");
  WavBuilder().samples(stereoSweep(300, 3000, 0.5, Rate, Rate)).writeTo(Dir + "/1.wav");
  writeFile(Dir + "/1.mp3", Bytes{'o', 'l', 'd'});
  const std::string Mark = Folder.file("held");
  const TEnd E = RunStalled({"--jobs", "2", "--cancel-after", "60", Dir + "/0.wav", Dir + "/1.wav"},
                            Dir + "/1.wav", Mark, std::chrono::seconds(60));
  EXPECT_TRUE(E.InTime) << "still running after a minute:\n" << E.Output;
  EXPECT_EQ(E.Code, 3) << E.Output;
  // Without the mark, the run could have ended well with no read ever stalled.
  EXPECT_TRUE(fs::exists(Mark)) << "the worker's read was never held";
  EXPECT_EQ(readFile(Dir + "/1.mp3"), (Bytes{'o', 'l', 'd'}));
  EXPECT_FALSE(fs::exists(Dir + "/0.mp3"));
  std::vector<std::string> Names;
  for (const auto& Entry : fs::directory_iterator(Dir))
    Names.push_back(Entry.path().filename().string());
  // Directory order is unspecified, hence the sort; the exact list also catches any leftover
  // temporary file.
  std::sort(Names.begin(), Names.end());
  EXPECT_EQ(Names, (std::vector<std::string>{"0.wav", "1.mp3", "1.wav", "held"}));
}

} // namespace
