// SPDX-License-Identifier: GPL-3.0-or-later
// Reads of a tagged WAV file that fail part way, as a bad sector or a dropped share makes
// them fail, and files cut by another program while the run reads them: a tag chunk that
// cannot be read is left out and the rest of the tag still arrives, while a sound that cannot
// be read fails the run with a true error. The faulty file comes second in a list, so that at
// two jobs its tags are read on a worker thread while the first file converts.
#include "LameCoder.h"

#include "Id3Builder.h"
#include "ReadFaults.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

namespace {

using namespace testsupport;
using namespace wavgen;
using Fields = std::map<std::string, std::string>;
using Kind = ReadFault::Kind;

constexpr std::uint32_t Rate = 44100;

Bytes Info() {
  Bytes Out{'I', 'N', 'F', 'O'};
  for (const std::string Text : {"INAMTitre", "IARTArtiste"}) {
    putTag(Out, Text.substr(0, 4));
    putLe(Out, Text.size() - 3, 4);
    Out.insert(Out.end(), Text.begin() + 4, Text.end());
    Out.push_back(0);
    if (Text.size() % 2 == 0) Out.push_back(0);
  }
  return Out;
}

Bytes Bext() {
  Bytes Out(602, 0);
  const std::string Description = "Prise 4";
  std::copy(Description.begin(), Description.end(), Out.begin());
  return Out;
}

Bytes Id3() {
  return id3gen::Tag(id3gen::TextFrame("TALB", "Album"));
}

// One second of sound, so that the chunks after it lie past the header walk's first read.
WavBuilder Sound() {
  WavBuilder B;
  B.samples(stereoSweep(200, 4000, 0.5, Rate, Rate));
  return B;
}

// INFO and bext in front of the sound, the ID3v2 chunk behind it.
Bytes Around() {
  return Sound()
      .chunkBeforeData("LIST", Info())
      .chunkBeforeData("bext", Bext())
      .chunkAfterData("id3 ", Id3())
      .build();
}

// Every tag chunk behind the sound, in this order.
Bytes Behind() {
  return Sound()
      .chunkAfterData("LIST", Info())
      .chunkAfterData("bext", Bext())
      .chunkAfterData("id3 ", Id3())
      .build();
}

const Fields All = {{"TIT2", "Titre"}, {"TPE1", "Artiste"}, {"COMM", "Prise 4"}, {"TALB", "Album"}};

Fields Without(std::initializer_list<const char*> Ids) {
  Fields F = All;
  for (const char* Id : Ids)
    F.erase(Id);
  return F;
}

// Where a fault is put: the header of the first chunk of that ID, its body, or the sound.
enum class Place { Header, Body };

std::uint64_t Offset(const Bytes& Wav, const std::string& Id, Place Where) {
  const auto Found = std::search(Wav.begin(), Wav.end(), Id.begin(), Id.end());
  if (Found == Wav.end()) throw std::logic_error("no " + Id + " chunk");
  const auto At = static_cast<std::uint64_t>(Found - Wav.begin());
  return Where == Place::Header ? At + 2 : At + 8 + 9;
}

struct FaultCase {
  const char* Name;
  Bytes (*Source)();
  const char* Chunk; // "data" for the sound
  Place Where;
  Kind What;
  int Nth;
  // The tag that arrives; nullopt: the run fails with Error and writes no MP3.
  std::optional<Fields> Expected;
  // Also allowed at two jobs: the file converted before its turn read bytes that a cut took
  // away since, so it is converted again at its turn, from the file as it is then (unless no
  // worker took it up before its turn).
  std::optional<Fields> ExpectedAtTwoJobs = std::nullopt;
  const char* Error = "";
};

void PrintTo(const FaultCase& C, std::ostream* Os) {
  *Os << C.Name;
}

struct TOutcome {
  std::string Error;
  Bytes First, Second; // the two MP3s, empty where none was written
};

class ReadFaults : public ::testing::TestWithParam<FaultCase> {
protected:
  // The list [plain.wav, faulty.wav] converted as the main window converts it.
  TOutcome Run(const Bytes& Faulty, unsigned Jobs, const FaultCase* Fault) {
    writeFile(Folder.file("plain.wav"), Sound().build());
    writeFile(Folder.file("faulty.wav"), Faulty);
    std::filesystem::remove(Folder.file("plain.mp3"));
    std::filesystem::remove(Folder.file("faulty.mp3"));
    TLameCoder Coder(nullptr);
    ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
    Coder.SetJobs(Jobs);
    TStringList Names;
    Names.Add(Folder.file("plain.wav"));
    Names.Add(Folder.file("faulty.wav"));
    Coder.SetInputFiles(&Names);
    TOutcome O;
    {
      std::optional<ReadFault> Reads;
      if (Fault)
        Reads.emplace(Folder.file("faulty.wav"), Fault->What,
                      Offset(Faulty, Fault->Chunk, Fault->Where), Fault->Nth);
      try {
        Coder.Process();
      } catch (const std::exception& E) {
        O.Error = E.what();
        const std::string Dir = Folder.path().string() + "/";
        if (const auto At = O.Error.find(Dir); At != std::string::npos)
          O.Error.erase(At, Dir.size());
      }
      if (Fault) {
        EXPECT_GT(Reads->hits(), 0) << "the fault was never met";
      }
    }
    for (auto [Name, To] : {std::pair{"plain.mp3", &O.First}, std::pair{"faulty.mp3", &O.Second}}) {
      if (std::filesystem::exists(Folder.file(Name))) *To = readFile(Folder.file(Name));
    }
    return O;
  }

  Fields ReadBack(const Bytes& Mp3) {
    writeFile(Folder.file("back.mp3"), Mp3);
    TagLib::MPEG::File File(Folder.file("back.mp3").c_str(), false);
    Fields Got;
    if (!File.hasID3v2Tag()) return Got;
    for (const auto* Frame : File.ID3v2Tag()->frameList()) {
      const TagLib::ByteVector Id = Frame->frameID();
      Got[std::string(Id.data(), Id.size())] = Frame->toString().to8Bit(true);
    }
    return Got;
  }

  // The MP3 without its tag, if it has one.
  static Bytes Audio(const Bytes& Mp3) {
    if (Mp3.size() < 10 || !std::equal(Mp3.begin(), Mp3.begin() + 3, "ID3")) return Mp3;
    std::size_t Size = 10;
    for (int I = 6; I < 10; ++I)
      Size += static_cast<std::size_t>(Mp3[I] & 0x7F) << (7 * (9 - I));
    return Bytes(Mp3.begin() + static_cast<long>(std::min(Size, Mp3.size())), Mp3.end());
  }

  const TempDir Folder;
};

TEST_P(ReadFaults, ATagThatCannotBeReadIsLeftOut) {
  const FaultCase& C = GetParam();
  const Bytes Faulty = C.Source();
  const TOutcome Undisturbed = Run(Faulty, 1, nullptr);
  ASSERT_EQ(Undisturbed.Error, "");
  ASSERT_EQ(ReadBack(Undisturbed.Second), All);
  for (const unsigned Jobs : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(Jobs) + " jobs");
    const TOutcome Got = Run(Faulty, Jobs, &C);
    EXPECT_EQ(Got.First, Undisturbed.First);
    if (!C.Expected) {
      EXPECT_EQ(Got.Error, C.Error);
      EXPECT_TRUE(Got.Second.empty());
      continue;
    }
    EXPECT_EQ(Got.Error, "");
    ASSERT_FALSE(Got.Second.empty());
    EXPECT_EQ(Audio(Got.Second), Audio(Undisturbed.Second));
    const Fields Tag = ReadBack(Got.Second);
    if (Jobs == 2 && C.ExpectedAtTwoJobs && Tag != *C.Expected) {
      EXPECT_EQ(Tag, *C.ExpectedAtTwoJobs);
    } else {
      EXPECT_EQ(Tag, *C.Expected);
    }
  }
}

const char* const Missing = "Unsupported WAV format in \"faulty.wav\": missing data chunk";

INSTANTIATE_TEST_SUITE_P(
    Tags, ReadFaults,
    ::testing::Values(
        // A bad byte in a chunk's body costs that chunk; in a header behind the sound, the walk
        // ends there.
        FaultCase{"ErrorInInfo", Around, "LIST", Place::Body, Kind::Error, 1,
                  Without({"TIT2", "TPE1"})},
        FaultCase{"ErrorInBext", Around, "bext", Place::Body, Kind::Error, 1, Without({"COMM"})},
        FaultCase{"ErrorInId3", Around, "id3 ", Place::Body, Kind::Error, 1, Without({"TALB"})},
        FaultCase{"ErrorInInfoBehind", Behind, "LIST", Place::Body, Kind::Error, 1,
                  Without({"TIT2", "TPE1"})},
        FaultCase{"ErrorInBextBehind", Behind, "bext", Place::Body, Kind::Error, 1,
                  Without({"COMM"})},
        FaultCase{"ErrorInId3Behind", Behind, "id3 ", Place::Body, Kind::Error, 1,
                  Without({"TALB"})},
        FaultCase{"ErrorInInfoHeaderBehind", Behind, "LIST", Place::Header, Kind::Error, 1,
                  Fields{}},
        FaultCase{"ErrorInBextHeaderBehind", Behind, "bext", Place::Header, Kind::Error, 1,
                  Without({"COMM", "TALB"})},
        FaultCase{"ErrorInId3HeaderBehind", Behind, "id3 ", Place::Header, Kind::Error, 1,
                  Without({"TALB"})},
        // Cut as the walk reaches the chunk, and as the chunk itself is read (the second read
        // of it): what lies past the cut is gone.
        FaultCase{"CutAtInfoBehind", Behind, "LIST", Place::Header, Kind::Cut, 1, Fields{}},
        // The ID3v2 chunk is read first.
        FaultCase{"CutWhileInfoIsRead", Behind, "LIST", Place::Body, Kind::Cut, 2,
                  Fields{{"TALB", "Album"}}, Fields{}},
        FaultCase{"CutAtBextBehind", Behind, "bext", Place::Header, Kind::Cut, 1,
                  Without({"COMM", "TALB"})},
        FaultCase{"CutWhileBextIsRead", Behind, "bext", Place::Body, Kind::Cut, 2,
                  Without({"COMM"}), Without({"COMM", "TALB"})},
        FaultCase{"CutWhileId3IsRead", Behind, "id3 ", Place::Body, Kind::Cut, 2,
                  Without({"TALB"})},
        // Reads a few bytes at a time change nothing.
        FaultCase{"ShortReadsAround", Around, "LIST", Place::Body, Kind::Short, 1, All},
        FaultCase{"ShortReadsBehind", Behind, "LIST", Place::Body, Kind::Short, 1, All},
        // The sound's own faults stay the run's errors.
        FaultCase{"ErrorInTheSound", Around, "data", Place::Body, Kind::Error, 1, std::nullopt,
                  std::nullopt, "Read Error"},
        FaultCase{"ErrorInAHeaderBeforeTheSound", Around, "LIST", Place::Header, Kind::Error, 1,
                  std::nullopt, std::nullopt, Missing},
        FaultCase{"CutBeforeTheSound", Around, "LIST", Place::Body, Kind::Cut, 1, std::nullopt,
                  std::nullopt, Missing}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
