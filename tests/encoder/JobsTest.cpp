// SPDX-License-Identifier: GPL-3.0-or-later
// A run on several threads, through the real encoder library, shows exactly what a run on
// one shows: the same events, the same MP3 bytes, the same files left on disk.
#include "LameCoder.h"

#include "Forms.h"
#include "OwnProcess.h"
#include "SmallDisk.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace testsupport;
using namespace wavgen;
namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::chrono_literals;

constexpr std::uint32_t Rate = 44100;

Bytes Noise(std::size_t N, unsigned Seed) {
  std::mt19937 Random(Seed);
  Bytes B(N);
  for (auto& Byte : B)
    Byte = static_cast<std::uint8_t>(Random());
  return B;
}

WavFormat Format(std::uint16_t Tag, std::uint16_t Channels, std::uint32_t SampleRate,
                 std::uint16_t Bits) {
  WavFormat F;
  F.formatTag = Tag;
  F.channels = Channels;
  F.sampleRate = SampleRate;
  F.bitsPerSample = Bits;
  return F;
}

// MPEG audio inside a WAV with noise over the middle of its frames: its decoder gives up
// there, several chunks into the file.
Bytes DamagedMpegWav(const std::string& Dir) {
  const std::string Tmp = Dir + "/mpeg-src.wav", Wav = Dir + "/mpeg.wav";
  if (std::system(("sox -n -r 44100 -c 2 -b 16 " + Tmp +
                   " synth 2 sine 200-4000 sine 4000-200 gain -6 2>/dev/null && "
                   "ffmpeg -v error -i " +
                   Tmp + " -c:a libmp3lame -q:a 2 -f wav " + Wav)
                      .c_str()) != 0)
    throw std::runtime_error("cannot make the MPEG WAV file");
  Bytes B = readFile(Wav);
  const std::string Tag = "data";
  const auto Data = std::search(B.begin(), B.end(), Tag.begin(), Tag.end()) - B.begin() + 8;
  const Bytes Damage = Noise(20000, 3);
  std::copy(Damage.begin(), Damage.end(), B.begin() + Data + (long(B.size()) - Data) / 2);
  return B;
}

// The same sound as an RF64 file: sizes in its ds64 chunk, 0xFFFFFFFF in the others, and a
// chunk after the sound that is no part of it.
Bytes Rf64(const Bytes& Riff) {
  const Bytes Junk(3000, 0x55);
  Bytes After = Riff;
  After.insert(After.end(), {'J', 'U', 'N', 'K'});
  putLe(After, Junk.size(), 4);
  After.insert(After.end(), Junk.begin(), Junk.end());
  const std::string DataTag = "data";
  const auto Data = std::search(After.begin(), After.end(), DataTag.begin(), DataTag.end());
  const std::uint64_t DataBytes = Riff.size() - static_cast<std::size_t>(Data - After.begin()) - 8;
  Bytes Ds64;
  putTag(Ds64, "ds64");
  putLe(Ds64, 28, 4);
  putLe(Ds64, After.size() + 36 - 8, 8);
  putLe(Ds64, DataBytes, 8);
  putLe(Ds64, DataBytes / 4, 8);
  putLe(Ds64, 0, 4);
  std::fill_n(Data + 4, 4, 0xFF);
  std::copy_n("RF64\xff\xff\xff\xff", 8, After.begin());
  After.insert(After.begin() + 12, Ds64.begin(), Ds64.end());
  return After;
}

// Sun/NeXT audio under a .wav name: 16-bit big-endian stereo at 22.05 kHz.
Bytes Au(const Bytes& Sound) {
  Bytes B;
  for (const std::uint32_t Field : {0x2E736E64u, 24u, std::uint32_t(Sound.size()), 3u, 22050u, 2u})
    for (int Shift = 24; Shift >= 0; Shift -= 8)
      B.push_back(static_cast<std::uint8_t>(Field >> Shift));
  B.insert(B.end(), Sound.begin(), Sound.end());
  return B;
}

// Inputs of different lengths and formats: as the stream wants it, to be mixed and resampled,
// float, raw data with no header, tagged, RF64, six channels read twice, another format
// under a .wav name.
std::vector<std::pair<std::string, Bytes>> Inputs() {
  Bytes Info = {'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M'};
  putLe(Info, 6, 4);
  for (char C : "Title")
    Info.push_back(static_cast<std::uint8_t>(C));
  return {
      {"a.wav", WavBuilder().samples(stereoSweep(200, 4000, 0.5, Rate, Rate)).build()},
      {"b.wav", WavBuilder()
                    .format(Format(1, 1, 22050, 16))
                    .samples(sweep(300, 3000, 0.5, 22050, 22050 / 2))
                    .build()},
      {"c.raw", Noise(3 * 4608 + 100, 1)},
      {"d.wav", WavBuilder()
                    .format(Format(3, 2, 48000, 32))
                    .data(Noise(48000 * 8 * 3 / 2, 2))
                    .chunkAfterData("LIST", Info)
                    .build()},
      {"e.wav", WavBuilder().samples(stereoSine(440, 660, 0.4, Rate, Rate / 3)).build()},
      {"f.wav", Rf64(WavBuilder().samples(stereoSweep(500, 900, 0.5, Rate, Rate / 2)).build())},
      {"g.wav", WavBuilder().format(Format(1, 6, 48000, 16)).data(Noise(48000 * 12, 3)).build()},
      {"h.wav", Au(Noise(22050 * 4 / 2, 4))},
  };
}

struct TOutcome {
  std::vector<std::string> Events;
  std::string Error;
  std::map<std::string, Bytes> Disk;
};

bool operator==(const TOutcome& A, const TOutcome& B) {
  return A.Events == B.Events && A.Error == B.Error && A.Disk == B.Disk;
}

void PrintTo(const TOutcome& O, std::ostream* Os) {
  *Os << O.Events.size() << " events, error \"" << O.Error << "\", files:";
  for (const auto& [Name, Bytes] : O.Disk)
    *Os << ' ' << Name << '(' << Bytes.size() << ')';
}

struct TListCase {
  const char* Name;
  // The list in order; "mpeg.wav" fails half-way through its sound.
  std::vector<std::string> Files;
  // Cancel at this progress event of the run, counted from 1; 0: never.
  int CancelAt;
  // The run's error; "" when it ends by itself or by the cancel.
  std::string Error;
};

void PrintTo(const TListCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Jobs : public ::testing::TestWithParam<TListCase> {
protected:
  static void SetUpTestSuite() {
    const TempDir Scratch;
    Mpeg = new Bytes(DamagedMpegWav(Scratch.path().string()));
  }
  static void TearDownTestSuite() {
    delete Mpeg;
    Mpeg = nullptr;
  }

  // The whole run in a folder of its own, with an MP3 left from before for the last input.
  static TOutcome Run(const TListCase& C, unsigned JobCount) {
    const TempDir Folder;
    const std::string Dir = Folder.path().string();
    const auto Strip = [&](std::string S) {
      for (auto At = S.find(Dir + "/"); At != std::string::npos; At = S.find(Dir + "/"))
        S.erase(At, Dir.size() + 1);
      return S;
    };
    for (const auto& [Name, Bytes] : Inputs())
      writeFile(Dir + "/" + Name, Bytes);
    writeFile(Dir + "/mpeg.wav", *Mpeg);
    writeFile(Dir + "/e.mp3", Bytes{'o', 'l', 'd'});

    TOutcome O;
    TLameCoder Coder(nullptr);
    ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
    Coder.SetJobs(JobCount);
    TStringList In;
    for (const auto& F : C.Files)
      In.Add(Dir + "/" + F);
    Coder.SetInputFiles(&In);
    int Progress = 0;
    Coder.OnBeginProcess = [&](TObject*) { O.Events.push_back("BeginProcess"); };
    Coder.OnBeginFile = [&](TObject*, std::uint16_t Num, const std::string& Name) {
      O.Events.push_back("BeginFile " + std::to_string(Num) + " " + Strip(Name));
      // Changed while the files after it may be converted before their turn: from here on the
      // stream runs at another rate, and the next file goes under another name.
      if (Name == Dir + "/b.wav") {
        Coder.SetBitrate(192);
        TStringList Out;
        for (int I = 0; I < Coder.OutputFiles()->Count(); ++I)
          Out.Add(Coder.OutputFiles()->Get(I) + (I == Num + 1 ? ".renamed.mp3" : ""));
        Coder.SetOutputFiles(&Out);
      }
    };
    Coder.OnProgress = [&](TObject*, std::uint16_t Percent) {
      O.Events.push_back("Progress " + std::to_string(Percent));
      if (++Progress == C.CancelAt) Coder.Cancel();
    };
    Coder.OnEndFile = [&](TObject*, std::uint16_t Num, const std::string& Name) {
      O.Events.push_back("EndFile " + std::to_string(Num) + " " + Strip(Name));
    };
    Coder.OnEndProcess = [&](TObject*) { O.Events.push_back("EndProcess"); };
    // Passes made while the run waits depend on the machine's speed, not on the jobs.
    SetMessagePump([&] {
      if (!WaitingPass()) O.Events.push_back("Pump");
    });
    try {
      Coder.Process();
    } catch (const Exception& E) {
      O.Error = E.Message();
    }
    SetMessagePump(nullptr);
    // Hidden files included: anything a run leaves behind is seen.
    for (const auto& Entry : fs::directory_iterator(Dir))
      O.Disk[Entry.path().filename().string()] = readFile(Entry.path().string());
    return O;
  }

  static Bytes* Mpeg;
};

Bytes* Jobs::Mpeg = nullptr;

TEST_P(Jobs, SeveralShowWhatOneShows) {
  const TListCase& C = GetParam();
  const TOutcome One = Run(C, 1);
  // The run at one job did what the case is about, so the comparisons below mean something.
  const long Chunks = std::count_if(One.Events.begin(), One.Events.end(),
                                    [](const std::string& E) { return E.starts_with("Progress"); });
  EXPECT_GT(Chunks, 20);
  EXPECT_EQ(One.Error, C.Error);
  EXPECT_EQ(One.Events.back() == "EndProcess", C.Error.empty() && C.CancelAt == 0);
  EXPECT_EQ(One.Disk.at("e.mp3"), (Bytes{'o', 'l', 'd'}));
  for (unsigned N : {2u, 4u})
    EXPECT_EQ(Run(C, N), One) << "with " << N << " jobs";
}

INSTANTIATE_TEST_SUITE_P(
    Lists, Jobs,
    ::testing::Values(
        TListCase{"AllConverted",
                  {"a.wav", "b.wav", "c.raw", "d.wav", "g.wav", "f.wav", "h.wav", "a.wav", "c.raw"},
                  0,
                  ""},
        TListCase{"AFailureInTheMiddle",
                  {"a.wav", "d.wav", "b.wav", "mpeg.wav", "c.raw", "e.wav"},
                  0,
                  "Read Error"},
        TListCase{"ACancelInTheMiddle", {"d.wav", "a.wav", "b.wav", "c.raw", "e.wav"}, 60, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Files this process holds open in Folder that no name reaches, with how far into each it
// stands and how long each is.
struct TUnnamed {
  long Position;
  long Size;
};

std::vector<TUnnamed> UnnamedFilesIn(const std::string& Folder) {
  std::vector<TUnnamed> Found;
  for (const auto& Fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code Error;
    const std::string Target = fs::read_symlink(Fd.path(), Error).string();
    if (Error || !Target.starts_with(Folder + "/") || !Target.ends_with(" (deleted)")) continue;
    // The size before the position: a file still being written grows in between, and taken
    // the other way round it would pass for one being read.
    const auto Size = static_cast<long>(fs::file_size(Fd.path(), Error));
    std::ifstream Info("/proc/self/fdinfo/" + Fd.path().filename().string());
    std::string Key;
    long Position = -1;
    while (Info >> Key && Key != "pos:") {
    }
    Info >> Position;
    Found.push_back({Position, Error ? -1 : Size});
  }
  return Found;
}

// A file converted ahead of its turn is shown from what was made, not coded again: by its third
// progress event its MP3 already stands whole aside. With one job nothing is converted ahead, and
// the MP3 under way is never whole that early. The second file is a tenth of the first, so its
// conversion ahead is done when its turn comes.
TEST(JobsAhead, AFileConvertedAheadIsNotCodedAgainAtItsTurn) {
  const TempDir Folder;
  const std::string Dir = Folder.path().string();
  TStringList In;
  for (const auto& [Name, Seconds] : {std::pair{"0.wav", 10}, std::pair{"1.wav", 1}}) {
    WavBuilder()
        .samples(stereoSweep(200, 4000, 0.5, Rate, Seconds * Rate))
        .writeTo(Dir + "/" + Name);
    In.Add(Dir + "/" + Name);
  }
  for (unsigned JobCount : {1u, 2u}) {
    TLameCoder Coder(nullptr);
    ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
    Coder.SetJobs(JobCount);
    Coder.SetInputFiles(&In);
    int File = 0, Chunk = 0;
    std::vector<long> Aside;
    Coder.OnBeginFile = [&](TObject*, std::uint16_t Num, const std::string&) {
      File = Num;
      Chunk = 0;
    };
    Coder.OnProgress = [&](TObject*, std::uint16_t) {
      if (File != 1 || ++Chunk != 3) return;
      for (const TUnnamed& U : UnnamedFilesIn(Dir))
        Aside.push_back(U.Size);
    };
    Coder.Process();
    const auto Whole = static_cast<long>(fs::file_size(Dir + "/1.mp3"));
    EXPECT_EQ(std::count(Aside.begin(), Aside.end(), Whole), JobCount == 1 ? 0 : 1)
        << "with " << JobCount << " jobs";
    EXPECT_TRUE(UnnamedFilesIn(Dir).empty());
  }
}

// An input written to after it was converted ahead is converted again from what it holds at its
// turn: rewritten the same length, or grown, when only its size tells (a raw file is read as
// far as it went when opened, and what was read ahead is still there).
TEST(JobsAhead, AnInputChangedSinceItWasConvertedAheadIsConvertedAgain) {
  const Bytes Wav = WavBuilder().samples(stereoSweep(300, 3000, 0.5, Rate, Rate / 2)).build();
  const Bytes Raw = Noise(20 * 4608, 2);
  struct TChange {
    const char* Name;
    const char* File;
    Bytes Before;
    std::function<Bytes(Bytes)> Change;
  };
  const std::vector<TChange> Changes = {
      {"rewritten", "1.wav", Wav,
       [](Bytes B) {
         std::reverse(B.begin() + 44, B.end());
         return B;
       }},
      {"grown", "1.raw", Raw,
       [](Bytes B) {
         B.insert(B.end(), B.begin(), B.end());
         return B;
       }},
  };
  for (const TChange& C : Changes) {
    std::map<unsigned, Bytes> Mp3;
    for (unsigned JobCount : {0u, 1u, 2u}) {
      const TempDir Folder;
      const std::string Dir = Folder.path().string(), Input = Dir + "/" + C.File;
      WavBuilder().samples(stereoSweep(200, 4000, 0.5, Rate, 5 * Rate)).writeTo(Dir + "/0.wav");
      writeFile(Input, C.Before);
      TStringList In;
      In.Add(Dir + "/0.wav");
      In.Add(Input);
      TLameCoder Coder(nullptr);
      ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
      // 0: one job, the input never changed.
      Coder.SetJobs(std::max(JobCount, 1u));
      Coder.SetInputFiles(&In);
      bool Changed = JobCount == 0;
      Coder.OnProgress = [&](TObject*, std::uint16_t Percent) {
        // The first file's last chunk: the short second one's conversion ahead is long done.
        if (Percent == 100 && !Changed) {
          writeFile(Input, C.Change(C.Before));
          Changed = true;
        }
      };
      Coder.Process();
      Mp3[JobCount] = readFile(Dir + "/1.mp3");
    }
    EXPECT_GT(Mp3[1].size(), 1000u) << C.Name;
    EXPECT_NE(Mp3[1], Mp3[0]) << C.Name;
    EXPECT_EQ(Mp3[2], Mp3[1]) << C.Name;
  }
}

// What the files this process holds open in Folder that no name reaches hold now.
std::vector<Bytes> UnnamedContents(const std::string& Folder) {
  std::vector<Bytes> Found;
  for (const auto& Fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code Error;
    const std::string Target = fs::read_symlink(Fd.path(), Error).string();
    if (!Error && Target.starts_with(Folder + "/") && Target.ends_with(" (deleted)"))
      Found.push_back(readFile(Fd.path().string()));
  }
  return Found;
}

// At four jobs each of the files after the first is converted ahead of its turn and shown
// from that, in list order: whole aside by its third progress event, and the same MP3 as on
// one core. A cancel in the first file stops every worker before Process returns.
TEST(JobsAhead, FourJobsUseEveryConversionAheadInOrderAndACancelStopsThemAll) {
  const TempDir Folder;
  const std::string Dir = Folder.path().string();
  TStringList In;
  for (int I = 0; I < 4; ++I) {
    const std::string Name = Dir + "/" + std::to_string(I) + ".wav";
    WavBuilder()
        .samples(stereoSweep(200 + 100 * I, 4000, 0.5, Rate, (I == 0 ? 10 : 1) * Rate))
        .writeTo(Name);
    In.Add(Name);
  }
  std::map<unsigned, std::vector<Bytes>> Mp3;
  for (unsigned JobCount : {1u, 4u}) {
    TLameCoder Coder(nullptr);
    ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
    Coder.SetJobs(JobCount);
    Coder.SetInputFiles(&In);
    int File = 0, Chunk = 0;
    std::map<int, std::vector<Bytes>> Aside;
    Coder.OnBeginFile = [&](TObject*, std::uint16_t Num, const std::string&) {
      File = Num;
      Chunk = 0;
    };
    Coder.OnProgress = [&](TObject*, std::uint16_t) {
      if (File != 0 && ++Chunk == 3) Aside[File] = UnnamedContents(Dir);
    };
    Coder.Process();
    std::vector<int> ShownFromAhead;
    for (int I = 0; I < 4; ++I) {
      Mp3[JobCount].push_back(readFile(Dir + "/" + std::to_string(I) + ".mp3"));
      // The information frame goes over the first frame only at the file's turn.
      const Bytes& Final = Mp3[JobCount].back();
      const auto Whole = [&](const Bytes& B) {
        return B.size() == Final.size() && B.size() > 2048 &&
               std::equal(B.begin() + 2048, B.end(), Final.begin() + 2048);
      };
      if (std::count_if(Aside[I].begin(), Aside[I].end(), Whole) == 1) ShownFromAhead.push_back(I);
    }
    const std::vector<int> Expected =
        JobCount == 1 ? std::vector<int>{} : std::vector<int>{1, 2, 3};
    EXPECT_EQ(ShownFromAhead, Expected);

    const long Before = Threads();
    int Chunks = 0;
    Coder.OnProgress = [&](TObject*, std::uint16_t) {
      if (++Chunks == 5) Coder.Cancel();
    };
    fs::remove(Dir + "/3.mp3");
    Coder.Process();
    EXPECT_EQ(Threads(), Before) << "with " << JobCount << " jobs";
    EXPECT_TRUE(UnnamedFilesIn(Dir).empty()) << "with " << JobCount << " jobs";
    EXPECT_FALSE(fs::exists(Dir + "/3.mp3")) << "with " << JobCount << " jobs";
  }
  EXPECT_EQ(Mp3[4], Mp3[1]);
}

// A conversion ahead that failed (its input could not be read) while the input is sound again at
// its turn: the file is converted in its turn, as on one core. And an input whose list entry goes
// while the run is under way ends the run where one core ends it.
TEST(JobsAhead, AFailedConversionAheadAndAShortenedListEndAsOnOneCore) {
  std::map<unsigned, std::pair<std::string, Bytes>> Outcome;
  for (unsigned JobCount : {1u, 2u}) {
    const TempDir Folder;
    const std::string Dir = Folder.path().string();
    WavBuilder().samples(stereoSweep(200, 4000, 0.5, Rate, 5 * Rate)).writeTo(Dir + "/0.wav");
    const Bytes Sound = WavBuilder().samples(stereoSweep(300, 3000, 0.5, Rate, Rate / 2)).build();
    // Cut inside its format chunk: refused before anything is coded.
    writeFile(Dir + "/1.wav", Bytes(Sound.begin(), Sound.begin() + 30));
    WavBuilder().samples(stereoSweep(400, 900, 0.5, Rate, Rate / 2)).writeTo(Dir + "/2.wav");
    TStringList In;
    for (const char* Name : {"0.wav", "1.wav", "2.wav"})
      In.Add(Dir + "/" + Name);
    TLameCoder Coder(nullptr);
    ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
    Coder.SetJobs(JobCount);
    Coder.SetInputFiles(&In);
    bool Mended = false;
    Coder.OnProgress = [&](TObject*, std::uint16_t Percent) {
      if (Percent == 100 && !Mended) {
        writeFile(Dir + "/1.wav", Sound);
        Mended = true;
      }
    };
    Coder.OnEndFile = [&](TObject*, std::uint16_t Num, const std::string&) {
      // The last entry goes once the first file is done, while the second may be converted
      // before its turn.
      if (Num == 0) {
        Coder.InputFiles()->Delete(2);
        Coder.OutputFiles()->Delete(2);
      }
    };
    std::string Error;
    try {
      Coder.Process();
    } catch (const Exception& E) {
      Error = E.Message();
    }
    Outcome[JobCount] = {Error, readFile(Dir + "/1.mp3")};
    EXPECT_FALSE(fs::exists(Dir + "/2.mp3")) << "with " << JobCount << " jobs";
  }
  EXPECT_EQ(Outcome[1].first, "Indice de liste hors limites (2)");
  EXPECT_GT(Outcome[1].second.size(), 1000u);
  EXPECT_EQ(Outcome[2], Outcome[1]);
}

// An input replaced under its name, by a file whose first half is the same, while it is
// converted ahead part way into that half: that conversion would read on through its own open
// of the old file, so it is not used, and the MP3 is that of the new file, as on one core.
TEST(JobsAhead, AnInputReplacedWhileConvertedAheadPartWayIsConvertedAgain) {
  std::map<unsigned, Bytes> Mp3;
  const Bytes Old = WavBuilder().samples(stereoSweep(200, 4000, 0.5, Rate, 10 * Rate)).build();
  Bytes New = Old;
  std::reverse(New.begin() + static_cast<long>(New.size() / 2), New.end());
  for (unsigned JobCount : {1u, 2u}) {
    const TempDir Folder;
    const std::string Dir = Folder.path().string();
    WavBuilder().samples(stereoSweep(300, 3000, 0.5, Rate, Rate / 5)).writeTo(Dir + "/0.wav");
    writeFile(Dir + "/1.wav", Old);
    writeFile(Dir + "/new.wav", New);
    TStringList In;
    In.Add(Dir + "/0.wav");
    In.Add(Dir + "/1.wav");
    TLameCoder Coder(nullptr);
    ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
    Coder.SetJobs(JobCount);
    Coder.SetInputFiles(&In);
    Coder.OnBeginFile = [&](TObject*, std::uint16_t Num, const std::string&) {
      if (Num == 1) fs::rename(Dir + "/new.wav", Dir + "/1.wav");
    };
    Coder.Process();
    Mp3[JobCount] = readFile(Dir + "/1.mp3");
  }
  EXPECT_GT(Mp3[1].size(), 10000u);
  EXPECT_EQ(Mp3[2], Mp3[1]);
}

} // namespace

// The second output's name is a symbolic link, re-pointed while the first file converts (the
// second already under way ahead, aside where the link led), to a folder on the same file
// system or on another one. The MP3 goes where the name leads at its turn, as on one core.
TEST(JobsAhead, AnOutputLinkRepointedDuringTheRunIsFollowedAtItsTurn) {
  const TempDir Mount;
  std::string Why;
  const SmallDisk Other = SmallDisk::Tmpfs(Mount.path().string(), 64u << 20, Why);
  for (const bool OtherFileSystem : {false, true}) {
    if (OtherFileSystem && !Why.empty())
      GTEST_SKIP() << "another file system is not tried: " << Why;
    std::map<unsigned, std::pair<std::string, Bytes>> Outcome;
    for (unsigned JobCount : {1u, 2u}) {
      const TempDir Folder, Elsewhere(OtherFileSystem ? Mount.path() : fs::temp_directory_path());
      const std::string Dir = Folder.path().string(), Then = Dir + "/then",
                        Now = Elsewhere.path().string();
      fs::create_directory(Then);
      WavBuilder().samples(stereoSweep(200, 4000, 0.5, Rate, 5 * Rate)).writeTo(Dir + "/0.wav");
      WavBuilder().samples(stereoSweep(300, 3000, 0.5, Rate, Rate / 2)).writeTo(Dir + "/1.wav");
      // Links to earlier MP3s: only the one the name leads to at its turn is replaced.
      writeFile(Then + "/1.mp3", Bytes{'o', 'l', 'd'});
      writeFile(Now + "/1.mp3", Bytes{'o', 'l', 'd'});
      fs::create_symlink(Then + "/1.mp3", Dir + "/1.mp3");
      TStringList In;
      In.Add(Dir + "/0.wav");
      In.Add(Dir + "/1.wav");
      TLameCoder Coder(nullptr);
      ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
      Coder.SetJobs(JobCount);
      Coder.SetInputFiles(&In);
      Coder.OnEndFile = [&](TObject*, std::uint16_t Num, const std::string&) {
        if (Num != 0) return;
        fs::remove(Dir + "/1.mp3");
        fs::create_symlink(Now + "/1.mp3", Dir + "/1.mp3");
      };
      std::string Error;
      try {
        Coder.Process();
      } catch (const Exception& E) {
        Error = E.Message();
      }
      EXPECT_TRUE(fs::is_symlink(Dir + "/1.mp3"));
      EXPECT_EQ(readFile(Then + "/1.mp3"), (Bytes{'o', 'l', 'd'}));
      Outcome[JobCount] = {Error, readFile(Now + "/1.mp3")};
    }
    EXPECT_EQ(Outcome[1].first, "");
    EXPECT_GT(Outcome[1].second.size(), 1000u);
    EXPECT_EQ(Outcome[2], Outcome[1]) << (OtherFileSystem ? "on another file system" : "");
  }
}

// On a disk with room for the first MP3 and the whole second MP3 converted ahead, though not for
// both at once: the first file's turn waits until the second file is done ahead and holds its room,
// then meets the full disk, drops that file and goes on, as one job would have converted it; the
// second then fails in its turn, as on one job.
TEST(JobsAhead, TheFileInTurnTakesTheRoomOfTheFilesConvertedAheadOnAFullDisk) {
  const TempDir Mount;
  const std::string Dir = Mount.path().string();
  constexpr std::uint64_t Large = 64u << 20;
  std::string Why;
  const SmallDisk Disk = SmallDisk::Tmpfs(Dir, Large, Why);
  if (!Why.empty()) GTEST_SKIP() << "a real full disk is not tried: " << Why;
  WavBuilder().samples(stereoSweep(200, 4000, 0.5, Rate, 4 * Rate)).writeTo(Dir + "/a.wav");
  WavBuilder().samples(stereoSine(440, 660, 0.5, Rate, 2 * Rate)).writeTo(Dir + "/b.wav");
  TStringList In;
  In.Add(Dir + "/a.wav");
  In.Add(Dir + "/b.wav");

  struct TRun {
    std::string Error;
    std::map<std::string, Bytes> Left;
    bool AheadHeldItsRoom = false;
  };
  // The file converted ahead is whole aside once a file no name reaches holds as many bytes as the
  // MP3.
  std::uint64_t AheadSize = 0;
  const auto Run = [&](unsigned JobCount) {
    TRun R;
    TLameCoder Coder(nullptr);
    ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
    Coder.SetJobs(JobCount);
    Coder.SetInputFiles(&In);
    bool First = true;
    Coder.OnProgress = [&](TObject*, std::uint16_t) {
      if (JobCount == 1 || !std::exchange(First, false)) return;
      R.AheadHeldItsRoom = WaitFor(
          [&] {
            const auto Aside = UnnamedFilesIn(Dir);
            return std::any_of(
                       Aside.begin(), Aside.end(),
                       [&](const TUnnamed& U) { return U.Size == static_cast<long>(AheadSize); }) &&
                   !HeldOpen(Dir + "/b.wav") && OthersAsleep();
          },
          120s);
    };
    try {
      Coder.Process();
    } catch (const Exception& E) {
      R.Error = E.Message();
    }
    for (const auto& Entry : fs::directory_iterator(Dir))
      R.Left[Entry.path().filename().string()] = readFile(Entry.path().string());
    EXPECT_TRUE(UnnamedFilesIn(Dir).empty()) << "with " << JobCount << " jobs";
    return R;
  };

  const TRun Whole = Run(1);
  ASSERT_EQ(Whole.Error, "");
  const Bytes A = Whole.Left.at("a.mp3"), B = Whole.Left.at("b.mp3");
  AheadSize = B.size();
  const auto Page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  ASSERT_GT(SmallDisk::Pages(A.size() / 2), 4 * Page);
  fs::remove(Dir + "/a.mp3");
  fs::remove(Dir + "/b.mp3");
  // Half the first MP3 beside the file converted ahead; the first chunk's bytes fit in those pages
  // too.
  ASSERT_TRUE(
      Disk.Resize(Disk.Used() + SmallDisk::Pages(B.size()) + SmallDisk::Pages(A.size() / 2)));

  const TRun One = Run(1);
  EXPECT_EQ(One.Error, "Write Error");
  EXPECT_TRUE(One.Left.count("a.mp3") && One.Left.at("a.mp3") == A) << "a.mp3 is not whole";
  EXPECT_FALSE(One.Left.count("b.mp3"));
  EXPECT_EQ(One.Left.size(), 3u);
  fs::remove(Dir + "/a.mp3");

  const TRun Two = Run(2);
  ASSERT_TRUE(Two.AheadHeldItsRoom) << "the second file converted ahead never stood whole aside";
  EXPECT_EQ(Two.Error, One.Error);
  EXPECT_TRUE(Two.Left == One.Left)
      << "with two jobs a.mp3 " << (Two.Left.count("a.mp3") ? "is not whole" : "is missing");
}
