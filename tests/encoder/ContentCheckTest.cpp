// SPDX-License-Identifier: GPL-3.0-or-later
// An input rewritten in place while it waits converted ahead of its turn, with the same
// size and its times put back, is converted again from what it holds at its turn: two jobs
// give the MP3 that one job gives of the new sound. On a file system that keeps times to the
// second, nothing but the bytes tells the two versions apart.
#include "LameCoder.h"

#include "SmallDisk.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace testsupport;
using namespace wavgen;

constexpr std::uint32_t Rate = 44100;

// The second input before and after: different sounds of the same length, so the same size.
const Bytes& Before() {
  static const Bytes B = WavBuilder().samples(stereoSweep(300, 3000, 0.5, Rate, Rate / 4)).build();
  return B;
}
const Bytes& After() {
  static const Bytes B = WavBuilder().samples(stereoSine(523, 784, 0.5, Rate, Rate / 4)).build();
  return B;
}

TLameCoder& Configure(TLameCoder& Coder, unsigned Jobs, const std::vector<std::string>& Names) {
  ApplyStereoVbrPreset(Coder, 320, NORMAL_QUALITY);
  Coder.SetJobs(Jobs);
  TStringList In;
  for (const auto& N : Names)
    In.Add(N);
  Coder.SetInputFiles(&In);
  return Coder;
}

Bytes ConvertAlone(const std::string& Dir, const Bytes& Wav) {
  writeFile(Dir + "/alone.wav", Wav);
  TLameCoder Coder(nullptr);
  Configure(Coder, 1, {Dir + "/alone.wav"}).Process();
  return readFile(Dir + "/alone.mp3");
}

// Puts New over the file's bytes, in place, and its access and modification times back.
void Rewrite(const std::string& Name, const Bytes& New, const struct stat& Times) {
  const int Fd = ::open(Name.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::pwrite(Fd, New.data(), New.size(), 0), static_cast<ssize_t>(New.size()));
  ASSERT_EQ(::close(Fd), 0);
  const timespec Put[2] = {Times.st_atim, Times.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, Name.c_str(), Put, 0), 0);
}

bool SameTimespec(const timespec& A, const timespec& B) {
  return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

struct TAttempt {
  Bytes Mp3;
  // Size, modification and change time all the same after the rewrite as before it.
  bool Unseen = false;
};

// Two jobs over a long first file and the short second one: the second is long converted
// before its turn when the first ends, and is rewritten then.
TAttempt RunRewritten(const std::string& Dir) {
  const std::string First = Dir + "/0.wav", Second = Dir + "/1.wav";
  WavBuilder().samples(stereoSweep(200, 4000, 0.5, Rate, 2 * Rate)).writeTo(First);
  writeFile(Second, Before());
  // Started early in a second, so that on a file system that keeps whole seconds the rewrite
  // falls within the same second as the change time set here.
  const auto Now = std::chrono::system_clock::now().time_since_epoch();
  std::this_thread::sleep_for(std::chrono::seconds(1) - (Now % std::chrono::seconds(1)) +
                              std::chrono::milliseconds(5));
  struct stat Was {};
  const timespec Keep[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, Second.c_str(), Keep, 0);
  ::stat(Second.c_str(), &Was);

  TLameCoder Coder(nullptr);
  Configure(Coder, 2, {First, Second});
  struct stat Is {};
  Coder.OnEndFile = [&](TObject*, std::uint16_t Num, const std::string&) {
    if (Num != 0) return;
    Rewrite(Second, After(), Was);
    ::stat(Second.c_str(), &Is);
  };
  Coder.Process();
  TAttempt A;
  A.Mp3 = readFile(Dir + "/1.mp3");
  A.Unseen = Is.st_size == Was.st_size && Is.st_ino == Was.st_ino &&
             SameTimespec(Is.st_mtim, Was.st_mtim) && SameTimespec(Is.st_ctim, Was.st_ctim);
  return A;
}

TEST(ContentCheck, AnInputRewrittenInPlaceIsConvertedAgain) {
  const TempDir Folder;
  const std::string Dir = Folder.path().string();
  const Bytes Expected = ConvertAlone(Dir, After());
  ASSERT_FALSE(Expected == ConvertAlone(Dir, Before()));
  const TAttempt A = RunRewritten(Dir);
  EXPECT_TRUE(A.Mp3 == Expected) << "1.mp3 is not the MP3 of what 1.wav holds at its turn ("
                                 << A.Mp3.size() << " bytes, " << Expected.size() << " expected)";
}

TEST(ContentCheck, OnAFileSystemThatKeepsSecondsAnInputRewrittenInPlaceIsConvertedAgain) {
  const TempDir Mount, Scratch;
  const std::string Dir = Mount.path().string();
  std::string Why;
  const SmallDisk Disk = SmallDisk::CoarseExt4(Dir, Scratch.file("ext4.img"), Why);
  if (!Why.empty()) GTEST_SKIP() << "a file system with times to the second is not tried: " << Why;
  const Bytes Expected = ConvertAlone(Scratch.path().string(), After());
  // The change time cannot be put back: the rewrite must fall within its second, which a
  // loaded machine may miss now and then.
  bool Unseen = false;
  for (int Attempt = 0; Attempt < 5 && !Unseen; ++Attempt) {
    const TAttempt A = RunRewritten(Dir);
    EXPECT_TRUE(A.Mp3 == Expected)
        << "attempt " << Attempt << ", the rewrite " << (A.Unseen ? "unseen" : "seen")
        << " in the file's times: 1.mp3 is not the MP3 of what 1.wav holds at its turn";
    Unseen = A.Unseen;
  }
  if (!Unseen) GTEST_SKIP() << "the rewrite never fell within the second of the change time";
}

} // namespace
