// SPDX-License-Identifier: GPL-3.0-or-later
// The one rule for a file converted before its turn: each thing that changed since it was
// made, alone, keeps it from standing for the file; with nothing changed it stands.
#include "Ahead.h"

#include "SmallDisk.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

using namespace testsupport;
using namespace wavgen;
namespace fs = std::filesystem;

constexpr std::uint32_t Rate = 44100;

// Raw 16-bit data, read as far as the file went when it was opened: several chunks of it.
Bytes Raw(const std::vector<std::int16_t>& Samples) {
  Bytes B(2 * Samples.size());
  std::memcpy(B.data(), Samples.data(), B.size());
  return B;
}

// A folder with the input, and the output's name a symbolic link into the folder "then",
// where the ahead conversion makes its MP3 aside.
struct TPlace {
  TempDir Folder;
  std::string Dir = Folder.path().string();
  std::string Input = Dir + "/in.raw";
  std::string Output = Dir + "/out.mp3";
  std::string Then = Dir + "/then";
  Bytes Sound = Raw(stereoSweep(200, 4000, 0.5, Rate, Rate / 4));

  TPlace() {
    writeFile(Input, Sound);
    fs::create_directory(Then);
    fs::create_symlink(Then + "/out.mp3", Output);
  }
  void Repoint(const std::string& Folder) const {
    fs::remove(Output);
    fs::create_symlink(Folder + "/out.mp3", Output);
  }
};

// A file converted ahead and the file at its turn, where each case changes one thing.
struct TScene {
  TPlace Place;
  TAhead Ahead;
  // What the file's turn has: the settings its stream is opened with, and its names.
  TLameSettings Settings;
  std::string InputName;
  std::string OutputName;
  TempDir MountPoint;
  // Unmounted before the folders go.
  std::optional<SmallDisk> Disk;

  // A tmpfs at At; why not, when it cannot be mounted.
  std::string OtherFileSystem(const std::string& At) {
    std::string Why;
    Disk.emplace(SmallDisk::Tmpfs(At, 16u << 20, Why));
    return Why;
  }
};

struct TRuleCase {
  const char* Name;
  // Stopped after its first chunk, as when its turn comes while a worker has it.
  bool PartWay;
  // What changes between the conversion ahead and the file's turn; "" once done, else why
  // it cannot be done here.
  std::function<std::string(TScene&)> Change;
  bool Stands;
  // Asked before the file's turn, on the settings alone.
  bool MayStand;
};

void PrintTo(const TRuleCase& C, std::ostream* Os) {
  *Os << C.Name;
}

std::string Nothing(TScene&) {
  return "";
}

class AheadRule : public ::testing::TestWithParam<TRuleCase> {};

TEST_P(AheadRule, OneChangeAloneKeepsTheAheadConversionOut) {
  const TRuleCase& C = GetParam();
  TScene S;
  S.Ahead.InputName = S.Place.Input;
  S.Ahead.OutputName = S.Place.Output;
  S.Ahead.Stop = C.PartWay;
  ConvertAhead(S.Ahead);
  ASSERT_TRUE(S.Ahead.File) << "the conversion ahead failed";
  ASSERT_EQ(S.Ahead.File->Flushed, !C.PartWay);
  ASSERT_EQ(S.Ahead.AsideFolder, S.Place.Then);
  S.Settings = S.Ahead.Settings;
  S.InputName = S.Place.Input;
  S.OutputName = S.Place.Output;

  if (const std::string Why = C.Change(S); !Why.empty()) GTEST_SKIP() << "not tried: " << Why;
  EXPECT_EQ(AheadStandsFor(S.Ahead, S.Settings), C.MayStand);
  TFileStream Input(S.InputName, TFileStream::TMode::OpenRead);
  const TTurnFiles Turn{S.InputName, S.OutputName, Input};
  EXPECT_EQ(AheadStandsFor(S.Ahead, S.Settings, &Turn), C.Stands);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AheadRule,
    ::testing::Values(
        TRuleCase{"NothingChanged", false, Nothing, true, true},
        TRuleCase{"NothingChangedPartWay", true, Nothing, true, true},
        TRuleCase{"AheadConversionFailed", false,
                  [](TScene& S) {
                    S.Ahead.File.reset();
                    return std::string();
                  },
                  false, false},
        TRuleCase{"OtherSettings", false,
                  [](TScene& S) {
                    S.Settings.Bitrate = 192;
                    return std::string();
                  },
                  false, false},
        // The same file under another name: its bytes and its identity are the same.
        TRuleCase{"InputUnderAnotherName", false,
                  [](TScene& S) {
                    TPlace& P = S.Place;
                    fs::create_hard_link(P.Input, P.Dir + "/link.raw");
                    S.InputName = P.Dir + "/link.raw";
                    return std::string();
                  },
                  false, true},
        // The name the link leads to: the same file, in the same folder.
        TRuleCase{"OutputUnderAnotherName", false,
                  [](TScene& S) {
                    TPlace& P = S.Place;
                    S.OutputName = P.Then + "/out.mp3";
                    return std::string();
                  },
                  false, true},
        // What was read is still there, the same: only the size tells.
        TRuleCase{"InputGrew", false,
                  [](TScene& S) {
                    TPlace& P = S.Place;
                    Bytes More = P.Sound;
                    More.resize(More.size() + 4608, 0x11);
                    writeFile(P.Input, More);
                    return std::string();
                  },
                  false, true},
        // The same bytes in another file: the part still to read would come from the old one.
        TRuleCase{"InputReplacedWhilePartWay", true,
                  [](TScene& S) {
                    TPlace& P = S.Place;
                    writeFile(P.Dir + "/new.raw", P.Sound);
                    fs::rename(P.Dir + "/new.raw", P.Input);
                    return std::string();
                  },
                  false, true},
        // Rewritten in place, the same length.
        TRuleCase{"InputBytesChanged", false,
                  [](TScene& S) {
                    TPlace& P = S.Place;
                    Bytes Other = P.Sound;
                    Other[4608 * 5] ^= 0xFF;
                    writeFile(P.Input, Other);
                    return std::string();
                  },
                  false, true},
        TRuleCase{"OutputLinkRepointed", false,
                  [](TScene& S) {
                    TPlace& P = S.Place;
                    fs::create_directory(P.Dir + "/now");
                    P.Repoint(P.Dir + "/now");
                    return std::string();
                  },
                  false, true},
        TRuleCase{"OutputLinkRepointedToAnotherFileSystem", false,
                  [](TScene& S) {
                    const std::string Other = S.MountPoint.path().string();
                    std::string Why = S.OtherFileSystem(Other);
                    if (Why.empty()) S.Place.Repoint(Other);
                    return Why;
                  },
                  false, true},
        // The same path, another folder: the MP3 aside cannot be put in place there.
        TRuleCase{"OutputFolderReplaced", false,
                  [](TScene& S) {
                    TPlace& P = S.Place;
                    fs::rename(P.Then, P.Dir + "/then-before");
                    fs::create_directory(P.Then);
                    return std::string();
                  },
                  false, true},
        TRuleCase{"AnotherFileSystemMountedOverTheOutputFolder", false,
                  [](TScene& S) { return S.OtherFileSystem(S.Place.Then); }, false, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
