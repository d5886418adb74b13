// SPDX-License-Identifier: GPL-3.0-or-later
// The window keeps answering while the run waits on a slow or stalled share, and a cancel ends
// the run at once even when a read never comes back: what is still reading is left to end on
// its own, and nothing it made is ever put in place.
#include "LameCoder.h"

#include "Forms.h"
#include "OwnProcess.h"
#include "SlowShare.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testsupport;
using namespace wavgen;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t Rate = 44100;

// A LIST/INFO chunk with one comment of Size bytes: the tag step reads it in one go.
Bytes InfoWithComment(std::size_t Size) {
  Bytes Info = {'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T'};
  putLe(Info, Size, 4);
  Info.insert(Info.end(), Size - 1, 'x');
  Info.push_back(0);
  return Info;
}

void WriteSound(const std::string& Name, double Seconds, std::size_t Comment = 0) {
  WavBuilder B;
  B.samples(stereoSweep(200, 4000, 0.5, Rate, static_cast<std::size_t>(Seconds * Rate)));
  if (Comment != 0) B.chunkAfterData("LIST", InfoWithComment(Comment));
  B.writeTo(Name);
}

// Names in the folder, hidden ones included, and files this process holds there that no
// name reaches.
std::vector<std::string> Left(const std::string& Dir) {
  std::vector<std::string> Names;
  for (const auto& E : fs::directory_iterator(Dir))
    Names.push_back(E.path().filename().string());
  for (const auto& Fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code Error;
    const std::string Target = fs::read_symlink(Fd.path(), Error).string();
    if (!Error && Target.starts_with(Dir + "/") && Target.ends_with(" (deleted)"))
      Names.push_back("unnamed " + Target);
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// When the pump ran, and what the run showed in between, so that a long pause says where it was.
struct TPumpClock {
  std::vector<Clock::time_point> Times;
  std::vector<std::pair<Clock::time_point, std::string>> Events;
  // Time the test itself held the run: no pause of the window's.
  Clock::duration Excused{};
  Clock::time_point Now() const { return Clock::now() - Excused; }
  void Pump() { Times.push_back(Now()); }
  void Note(const std::string& Event) { Events.emplace_back(Now(), Event); }
  double LongestPause() const {
    Clock::duration Longest{};
    for (std::size_t I = 1; I < Times.size(); ++I)
      Longest = std::max(Longest, Times[I] - Times[I - 1]);
    return std::chrono::duration<double>(Longest).count();
  }
  std::string Where() const {
    std::size_t At = 1;
    for (std::size_t I = 1; I < Times.size(); ++I)
      if (Times[I] - Times[I - 1] > Times[At] - Times[At - 1]) At = I;
    std::string Text = "pause after pass " + std::to_string(At - 1) + " of " +
                       std::to_string(Times.size()) + ", with:";
    for (const auto& [When, What] : Events)
      if (When >= Times[At - 1] && When <= Times[At]) Text += " " + What;
    return Text;
  }
};

// The window's longest pause, from Process's start through every pass of the pump to its
// end, while the second file of the list stands on a share of 400 kB/s. At one job the tag
// step reads its 1 MiB comment; at two the conversion ahead read it at full speed,
// and at its turn the whole file is read again to check it still holds those bytes.
TEST(Answering, TheWindowPausesBrieflyOnASlowShare) {
  for (unsigned JobCount : {1u, 2u}) {
    const TempDir Folder;
    const std::string Dir = Folder.path().string();
    WriteSound(Dir + "/0.wav", 3);
    WriteSound(Dir + "/1.wav", 0.5, 1u << 20);
    TStringList In;
    In.Add(Dir + "/0.wav");
    In.Add(Dir + "/1.wav");
    TLameCoder Coder(nullptr);
    ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
    Coder.SetJobs(JobCount);
    Coder.SetInputFiles(&In);
    SlowShare Share(Dir + "/1.wav");
    TPumpClock Pumps;
    bool AheadRead = JobCount == 1;
    Coder.OnProgress = [&](TObject*, std::uint16_t Percent) {
      Pumps.Note(std::to_string(Percent) + "%");
      // The conversion ahead has read its input whole and let it go before the first file ends.
      if (AheadRead) return;
      const auto Waiting = Clock::now();
      AheadRead = WaitFor([&] { return Share.Reads() > 0 && !HeldOpen(Dir + "/1.wav"); }, 60s);
      Pumps.Excused += Clock::now() - Waiting;
    };
    Coder.OnBeginFile = [&](TObject*, std::uint16_t Num, const std::string&) {
      Pumps.Note("begin " + std::to_string(Num));
      if (Num == 1) Share.SetSpeed(400e3);
    };
    Coder.OnEndFile = [&](TObject*, std::uint16_t Num, const std::string&) {
      Pumps.Note("end " + std::to_string(Num));
    };
    SetMessagePump([&] { Pumps.Pump(); });
    Pumps.Pump();
    Coder.Process();
    Pumps.Pump();
    SetMessagePump(nullptr);
    EXPECT_TRUE(AheadRead);
    EXPECT_GT(fs::file_size(Dir + "/1.mp3"), 5000u);
    // The slow reads alone take 2.6 s; the pump is due every 60 ms.
    RecordProperty("LongestPauseMs" + std::to_string(JobCount) + "Jobs",
                   static_cast<int>(Pumps.LongestPause() * 1000));
    EXPECT_LT(Pumps.LongestPause(), 0.8) << "with " << JobCount << " jobs: " << Pumps.Where();
  }
}

struct TStallCase {
  const char* Name;
  unsigned Jobs;
  // Seconds of sound of each file; the last one stands on the share that stalls.
  std::vector<double> Seconds;
  // The share stalls when this file begins at its turn; -1: from the start.
  int StallAtTurnOf;
  // A cancel is asked in the pump once a read is held and this many files have ended.
  int CancelAfterEnded;
};

void PrintTo(const TStallCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Stalled : public ::testing::TestWithParam<TStallCase> {};

// A cancel asked while a read of the share is held: Process returns at once, with no event
// after it, and every MP3 already there is kept. Once the share comes back, whatever was left
// reading ends on its own and puts nothing in place.
TEST_P(Stalled, ACancelEndsTheRunWhileAReadIsHeld) {
  const TStallCase& C = GetParam();
  const TempDir Folder;
  const std::string Dir = Folder.path().string();
  TStringList In;
  for (std::size_t I = 0; I < C.Seconds.size(); ++I) {
    const std::string Name = Dir + "/" + std::to_string(I);
    WriteSound(Name + ".wav", C.Seconds[I]);
    writeFile(Name + ".mp3", Bytes{'o', 'l', 'd'});
    In.Add(Name + ".wav");
  }
  const std::vector<std::string> Before = Left(Dir);
  const long ThreadsBefore = Threads();
  TLameCoder Coder(nullptr);
  ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
  Coder.SetJobs(C.Jobs);
  Coder.SetInputFiles(&In);
  SlowShare Share(In.Get(In.Count() - 1));
  if (C.StallAtTurnOf < 0) Share.Stall();

  std::vector<std::string> Events;
  int Ended = 0;
  Clock::time_point CancelledAt{};
  Coder.OnBeginFile = [&](TObject*, std::uint16_t Num, const std::string&) {
    Events.push_back("BeginFile " + std::to_string(Num));
    if (Num == C.StallAtTurnOf) Share.Stall();
  };
  Coder.OnProgress = [&](TObject*, std::uint16_t) { Events.push_back("Progress"); };
  Coder.OnEndFile = [&](TObject*, std::uint16_t Num, const std::string&) {
    Events.push_back("EndFile " + std::to_string(Num));
    ++Ended;
  };
  Coder.OnEndProcess = [&](TObject*) { Events.push_back("EndProcess"); };
  SetMessagePump([&] {
    if (CancelledAt == Clock::time_point{} && Ended >= C.CancelAfterEnded &&
        Share.WaitForHeldRead(0ms)) {
      Events.push_back("Cancel");
      CancelledAt = Clock::now();
      Coder.Cancel();
    }
  });
  // The share comes back once Process has returned, or after a while were the run to wait for
  // the held read, so that the test fails rather than hangs.
  std::atomic<bool> Returned{false};
  std::thread Watchdog([&] {
    WaitFor([&] { return Returned.load(); }, 15s);
    Share.Release();
  });
  Coder.Process();
  const auto Took = Clock::now() - CancelledAt;
  SetMessagePump(nullptr);
  // The share comes back now.
  Returned = true;
  Watchdog.join();
  ASSERT_NE(CancelledAt, Clock::time_point{}) << "no read was ever held";
  EXPECT_LT(std::chrono::duration<double>(Took).count(), 2.0);
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(Events.back(), "Cancel");
  const std::string Last = Dir + "/" + std::to_string(C.Seconds.size() - 1) + ".mp3";
  EXPECT_EQ(readFile(Last), (Bytes{'o', 'l', 'd'}));

  EXPECT_TRUE(
      WaitFor([&] { return Share.ReadsUnderWay() == 0 && Threads() == ThreadsBefore; }, 30s))
      << Threads() - ThreadsBefore << " threads left";
  EXPECT_TRUE(WaitFor([&] { return Left(Dir).size() == Before.size(); }, 30s));
  EXPECT_EQ(readFile(Last), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Left(Dir), Before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stalled,
    ::testing::Values(
        // The tag step of the only file.
        TStallCase{"OneJobReadingTheHeader", 1, {1}, -1, 0},
        // The second file converted ahead, while the first converts.
        TStallCase{"TwoJobsAConversionAhead", 2, {20, 1}, -1, 0},
        // The second file's turn, its conversion ahead still held in a read.
        TStallCase{"TwoJobsTheConversionAheadAtItsTurn", 2, {0.3, 1}, -1, 1},
        // The second file is converted ahead; at its turn its input is read again and holds.
        TStallCase{"TwoJobsTheCheckAtItsTurn", 2, {2, 0.3}, 1, 1}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
