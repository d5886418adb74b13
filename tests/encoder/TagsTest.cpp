// SPDX-License-Identifier: GPL-3.0-or-later
// The tags of the WAV file carried into the MP3, through the real encoder library: read back
// with TagLib, the audio frames compared with those of the same sound converted untagged.
#include "Tags.h"
#include "Classes.h"
#include "Id3Clean.h"
#include "LameCoder.h"
#include "WavHeader.h"

#include "Ffprobe.h"
#include "Id3Builder.h"
#include "Mp3Decode.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace {

using namespace testsupport;
using namespace wavgen;
using namespace id3gen;
using Fields = std::map<std::string, std::string>;
using namespace std::string_literals;

constexpr std::uint32_t Rate = 44100;

const std::vector<std::int16_t>& Sound() {
  static const auto S = stereoSweep(200, 4000, 0.5, Rate, Rate);
  return S;
}

Bytes Latin(const std::string& S) {
  return Bytes(S.begin(), S.end());
}

// A LIST/INFO payload; texts go as given, NUL-terminated and padded to even length unless
// Raw, as some older tools leave them.
Bytes Info(const std::vector<std::pair<std::string, Bytes>>& Entries, bool Raw = false) {
  Bytes Out = Latin("INFO");
  for (auto [Id, Text] : Entries) {
    if (!Raw) Text.push_back(0);
    putTag(Out, Id);
    putLe(Out, Text.size(), 4);
    Out.insert(Out.end(), Text.begin(), Text.end());
    if (Text.size() % 2) Out.push_back(0);
  }
  return Out;
}

// An ID3v2.4 tag as a tagger writes it into a WAV file.
Bytes Id3(const Fields& Texts, const Bytes& Picture = {}) {
  TagLib::ID3v2::Tag Tag;
  for (const auto& [Id, Text] : Texts) {
    auto* Frame = new TagLib::ID3v2::TextIdentificationFrame(Id.c_str(), TagLib::String::UTF8);
    Frame->setText(TagLib::String(Text, TagLib::String::UTF8));
    Tag.addFrame(Frame);
  }
  if (!Picture.empty()) {
    auto* Frame = new TagLib::ID3v2::AttachedPictureFrame;
    Frame->setMimeType("image/png");
    Frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    Frame->setPicture(
        TagLib::ByteVector(reinterpret_cast<const char*>(Picture.data()), Picture.size()));
    Tag.addFrame(Frame);
  }
  const TagLib::ByteVector B = Tag.render(TagLib::ID3v2::v4);
  return Bytes(B.begin(), B.end());
}

// A Broadcast Wave chunk: the description is its first 256 bytes.
Bytes Bext(const std::string& Description, std::size_t Size = 602) {
  Bytes Out(Size, 0);
  std::copy_n(Description.begin(), std::min(Description.size(), Size), Out.begin());
  return Out;
}

// A Broadcast Wave chunk with its origin: each field at its place, the coding history after
// the fixed part.
struct Origin {
  std::string Description, Originator, Reference, Date, Time, History;
};
Bytes Bext(const Origin& O) {
  Bytes Out = Bext(O.Description);
  const auto Put = [&Out](std::size_t At, const std::string& S) {
    std::copy(S.begin(), S.end(), Out.begin() + static_cast<long>(At));
  };
  Put(256, O.Originator);
  Put(288, O.Reference);
  Put(320, O.Date);
  Put(330, O.Time);
  Out.insert(Out.end(), O.History.begin(), O.History.end());
  return Out;
}

Bytes Pattern(std::size_t N) {
  Bytes B(N);
  for (std::size_t I = 0; I < N; ++I)
    B[I] = static_cast<std::uint8_t>(I * 31 + I / 251);
  return B;
}

WavBuilder Wav() {
  WavBuilder B;
  B.samples(Sound());
  return B;
}

class TagRun : public ::testing::Test {
protected:
  // The MP3 of the source, converted as the main window converts.
  Bytes Convert(const Bytes& Source) {
    writeFile(Folder.file("in.wav"), Source);
    return ConvertFile(Folder.file("in.wav"));
  }
  Bytes ConvertFile(const std::string& In) {
    TLameCoder Coder(nullptr);
    ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
    TStringList Names;
    Names.Add(In);
    Coder.SetInputFiles(&Names);
    Coder.Process();
    return readFile(Coder.OutputFiles()->Get(0));
  }

  // Today's MP3 of the sound, without tags.
  const Bytes& Untagged() {
    static const Bytes Mp3 = Convert(Wav().build());
    return Mp3;
  }

  // The MP3 must be an ID3v2.3 tag followed by exactly the untagged MP3's bytes.
  void ExpectTagThenUntagged(const Bytes& Mp3) {
    ASSERT_GT(Mp3.size(), 10u);
    ASSERT_EQ(std::string(Mp3.begin(), Mp3.begin() + 3), "ID3");
    EXPECT_EQ(Mp3[3], 3);
    std::size_t Size = 10;
    for (int I = 6; I < 10; ++I)
      Size += static_cast<std::size_t>(Mp3[I] & 0x7F) << (7 * (9 - I));
    EXPECT_EQ(Bytes(Mp3.begin() + static_cast<long>(std::min(Size, Mp3.size())), Mp3.end()),
              Untagged());
  }

  // Every frame of the MP3's tag as text, as TagLib reads it back.
  Fields ReadBack(const Bytes& Mp3) {
    writeFile(Folder.file("back.mp3"), Mp3);
    TagLib::MPEG::File File(Folder.file("back.mp3").c_str(), false);
    Fields Got;
    if (!File.hasID3v2Tag()) return Got;
    for (const auto* Frame : File.ID3v2Tag()->frameList()) {
      const TagLib::ByteVector Id = Frame->frameID();
      if (const auto* User =
              dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(Frame)) {
        const TagLib::StringList Values = User->fieldList();
        Got["TXXX:" + User->description().to8Bit(true)] = Values.back().to8Bit(true);
      } else {
        Got[std::string(Id.data(), Id.size())] = Frame->toString().to8Bit(true);
      }
    }
    return Got;
  }

  const TempDir Folder;
};

// Where a source's tags come from, and what the MP3's tag holds.
struct SourceCase {
  const char* Name;
  std::function<Bytes()> Source;
  Fields Expected;
};

void PrintTo(const SourceCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Sources : public TagRun, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(Sources, TagsReachTheMp3InFrontOfTheSameAudio) {
  const Bytes Mp3 = Convert(GetParam().Source());
  ExpectTagThenUntagged(Mp3);
  EXPECT_EQ(ReadBack(Mp3), GetParam().Expected);
}

const Fields Debussy = {{"TIT2", "Clair de lune"},       {"TPE1", "Claude Debussy"},
                        {"TALB", "Suite bergamasque"},   {"TDRC", "1905"},
                        {"TCON", "Classical"},           {"TRCK", "3"},
                        {"COMM", "Troisième mouvement"}, {"TCOP", "Domaine public"}};

const Bytes Cover = Pattern(300000);

// The seventeen INFO fields that recorders, editors and Windows write, with accents.
const std::vector<std::pair<std::string, Bytes>> Seventeen = {
    {"INAM", Latin("Clair de lune")},
    {"IART", Latin("Claude Debussy")},
    {"IPRD", Latin("Suite bergamasque")},
    {"ICRD", Latin("1905")},
    {"IGNR", Latin("Classique")},
    {"ITRK", Latin("3")},
    {"ICMT", Latin("Troisième mouvement")},
    {"ICOP", Latin("Domaine public")},
    {"IENG", Latin("Hélène Ingénieure")},
    {"ISRC", Latin("FRZ039800212")},
    {"ISFT", Latin("Audacity 3.4 — édition")},
    {"IKEY", Latin("piano; lune; nuit étoilée")},
    {"ILNG", Latin("fra")},
    {"ITCH", Latin("Jérôme Technicien")},
    {"ISBJ", Latin("Rêverie nocturne")},
    {"ICMS", Latin("Commandé par Émile")},
    {"IMED", Latin("Bande magnétique")},
};

INSTANTIATE_TEST_SUITE_P(
    Tags, Sources,
    ::testing::Values(
        SourceCase{"InfoAsFfmpegWritesIt",
                   [] {
                     TempDir D;
                     const Bytes Raw = Wav().build();
                     writeFile(D.file("in.raw"), Bytes(Raw.begin() + 44, Raw.end()));
                     const std::string Command =
                         "ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + D.file("in.raw") +
                         " -metadata 'title=Clair de lune' -metadata 'artist=Claude Debussy'"
                         " -metadata 'album=Suite bergamasque' -metadata date=1905"
                         " -metadata genre=Classical -metadata track=3"
                         " -metadata 'comment=Troisième mouvement'"
                         " -metadata 'copyright=Domaine public' -fflags +bitexact "
                         "-c:a pcm_s16le " +
                         D.file("out.wav");
                     if (std::system(Command.c_str()) != 0) throw std::runtime_error(Command);
                     return readFile(D.file("out.wav"));
                   },
                   Debussy},
        SourceCase{"SeventeenInfoFields",
                   [] { return Wav().chunkBeforeData("LIST", Info(Seventeen)).build(); },
                   {{"TIT2", "Clair de lune"},
                    {"TPE1", "Claude Debussy"},
                    {"TALB", "Suite bergamasque"},
                    {"TDRC", "1905"},
                    {"TCON", "Classique"},
                    {"TRCK", "3"},
                    {"COMM", "Troisième mouvement"},
                    {"TCOP", "Domaine public"},
                    {"TXXX:IENG", "Hélène Ingénieure"},
                    {"TSRC", "FRZ039800212"},
                    {"TXXX:ISFT", "Audacity 3.4 — édition"},
                    {"TXXX:IKEY", "piano; lune; nuit étoilée"},
                    {"TLAN", "fra"},
                    {"TENC", "Jérôme Technicien"},
                    {"TIT3", "Rêverie nocturne"},
                    {"TXXX:ICMS", "Commandé par Émile"},
                    {"TMED", "Bande magnétique"}}},
        SourceCase{
            "UnknownInfoFieldsAndBlankOnes",
            [] {
              return Wav()
                  .chunkAfterData("LIST", Info({{"IXYZ", Latin("Inconnu é")},
                                                {"ILNG", Latin("Français")},
                                                {"INAM", Latin("  ")},
                                                {"IART", Latin("")},
                                                {"ISTR", Latin("Étoile")},
                                                {"IXYZ", Latin("Second, left out")}}))
                  .build();
            },
            // A language that is no code is kept under its own name.
            {{"TXXX:IXYZ", "Inconnu é"}, {"TXXX:ILNG", "Français"}, {"TXXX:ISTR", "Étoile"}}},
        SourceCase{"InfoFieldsInWindows1252",
                   [] {
                     return Wav()
                         .chunkBeforeData("LIST", Info({{"IENG", Latin("\x8C"
                                                                       "uvre \x96 H\xE9l\xE8ne")},
                                                        {"IKEY", Latin("\x80 5")}}))
                         .build();
                   },
                   {{"TXXX:IENG", "Œuvre – Hélène"}, {"TXXX:IKEY", "€ 5"}}},
        SourceCase{"Id3WinsOverEveryInfoField",
                   [] {
                     TagLib::ID3v2::Tag Tag;
                     Tag.setTitle("Titre ID3");
                     Tag.addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(
                         "IENG",
                         TagLib::StringList(TagLib::String("Ingénieur ID3", TagLib::String::UTF8)),
                         TagLib::String::UTF8));
                     auto* Language =
                         new TagLib::ID3v2::TextIdentificationFrame("TLAN", TagLib::String::Latin1);
                     Language->setText("eng");
                     Tag.addFrame(Language);
                     const TagLib::ByteVector B = Tag.render(TagLib::ID3v2::v4);
                     return Wav()
                         .chunkBeforeData("LIST", Info({{"INAM", Latin("Titre INFO")},
                                                        {"IENG", Latin("Ingénieur INFO")},
                                                        {"ILNG", Latin("fra")},
                                                        {"IKEY", Latin("Mots INFO")}}))
                         .chunkAfterData("id3 ", Bytes(B.begin(), B.end()))
                         .build();
                   },
                   {{"TIT2", "Titre ID3"},
                    {"TXXX:IENG", "Ingénieur ID3"},
                    {"TLAN", "eng"},
                    {"TXXX:IKEY", "Mots INFO"}}},
        SourceCase{"BextOriginWithoutAnInfoDate",
                   [] {
                     return Wav()
                         .chunkBeforeData(
                             "bext", Bext(Origin{"Prise 4", "Zoom F8n", "ZF8-0042", "2024:05:03",
                                                 "14-30-05", "A=PCM,F=48000,W=24,M=stereo\r\n"}))
                         .build();
                   },
                   // ID3v2.3 holds the date as TYER, TDAT and TIME; TagLib reads them back
                   // as one date.
                   {{"COMM", "Prise 4"},
                    {"TXXX:originator", "Zoom F8n"},
                    {"TXXX:originator_reference", "ZF8-0042"},
                    {"TDRC", "2024-05-03T14:30"},
                    {"TDAT", ""},
                    {"TIME", ""},
                    {"TXXX:coding_history", "A=PCM,F=48000,W=24,M=stereo"}}},
        SourceCase{"BextOriginBesideAnInfoDate",
                   [] {
                     return Wav()
                         .chunkBeforeData("LIST", Info({{"ICRD", Latin("2023")}}))
                         .chunkAfterData(
                             "bext", Bext(Origin{"", "Zoom F8n", "", "2024-05-03", "14:30:05", ""}))
                         .build();
                   },
                   {{"TDRC", "2023"},
                    {"TXXX:originator", "Zoom F8n"},
                    {"TXXX:origination_date", "2024-05-03"},
                    {"TXXX:origination_time", "14:30:05"}}},
        SourceCase{"BlankBextFields",
                   [] {
                     return Wav()
                         .chunkBeforeData("bext", Bext(Origin{"   ", "    ", "  Ref 7  ",
                                                              "          ", "        ", " \r\n"}))
                         .build();
                   },
                   {{"TXXX:originator_reference", "Ref 7"}}},
        SourceCase{"InfoInWindows1252",
                   [] {
                     return Wav()
                         .chunkBeforeData("LIST",
                                          Info({{"INAM", Latin("Pr\xE9lude \xE0 l'\xE9t\xE9")},
                                                {"IART", Latin("\x8C"
                                                               "uvre \x96 \x80 5")}}))
                         .build();
                   },
                   {{"TIT2", "Prélude à l'été"}, {"TPE1", "Œuvre – € 5"}}},
        SourceCase{"InfoAsOlderToolsWriteIt",
                   [] {
                     // No terminating NUL, odd sizes padded, the track as ITRK, after data.
                     return Wav()
                         .chunkAfterData("LIST", Info({{"INAM", Latin("Odd")},
                                                       {"ITRK", Latin("12")},
                                                       {"IPRT", Latin("99")},
                                                       {"ICRD", Latin("1987-05-04")}},
                                                      true))
                         .build();
                   },
                   // ID3v2.3 holds the date as TYER and TDAT; TagLib reads them back as
                   // TDRC and leaves TDAT empty.
                   // IPRT, given way to ITRK, is kept under its own name.
                   {{"TIT2", "Odd"},
                    {"TRCK", "12"},
                    {"TXXX:IPRT", "99"},
                    {"TDRC", "1987-05-04"},
                    {"TDAT", ""}}},
        SourceCase{"Id3ChunkWithACover",
                   [] {
                     return Wav()
                         .chunkAfterData("id3 ", Id3({{"TIT2", "Été"}, {"TPE1", "Satie"}}, Cover))
                         .build();
                   },
                   {{"TIT2", "Été"}, {"TPE1", "Satie"}, {"APIC", "[image/png]"}}},
        SourceCase{"Utf8AndUtf16BeInA23Tag",
                   [] {
                     const std::string Title = "Été";
                     Bytes Utf16Be{2};
                     for (const char16_t C : u"Satie")
                       if (C) Utf16Be.insert(Utf16Be.end(), {0, static_cast<std::uint8_t>(C)});
                     return Wav()
                         .chunkAfterData("id3 ", Tag(Join({TextFrame("TIT2", Title, 3),
                                                           Frame("TPE1", Utf16Be)})))
                         .build();
                   },
                   {{"TIT2", "Été"}, {"TPE1", "Satie"}}},
        SourceCase{"BothAndId3Wins",
                   [] {
                     return Wav()
                         .chunkBeforeData("LIST", Info({{"INAM", Latin("From INFO")},
                                                        {"IPRD", Latin("Album from INFO")}}))
                         .chunkAfterData("ID3 ", Id3({{"TIT2", "From ID3"}}))
                         .build();
                   },
                   {{"TIT2", "From ID3"}, {"TALB", "Album from INFO"}}},
        SourceCase{"BextOnly",
                   [] { return Wav().chunkBeforeData("bext", Bext("Prise 4, studio B")).build(); },
                   {{"COMM", "Prise 4, studio B"}}},
        SourceCase{"BextGivesWayToTheInfoComment",
                   [] {
                     return Wav()
                         .chunkBeforeData("bext", Bext("Prise 4"))
                         .chunkBeforeData("LIST", Info({{"ICMT", Latin("Le bon")}}))
                         .build();
                   },
                   {{"COMM", "Le bon"}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A cover large enough to be written past TagLib, small enough to go through it, each with a
// description in UTF-8, which ID3v2.3 lacks.
TEST_F(TagRun, TheCoverArrivesWhole) {
  for (const std::size_t Size : {std::size_t{1000}, Cover.size()}) {
    const Bytes Picture = Pattern(Size);
    TagLib::ID3v2::Tag Tag;
    auto* Frame = new TagLib::ID3v2::AttachedPictureFrame;
    Frame->setTextEncoding(TagLib::String::UTF8);
    Frame->setMimeType("image/png");
    Frame->setDescription(TagLib::String("Pochette été", TagLib::String::UTF8));
    Frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    Frame->setPicture(
        TagLib::ByteVector(reinterpret_cast<const char*>(Picture.data()), Picture.size()));
    Tag.addFrame(Frame);
    Tag.setTitle("Titre");
    const TagLib::ByteVector Chunk = Tag.render(TagLib::ID3v2::v4);
    const Bytes Mp3 =
        Convert(Wav().chunkAfterData("id3 ", Bytes(Chunk.begin(), Chunk.end())).build());
    ExpectTagThenUntagged(Mp3);
    writeFile(Folder.file("cover.mp3"), Mp3);
    TagLib::MPEG::File File(Folder.file("cover.mp3").c_str(), false);
    ASSERT_TRUE(File.hasID3v2Tag());
    EXPECT_EQ(File.ID3v2Tag()->title(), "Titre");
    const auto Pictures = File.ID3v2Tag()->frameListMap()["APIC"];
    ASSERT_EQ(Pictures.size(), 1u);
    const auto* Apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(Pictures.front());
    ASSERT_NE(Apic, nullptr);
    EXPECT_EQ(Apic->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    EXPECT_EQ(Apic->mimeType(), "image/png");
    EXPECT_EQ(Apic->description().to8Bit(true), "Pochette été");
    const TagLib::ByteVector Data = Apic->picture();
    EXPECT_EQ(Bytes(Data.begin(), Data.end()), Picture) << Size;
  }
}

// Without tags, and with chunks that carry none, the MP3 is today's, byte for byte.
TEST_F(TagRun, NoTagsInNoTagOut) {
  const Bytes Plain = Untagged();
  ASSERT_GT(Plain.size(), 3u);
  EXPECT_NE(std::string(Plain.begin(), Plain.begin() + 3), "ID3");
  EXPECT_EQ(Convert(Wav()
                        .chunkBeforeData("LIST", Latin("adtlnote"))
                        .chunkBeforeData("LIST", Info({}))
                        .chunkAfterData("id3 ", Id3({}))
                        .build()),
            Plain);
}

// The tag goes in front after the information frame is filled, so players still find the
// exact length and the encoder delay.
TEST_F(TagRun, TheTaggedMp3KeepsItsLengthAndGaplessPlayback) {
  writeFile(Folder.file("plain.mp3"), Untagged());
  const Bytes Tagged = Convert(Wav().chunkAfterData("id3 ", Id3({{"TIT2", "x"}}, Cover)).build());
  writeFile(Folder.file("tagged.mp3"), Tagged);
  const std::size_t Frames = Sound().size() / 2;
  EXPECT_EQ(decodeMp3(Folder.file("plain.mp3")).sampleFrames(), Frames);
  EXPECT_EQ(decodeMp3(Folder.file("tagged.mp3")).sampleFrames(), Frames);
  const ProbeResult Plain = ffprobe(Folder.file("plain.mp3"));
  const ProbeResult WithTag = ffprobe(Folder.file("tagged.mp3"));
  EXPECT_EQ(WithTag.exitCode, 0) << WithTag.errors;
  EXPECT_FALSE(WithTag.durationEstimated) << WithTag.errors;
  EXPECT_GT(Plain.durationSeconds, 0.9);
  EXPECT_DOUBLE_EQ(WithTag.durationSeconds, Plain.durationSeconds);
}

// A damaged or hostile tag costs nothing but itself: the run succeeds, the audio is today's
// and what is sound in the other chunks still arrives.
struct HostileCase {
  const char* Name;
  std::function<Bytes()> Source;
  Fields Expected;
};

void PrintTo(const HostileCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Hostile : public TagRun, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, TheSoundIsKept) {
  Bytes Mp3;
  ASSERT_NO_THROW(Mp3 = Convert(GetParam().Source()));
  if (GetParam().Expected.empty()) {
    EXPECT_EQ(Mp3, Untagged());
  } else {
    ExpectTagThenUntagged(Mp3);
    EXPECT_EQ(ReadBack(Mp3), GetParam().Expected);
  }
}

const Bytes Title = Info({{"INAM", Latin("Sound")}});

Bytes WithSize(Bytes B, std::size_t At, std::uint32_t Size) {
  for (int I = 0; I < 4; ++I)
    B[At + I] = static_cast<std::uint8_t>(Size >> (8 * I));
  return B;
}

INSTANTIATE_TEST_SUITE_P(
    Tags, Hostile,
    ::testing::Values(
        HostileCase{
            "Id3ClaimsMoreThanItsChunk",
            [] {
              Bytes Tag = Id3({{"TIT2", "Too big"}});
              Tag[6] = Tag[7] = Tag[8] = Tag[9] = 0x7F; // 256 MiB
              return Wav().chunkBeforeData("LIST", Title).chunkAfterData("id3 ", Tag).build();
            },
            {{"TIT2", "Sound"}}},
        HostileCase{"Id3ChunkPastTheLimit",
                    [] {
                      return Wav()
                          .chunkBeforeData("LIST", Title)
                          .chunkAfterData("id3 ",
                                          Id3({{"TIT2", "Big cover"}}, Pattern(TagChunkLimit + 1)))
                          .build();
                    },
                    {{"TIT2", "Sound"}}},
        HostileCase{"Id3OfGarbageFrames",
                    [] {
                      Bytes Tag = Id3({{"TIT2", "x"}});
                      const Bytes Junk = Pattern(Tag.size() - 10);
                      std::copy(Junk.begin(), Junk.end(), Tag.begin() + 10);
                      return Wav().chunkAfterData("id3 ", Tag).build();
                    },
                    {}},
        HostileCase{"InfoOfAMillionEntries",
                    [] {
                      Bytes List = Latin("INFO");
                      for (int I = 0; I < 1000000; ++I) {
                        putTag(List, "I" + std::to_string(100 + I % 900));
                        putLe(List, 0, 4);
                      }
                      return Wav()
                          .chunkBeforeData("LIST", List)
                          .chunkAfterData("id3 ", Id3({{"TALB", "Kept"}}))
                          .build();
                    },
                    {{"TALB", "Kept"}}},
        HostileCase{"InfoEntryPastItsChunk",
                    [] {
                      Bytes List = Info({{"INAM", Latin("Sound")}, {"IART", Latin("Lost")}});
                      return Wav().chunkBeforeData("LIST", WithSize(List, 22, 0xFFFFFFF0)).build();
                    },
                    {{"TIT2", "Sound"}}},
        HostileCase{"ChunkPastTheEndOfTheFile",
                    [] {
                      Bytes W = Wav().chunkAfterData("LIST", Title).build();
                      return WithSize(W, W.size() - Title.size() - 4, 0x7FFFFFFF);
                    },
                    {}},
        HostileCase{"BextShorterThanItsDescription",
                    [] { return Wav().chunkAfterData("bext", Bext("Court", 9)).build(); },
                    {{"COMM", "Court"}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The tag ReadTags makes of a WAV file, read as the run reads it.
class TagRead : public TagRun {
protected:
  Bytes TagOf(const Bytes& Wav) {
    writeFile(Folder.file("t.wav"), Wav);
    TFileStream In(Folder.file("t.wav"), TFileStream::TMode::OpenRead);
    const TWavLayout Layout = ReadWavLayout(In, In.FileName());
    In.Seek(Layout.DataStart);
    const Bytes Got = ReadTags(In, Layout);
    // Positioned reads only: the run reads on from where it stood.
    std::uint8_t Next = 0;
    EXPECT_EQ(In.Read(&Next, 1), 1u);
    EXPECT_EQ(Next, Wav[Layout.DataStart]);
    if (!Got.empty()) {
      // The size field is true, the tag within its limit.
      EXPECT_LE(Got.size(), TagChunkLimit);
      EXPECT_EQ(std::string(Got.begin(), Got.begin() + 3), "ID3");
      std::size_t Size = 10;
      for (int I = 6; I < 10; ++I)
        Size += static_cast<std::size_t>(Got[I] & 0x7F) << (7 * (9 - I));
      EXPECT_EQ(Size, Got.size());
    }
    return Got;
  }
  Fields FieldsOf(const Bytes& Wav) { return ReadBack(TagOf(Wav)); }
};

Bytes Flooded(Bytes Wav, std::size_t Chunks, const Bytes& Last) {
  Wav.reserve(Wav.size() + 8 * Chunks + Last.size());
  for (std::size_t I = 0; I < Chunks; ++I) {
    putTag(Wav, "JUNK");
    putLe(Wav, 0, 4);
  }
  Wav.insert(Wav.end(), Last.begin(), Last.end());
  const std::size_t Riff = Wav.size() - 8;
  for (int I = 0; I < 4; ++I)
    Wav[4 + I] = static_cast<std::uint8_t>(Riff >> (8 * I));
  return Wav;
}

Bytes Chunk(const std::string& Id, const Bytes& Payload) {
  Bytes Out;
  putTag(Out, Id);
  putLe(Out, Payload.size(), 4);
  Out.insert(Out.end(), Payload.begin(), Payload.end());
  if (Payload.size() % 2) Out.push_back(0);
  return Out;
}

// 4 million empty chunks after the sound: the walk stops after a bounded number of them, so
// a tag chunk behind them is not found, and the one in front still is.
TEST_F(TagRead, AChunkFloodEndsTheWalk) {
  const Bytes Flood = Flooded(Wav().chunkBeforeData("id3 ", Id3({{"TIT2", "Front"}})).build(),
                              4000000, Chunk("LIST", Info({{"IART", Latin("Behind")}})));
  EXPECT_EQ(FieldsOf(Flood), (Fields{{"TIT2", "Front"}}));
  // A few chunks are no flood.
  EXPECT_EQ(
      FieldsOf(Flooded(Wav().build(), 1000, Chunk("LIST", Info({{"IART", Latin("Behind")}})))),
      (Fields{{"TPE1", "Behind"}}));
  // And the run converts the flooded file with its tag.
  const Bytes Mp3 = Convert(Flood);
  ExpectTagThenUntagged(Mp3);
}

// The depth of chapters in chapters that TagLib reads back from the tag.
int Depth(const TagLib::ID3v2::FrameList& Frames) {
  int Deepest = 0;
  for (const auto* F : Frames)
    if (const auto* Chapter = dynamic_cast<const TagLib::ID3v2::ChapterFrame*>(F))
      Deepest = std::max(Deepest, 1 + Depth(Chapter->embeddedFrameList()));
  return Deepest;
}

TEST_F(TagRead, ChaptersNestedDeepAreCut) {
  // 20 000 chapters each holding the next, the last a title; sizes worked out from inside.
  constexpr int Levels = 20000;
  const Bytes Inner = TextFrame("TIT2", "Deep");
  const Bytes Fields = Join({Latin("c"), Bytes(17, 0)}); // element ID, its NUL, four times
  Bytes Frames;
  for (int L = 0; L < Levels; ++L) {
    const std::size_t Size = (Levels - L) * (Fields.size() + 10) - 10 + Inner.size();
    Frames.insert(Frames.end(), {'C', 'H', 'A', 'P'});
    PutBig(Frames, static_cast<std::uint32_t>(Size), false);
    Frames.insert(Frames.end(), {0, 0});
    Frames.insert(Frames.end(), Fields.begin(), Fields.end());
  }
  Frames.insert(Frames.end(), Inner.begin(), Inner.end());
  Frames = Join({TextFrame("TPE1", "Kept"), Frames});
  const Bytes Got = TagOf(Wav().chunkAfterData("id3 ", Tag(Frames)).build());
  writeFile(Folder.file("deep.mp3"), Got);
  TagLib::MPEG::File File(Folder.file("deep.mp3").c_str(), false);
  ASSERT_TRUE(File.hasID3v2Tag());
  EXPECT_EQ(File.ID3v2Tag()->artist(), "Kept");
  const int Kept = Depth(File.ID3v2Tag()->frameList());
  EXPECT_LT(Kept, Id3NestingLimit);
  // Chapters within the limit stay, with what they hold.
  const Bytes Shallow = Frame("CHAP", Join({Fields, Frame("CHAP", Join({Fields, Inner}))}));
  writeFile(Folder.file("shallow.mp3"), TagOf(Wav().chunkAfterData("id3 ", Tag(Shallow)).build()));
  TagLib::MPEG::File Two(Folder.file("shallow.mp3").c_str(), false);
  ASSERT_TRUE(Two.hasID3v2Tag());
  EXPECT_EQ(Depth(Two.ID3v2Tag()->frameList()), 2);
}

// Compressed frames are inflated only into the size they declare, and only when it is small
// enough; what does not inflate to exactly that size is left out.
TEST_F(TagRead, CompressedFramesAreBounded) {
  const Bytes Bomb = DeflatedZeros(300u << 20);
  Bytes Title{0};
  const std::string Text = "Compressed title";
  Title.insert(Title.end(), Text.begin(), Text.end());
  const Bytes Artist = TextFrame("TPE1", "Kept");
  const struct {
    const char* Name;
    Bytes Tagged;
    Fields Expected;
  } Cases[] = {
      {"declared small", Tag(Join({Artist, CompressedFrame("PRIV", Bomb, 1000)})), {}},
      {"declared as it is", Tag(Join({Artist, CompressedFrame("PRIV", Bomb, 300u << 20)})), {}},
      {"declared at the limit",
       Tag(Join({Artist, CompressedFrame("PRIV", Bomb, Id3CleanLimit)})),
       {}},
      {"declared larger than it is",
       Tag(Join({Artist, CompressedFrame("TIT2", Deflated(Title),
                                         static_cast<std::uint32_t>(Title.size() + 1))})),
       {}},
      {"not deflate",
       Tag(Join(
           {Artist, CompressedFrame("TIT2", Title, static_cast<std::uint32_t>(Title.size()))})),
       {}},
      {"sound",
       Tag(Join({Artist, CompressedFrame("TIT2", Deflated(Title),
                                         static_cast<std::uint32_t>(Title.size()))})),
       {{"TIT2", Text}}},
      // Version 2.4 declares the inflated size only with the data length flag.
      {"2.4 without its size",
       Tag(Join({Frame("TPE1", Join({Bytes{0}, Latin("Kept")}), 4),
                 Frame("TIT2", Deflated(Title), 4, 0x0008)}),
           4),
       {}},
  };
  for (const auto& C : Cases) {
    Fields Expected = C.Expected;
    Expected["TPE1"] = "Kept";
    EXPECT_EQ(FieldsOf(Wav().chunkAfterData("id3 ", C.Tagged).build()), Expected) << C.Name;
  }
  // The whole file through the run: the bomb costs nothing but itself.
  ExpectTagThenUntagged(
      Convert(Wav()
                  .chunkAfterData("id3 ", Tag(Join({TextFrame("TPE1", "Kept"),
                                                    CompressedFrame("APIC", Bomb, 300u << 20)})))
                  .build()));
}

// Bytes that TagLib would load into its enums unchecked: the frame goes, the rest stays.
TEST_F(TagRead, FramesWithInvalidEnumBytesAreLeftOut) {
  const Bytes Png = Pattern(64);
  const auto Picture = [&Png](std::uint8_t Encoding, std::uint8_t Type) {
    return Frame("APIC", Join({Bytes{Encoding}, Latin("image/png"), Bytes{0, Type}, Latin("d"),
                               Bytes{0}, Png}));
  };
  const auto Lyrics = [](std::uint8_t Format, std::uint8_t Type) {
    return Frame("SYLT", Join({Bytes{0}, Latin("fra"), Bytes{Format, Type}, Latin("la"),
                               Bytes{0, 0, 0, 0, 1}}));
  };
  const auto Volume = [](std::uint8_t Channel) {
    return Frame("RVA2", Join({Latin("id"), Bytes{0, 1, 0x10, 0x00, 8, 0x7F}, Bytes{Channel},
                               Bytes{0x10, 0x00, 0}}));
  };
  const struct {
    const char* Name;
    Bytes Bad, Good;
    const char* Id;
  } Cases[] = {
      {"text encoding", TextFrame("TIT2", "x", 4), TextFrame("TIT2", "x", 1), "TIT2"},
      {"text encoding 0xFF", TextFrame("TIT2", "x", 0xFF), TextFrame("TIT2", "x", 0), "TIT2"},
      {"comment encoding", Frame("COMM", Join({Bytes{9}, Latin("fra"), Bytes{0}, Latin("c")})),
       Frame("COMM", Join({Bytes{0}, Latin("fra"), Bytes{0}, Latin("c")})), "COMM"},
      {"picture type", Picture(0, 0x15), Picture(0, 0x14), "APIC"},
      {"picture encoding", Picture(5, 3), Picture(0, 3), "APIC"},
      {"lyrics timestamp format", Lyrics(3, 1), Lyrics(2, 1), "SYLT"},
      {"lyrics content type", Lyrics(2, 9), Lyrics(2, 8), "SYLT"},
      {"event timestamp format", Frame("ETCO", Bytes{3, 1, 0, 0, 0, 5}),
       Frame("ETCO", Bytes{2, 1, 0, 0, 0, 5}), "ETCO"},
      {"volume channel", Volume(9), Volume(8), "RVA2"},
  };
  for (const auto& C : Cases) {
    // The clean tag as TagLib reads it: a 2.3 tag that TagLib renders drops RVA2.
    const auto Ids = [this](const Bytes& Frame) {
      std::vector<std::string> Out;
      const Bytes In = Tag(Join({TextFrame("TPE1", "Kept"), Frame}));
      writeFile(Folder.file("enum.mp3"), CleanId3v2(In.data(), In.size()));
      TagLib::MPEG::File File(Folder.file("enum.mp3").c_str(), false);
      if (File.hasID3v2Tag())
        for (const auto* F : File.ID3v2Tag()->frameList())
          Out.emplace_back(F->frameID().data(), 4);
      return Out;
    };
    EXPECT_EQ(Ids(C.Bad), std::vector<std::string>{"TPE1"}) << C.Name;
    EXPECT_EQ(Ids(C.Good), (std::vector<std::string>{"TPE1", C.Id})) << C.Name;
  }
}

TEST_F(TagRead, EncryptedFramesAreLeftOut) {
  const Bytes Frames = Join({TextFrame("TPE1", "Kept"),
                             Frame("TIT2", Join({Bytes{0x80}, Latin("\x00secret")}), 3, 0x0040)});
  EXPECT_EQ(FieldsOf(Wav().chunkAfterData("id3 ", Tag(Frames)).build()),
            (Fields{{"TPE1", "Kept"}}));
}

// Texts cost TagLib far more than their bytes: they share a budget that pictures do not take
// from.
TEST_F(TagRead, TextFramesShareABudget) {
  const Bytes Picture = Pattern(2u << 20);
  Bytes Frames = Frame("APIC", Join({Bytes{0}, Latin("image/png"), Bytes{0, 3, 0}, Picture}));
  for (int I = 0; I < 2000; ++I) {
    const Bytes Text =
        Frame("TXXX", Join({Bytes{0}, Latin("n" + std::to_string(I)), Bytes{0}, Bytes(1000, 'v')}));
    Frames.insert(Frames.end(), Text.begin(), Text.end());
  }
  writeFile(Folder.file("texts.mp3"), TagOf(Wav().chunkAfterData("id3 ", Tag(Frames)).build()));
  TagLib::MPEG::File File(Folder.file("texts.mp3").c_str(), false);
  ASSERT_TRUE(File.hasID3v2Tag());
  const auto Map = File.ID3v2Tag()->frameListMap();
  ASSERT_EQ(Map["APIC"].size(), 1u);
  const auto Kept = Map["TXXX"].size();
  // Each holds 1004 to 1007 bytes.
  EXPECT_GE(Kept, Id3TextLimit / 1008);
  EXPECT_LE(Kept, Id3TextLimit / 1004);
}

// The IDs of a clean tag's frames, in order, as the walk wrote them.
std::vector<std::string> CleanIds(const Bytes& Tagged) {
  const Bytes Clean = CleanId3v2(Tagged.data(), Tagged.size());
  std::vector<std::string> Ids;
  if (Clean.size() < 10) return Ids;
  const bool V4 = Clean[3] == 4;
  for (std::size_t P = 10; Clean.size() - P >= 10;) {
    std::size_t Size = 0;
    for (int I = 4; I < 8; ++I)
      Size = Size << (V4 ? 7 : 8) | Clean[P + I];
    Ids.emplace_back(Clean.begin() + static_cast<long>(P),
                     Clean.begin() + static_cast<long>(P + 4));
    P += 10 + Size;
  }
  return Ids;
}

Bytes Repeated(const std::string& Value, std::size_t Count) {
  Bytes Out;
  for (std::size_t I = 0; I < Count; ++I) {
    Out.insert(Out.end(), Value.begin(), Value.end());
    Out.push_back(0);
  }
  return Out;
}

// Only frames of the kinds the walk bounds reach TagLib; each frame that TagLib reads as text
// has its encoding checked against the tag's version and counts against the text budget.
TEST(Id3Clean, OnlyBoundedFramesPass) {
  const Bytes Kept = Frame("TPE1", Join({Bytes{0}, Latin("Kept")}));
  const auto Ids = [&Kept](const Bytes& Frames, int Version = 3) {
    auto Got = CleanIds(Tag(Join({Kept, Frames}), Version));
    EXPECT_FALSE(Got.empty());
    if (!Got.empty()) Got.erase(Got.begin());
    return Got;
  };
  using Names = std::vector<std::string>;
  const Bytes Big(Id3TextLimit, 'a');
  // The frames TagLib parses as text, whatever their name says.
  for (const char* Id : {"GRP1", "MVNM", "MVIN", "WFED", "IPLS", "TIPL", "TMCL", "TXXX", "TIT2"}) {
    SCOPED_TRACE(Id);
    const auto Text = [Id](std::uint8_t Encoding, const Bytes& Value, int Version = 3) {
      return Frame(Id, Join({Bytes{Encoding}, Value}), Version);
    };
    EXPECT_EQ(Ids(Text(0, Latin("x"))), Names{Id});
    EXPECT_EQ(Ids(Text(1, {0xFF, 0xFE, 'x', 0})), Names{Id});
    // Taggers write UTF-8 and UTF-16BE into 2.3 tags too; TagLib reads them in any version.
    EXPECT_EQ(Ids(Text(2, {0, 'x'})), Names{Id});
    EXPECT_EQ(Ids(Text(3, Latin("x"))), Names{Id});
    for (std::uint8_t Bad : {4, 111})
      EXPECT_EQ(Ids(Text(Bad, Latin("x"))), Names{}) << int{Bad};
    if (std::string(Id) != "IPLS") {
      EXPECT_EQ(Ids(Text(3, Latin("x"), 4), 4), Names{Id});
      EXPECT_EQ(Ids(Text(4, Latin("x"), 4), 4), Names{});
    }
    // Over the text budget alone, and together with a frame before it.
    EXPECT_EQ(Ids(Text(0, Big)), Names{});
    const Bytes Half(Id3TextLimit / 2, 'a');
    EXPECT_EQ(Ids(Join({Text(0, Half), Text(0, Half)})), Names{Id});
  }
  // Frames with encoded texts that TagLib copies as they are must be valid in version 2.3.
  const Bytes Terms = Join({Latin("fra"), Latin("Conditions")});
  EXPECT_EQ(Ids(Frame("USER", Join({Bytes{1}, Terms}))), Names{"USER"});
  EXPECT_EQ(Ids(Frame("USER", Join({Bytes{3}, Terms}))), Names{});
  EXPECT_EQ(Ids(Frame("USER", Join({Bytes{3}, Terms}), 4), 4), Names{});
  EXPECT_EQ(Ids(Frame("USER", Join({Bytes{5}, Terms}))), Names{});
  // Comments, lyrics and links share the same checks.
  for (const char* Id : {"COMM", "USLT", "WXXX", "OWNE"}) {
    EXPECT_EQ(Ids(Frame(Id, Join({Bytes{0}, Latin("fra"), Bytes{0}, Latin("c")}))), Names{Id});
    EXPECT_EQ(Ids(Frame(Id, Join({Bytes{7}, Latin("fra"), Bytes{0}, Latin("c")}))), Names{});
  }
  EXPECT_EQ(Ids(Frame("WCOM", Big)), Names{});
  // Frames no kind here covers never reach TagLib; plain bytes TagLib copies do.
  for (const char* Id : {"XSOP", "ZZZZ", "COMR", "LINK", "AENC", "ENCR", "SIGN"})
    EXPECT_EQ(Ids(Frame(Id, Latin("\x01anything"))), Names{}) << Id;
  EXPECT_EQ(Ids(Join({Frame("MCDI", Pattern(804)), Frame("PCNT", Bytes{0, 0, 0, 9})})),
            (Names{"MCDI", "PCNT"}));
}

// Lists are bounded in entries: involved people, which TagLib writes in time that grows with
// the square of their count, far less than other lists.
TEST(Id3Clean, ListsAreBoundedInEntries) {
  using Names = std::vector<std::string>;
  const auto Ids = [](const Bytes& Frames, int Version = 3) {
    return CleanIds(
        Tag(Join({Frame("TPE1", Join({Bytes{0}, Latin("Kept")}), Version), Frames}), Version));
  };
  for (const char* Id : {"IPLS", "TIPL", "TMCL"}) {
    SCOPED_TRACE(Id);
    const Bytes Full = Frame(Id, Join({Bytes{0}, Repeated("r", Id3PeopleLimit)}));
    const Bytes Over = Frame(Id, Join({Bytes{0}, Repeated("r", Id3PeopleLimit + 2)}));
    EXPECT_EQ(Ids(Full), (Names{"TPE1", Id}));
    EXPECT_EQ(Ids(Over), (Names{"TPE1"}));
    // The limit holds for all such frames together; empty values are no entries.
    const Bytes Half = Frame(Id, Join({Bytes{0}, Repeated("r", Id3PeopleLimit / 2)}));
    EXPECT_EQ(Ids(Join({Half, Half, Half})), (Names{"TPE1", Id, Id}));
    EXPECT_EQ(Ids(Frame(Id, Join({Bytes{0}, Repeated("", 10 * Id3PeopleLimit), Latin("r")}))),
              (Names{"TPE1", Id}));
  }
  // In UTF-16, a value ends at two zero bytes.
  Bytes Wide{1};
  for (std::size_t I = 0; I < Id3PeopleLimit + 2; ++I)
    Wide.insert(Wide.end(), {0xFF, 0xFE, 'r', 0, 0, 0});
  EXPECT_EQ(Ids(Frame("TIPL", Wide)), (Names{"TPE1"}));
  Wide.resize(1 + 6 * Id3PeopleLimit);
  EXPECT_EQ(Ids(Frame("TIPL", Wide)), (Names{"TPE1", "TIPL"}));
  // Other lists: text values, over all the frames.
  const Bytes Values = Frame("TXXX", Join({Bytes{0}, Repeated("v", Id3EntryLimit / 2)}));
  EXPECT_EQ(Ids(Join({Values, Values})), (Names{"TPE1", "TXXX"}));
  EXPECT_EQ(Ids(Frame("TCOM", Join({Bytes{0}, Repeated("v", Id3EntryLimit)}))), (Names{"TPE1"}));
}

// Inflated bytes count against one budget, inflations that fail included: frames that inflate
// to less than they declare take it up even though they are left out.
TEST(Id3Clean, InflationHasABudget) {
  const std::size_t Large = 6u << 20;
  const Bytes Short = CompressedFrame("PRIV", DeflatedZeros(Large - 1), Large);
  const Bytes Whole = CompressedFrame("PRIV", DeflatedZeros(Large), Large);
  Bytes Title{0};
  const std::string Text = "Compressed";
  Title.insert(Title.end(), Text.begin(), Text.end());
  const Bytes Small =
      CompressedFrame("TIT2", Deflated(Title), static_cast<std::uint32_t>(Title.size()));
  using Names = std::vector<std::string>;
  EXPECT_EQ(CleanIds(Tag(Join({Whole, Whole, Small}))), (Names{"PRIV", "PRIV", "TIT2"}));
  // Two failures take 12 MiB of the 16: a third large frame no longer fits, a small one does.
  EXPECT_EQ(CleanIds(Tag(Join({Short, Short, Whole, Small}))), (Names{"TIT2"}));
}

TEST(Id3Clean, FramesHaveABudget) {
  Bytes Frames;
  for (std::size_t I = 0; I < Id3FrameLimit + 5; ++I) {
    const Bytes Count = Frame("PCNT", Bytes{0, 0, 0, static_cast<std::uint8_t>(I)});
    Frames.insert(Frames.end(), Count.begin(), Count.end());
  }
  EXPECT_EQ(CleanIds(Tag(Frames)).size(), Id3FrameLimit);
  // Binary frames small enough for TagLib to copy share a budget; larger ones go past it.
  const Bytes Small = Frame("PRIV", Join({Latin("owner"), Bytes{0}, Pattern(60000 - 6)}));
  const Bytes Large = Frame("PRIV", Join({Latin("owner"), Bytes{0}, Pattern(Id3LargeFrame)}));
  Bytes Many;
  for (std::size_t I = 0; I < Id3SmallBinaryLimit / 60000 + 3; ++I)
    Many.insert(Many.end(), Small.begin(), Small.end());
  Many.insert(Many.end(), Large.begin(), Large.end());
  const auto Ids = CleanIds(Tag(Many));
  EXPECT_EQ(Ids.size(), Id3SmallBinaryLimit / 60000 + 1);
}

// Unsynchronisation puts a 0 after every FF that a sync could be taken for; it is undone
// before anything is read, whole-tag in version 2.3, per frame in 2.4.
Bytes Unsynchronised(const Bytes& In) {
  Bytes Out;
  for (std::size_t I = 0; I < In.size(); ++I) {
    Out.push_back(In[I]);
    if (In[I] == 0xFF && (I + 1 == In.size() || In[I + 1] >= 0xE0 || In[I + 1] == 0))
      Out.push_back(0);
  }
  return Out;
}

TEST_F(TagRead, UnsynchronisedTagsReadRight) {
  Bytes Picture = Pattern(5000);
  for (std::size_t I = 0; I + 1 < Picture.size(); I += 97) {
    Picture[I] = 0xFF;
    Picture[I + 1] = static_cast<std::uint8_t>(I % 2 ? 0xE5 : 0x00);
  }
  const Bytes Apic =
      Join({Bytes{0}, Latin("image/png"), Bytes{0, 3}, Latin("\xFF"), Bytes{0}, Picture});
  const Bytes V3 = Join({TextFrame("TIT2", "Synchronised"), Frame("APIC", Apic)});
  Bytes Whole = Tag(Unsynchronised(V3), 3, 0x80);
  const Bytes V4 = Join({Frame("TIT2", Join({Bytes{0}, Latin("Synchronised")}), 4),
                         Frame("APIC", Unsynchronised(Apic), 4, 0x0002)});
  for (const Bytes& Tagged : {Whole, Tag(V4, 4)}) {
    const Bytes Got = TagOf(Wav().chunkAfterData("id3 ", Tagged).build());
    writeFile(Folder.file("unsync.mp3"), Got);
    TagLib::MPEG::File File(Folder.file("unsync.mp3").c_str(), false);
    ASSERT_TRUE(File.hasID3v2Tag());
    EXPECT_EQ(File.ID3v2Tag()->title(), "Synchronised");
    const auto Pictures = File.ID3v2Tag()->frameListMap()["APIC"];
    ASSERT_EQ(Pictures.size(), 1u);
    const auto* Apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(Pictures.front());
    ASSERT_NE(Apic, nullptr);
    const TagLib::ByteVector Data = Apic->picture();
    EXPECT_EQ(Bytes(Data.begin(), Data.end()), Picture);
  }
}

// A version 2.2 frame: three-letter name, three-byte size, no flags.
Bytes Frame22(const std::string& Id, const Bytes& Body) {
  Bytes Out(Id.begin(), Id.end());
  for (int I = 2; I >= 0; --I)
    Out.push_back(static_cast<std::uint8_t>(Body.size() >> (8 * I)));
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// Version 2.2 tags, as older taggers and iTunes wrote them, read as the 2.3 tags they stand
// for: texts, a comment, a picture with its image format made a MIME type, an unsynchronised
// one; a frame with a bad encoding byte and one 2.3 has no name for are left out, and a tag
// flagged compressed, which 2.2 never defined, is left out whole.
TEST_F(TagRead, Version22TagsReadAsTheir23Form) {
  const Bytes Picture = Pattern(3000);
  const Bytes Frames = Join(
      {Frame22("TT2", Join({Bytes{0}, Latin("Titre \xE9t\xE9")})),
       Frame22("TP1", Join({Bytes{1, 0xFF, 0xFE, 'A', 0, 'b', 0}})),
       Frame22("COM", Join({Bytes{0}, Latin("fra"), Bytes{0}, Latin("Note")})),
       Frame22("TAL", Join({Bytes{7}, Latin("Bad encoding")})), Frame22("XYZ", Latin("unknown")),
       Frame22("PIC",
               Join({Bytes{0}, Latin("JPG"), Bytes{3}, Latin("Cover"), Bytes{0}, Picture}))});
  for (const std::uint8_t Flags : {0x00, 0x80}) {
    SCOPED_TRACE(int{Flags});
    const Bytes Tagged = Tag(Flags ? Unsynchronised(Frames) : Frames, 2, Flags);
    const Bytes Got = TagOf(Wav().chunkAfterData("id3 ", Tagged).build());
    writeFile(Folder.file("v22.mp3"), Got);
    TagLib::MPEG::File File(Folder.file("v22.mp3").c_str(), false);
    ASSERT_TRUE(File.hasID3v2Tag());
    const TagLib::ID3v2::Tag& Tag = *File.ID3v2Tag();
    EXPECT_EQ(Tag.title().to8Bit(true), "Titre \u00e9t\u00e9");
    EXPECT_EQ(Tag.artist().to8Bit(true), "Ab");
    EXPECT_EQ(Tag.comment().to8Bit(true), "Note");
    EXPECT_TRUE(Tag.album().isEmpty());
    EXPECT_EQ(Tag.frameList().size(), 4u);
    const auto Pictures = Tag.frameListMap()["APIC"];
    ASSERT_EQ(Pictures.size(), 1u);
    const auto* Apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(Pictures.front());
    ASSERT_NE(Apic, nullptr);
    EXPECT_EQ(Apic->mimeType().to8Bit(true), "image/jpeg");
    EXPECT_EQ(Apic->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    EXPECT_EQ(Apic->description().to8Bit(true), "Cover");
    const TagLib::ByteVector Data = Apic->picture();
    EXPECT_EQ(Bytes(Data.begin(), Data.end()), Picture);
  }
  EXPECT_TRUE(TagOf(Wav().chunkAfterData("id3 ", Tag(Frames, 2, 0x40)).build()).empty());
}

// A list of countless fields, and one of 1 MiB: each kept or left out as a whole, the tag
// within its limit.
TEST_F(TagRead, HostileInfoListsStayBounded) {
  Bytes Many = Latin("INFO");
  for (int I = 0; I < 100000; ++I) {
    const int N = I % (26 * 26 * 26);
    putTag(Many,
           std::string{'X', static_cast<char>('A' + N / 676), static_cast<char>('A' + N / 26 % 26),
                       static_cast<char>('A' + N % 26)});
    putLe(Many, 2, 4);
    Many.insert(Many.end(), {'v', 0});
  }
  const Fields Got = FieldsOf(Wav().chunkBeforeData("LIST", Many).build());
  EXPECT_EQ(Got.size(), Id3FrameLimit);
  EXPECT_EQ(Got.at("TXXX:XAAA"), "v");
  const std::string Long(1u << 20, 'a');
  EXPECT_EQ(FieldsOf(Wav().chunkBeforeData("LIST", Info({{"INAM", Latin(Long)}})).build()),
            (Fields{{"TIT2", Long}}));
}

// A date goes to the date frames where version 2.3 holds all of it; otherwise it is kept whole
// under its own name, with the year it holds.
TEST_F(TagRead, InfoDatesAsWritten) {
  const struct {
    const char* Date;
    Fields Expected;
  } Cases[] = {
      {"1905", {{"TDRC", "1905"}}},
      {"1987-05-04", {{"TDRC", "1987-05-04"}, {"TDAT", ""}}},
      {"1987-05-04T14:30", {{"TDRC", "1987-05-04T14:30"}, {"TDAT", ""}, {"TIME", ""}}},
      {"1987-05-04T14:30:05",
       {{"TXXX:ICRD", "1987-05-04T14:30:05"},
        {"TDRC", "1987-05-04T14:30"},
        {"TDAT", ""},
        {"TIME", ""}}},
      {"03/05/2001", {{"TXXX:ICRD", "03/05/2001"}, {"TDRC", "2001"}}},
      {"Summer 1999", {{"TXXX:ICRD", "Summer 1999"}, {"TDRC", "1999"}}},
      {"1999/2000", {{"TXXX:ICRD", "1999/2000"}, {"TDRC", "1999"}}},
      {"2001-05", {{"TXXX:ICRD", "2001-05"}, {"TDRC", "2001"}}},
      {"2001-13-04", {{"TXXX:ICRD", "2001-13-04"}, {"TDRC", "2001"}}},
      {"Summer", {{"TXXX:ICRD", "Summer"}}},
      {"12345", {{"TXXX:ICRD", "12345"}}},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(FieldsOf(Wav().chunkBeforeData("LIST", Info({{"ICRD", Latin(C.Date)}})).build()),
              C.Expected)
        << C.Date;
  // The ID3v2 chunk's date wins; the INFO text is still kept whole.
  EXPECT_EQ(FieldsOf(Wav()
                         .chunkBeforeData("LIST", Info({{"ICRD", Latin("Summer 1999")}}))
                         .chunkAfterData("id3 ", Id3({{"TDRC", "2003"}}))
                         .build()),
            (Fields{{"TDRC", "2003"}, {"TXXX:ICRD", "Summer 1999"}}));
}

// An INFO list that gives a field twice, or a file with two INFO lists: each field reaches the
// MP3 once, from the first list and the first entry of its ID that is not blank, whatever
// frame it becomes.
TEST_F(TagRead, InfoFieldsGivenTwiceMakeOneFrameEach) {
  using Entries = std::vector<std::pair<std::string, Bytes>>;
  using Frames = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* Name;
    Entries Before; // the INFO list in front of the sound
    Entries After;  // a second one behind it; none when empty
    Frames Expected;
  } Cases[] = {
      {"two titles and two artists",
       {{"INAM", Latin("Premier")},
        {"IART", Latin("Satie")},
        {"INAM", Latin("Second")},
        {"IART", Latin("Ravel")}},
       {},
       {{"TIT2", "Premier"}, {"TPE1", "Satie"}}},
      {"a blank title before a filled one",
       {{"INAM", Latin("   ")}, {"INAM", Latin("Rempli")}, {"INAM", Latin("Trop tard")}},
       {},
       {{"TIT2", "Rempli"}}},
      {"two comments, two unknown fields",
       {{"ICMT", Latin("Un")}, {"IXYZ", Latin("x")}, {"ICMT", Latin("Deux")}, {"IXYZ", Latin("y")}},
       {},
       {{"COMM", "Un"}, {"TXXX:IXYZ", "x"}}},
      {"two track numbers under each ID",
       {{"IPRT", Latin("7")}, {"ITRK", Latin("3")}, {"ITRK", Latin("4")}, {"IPRT", Latin("8")}},
       {},
       {{"TXXX:IPRT", "7"}, {"TRCK", "3"}}},
      {"two dates, the first no date of ID3",
       {{"ICRD", Latin("Summer 1999")}, {"ICRD", Latin("2003")}},
       {},
       {{"TXXX:ICRD", "Summer 1999"}, {"TDRC", "1999"}}},
      {"two lists",
       {{"INAM", Latin("Devant")}},
       {{"INAM", Latin("Derri\xE8re")}, {"IART", Latin("Ravel")}},
       {{"TIT2", "Devant"}}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    WavBuilder W = Wav();
    W.chunkBeforeData("LIST", Info(C.Before));
    if (!C.After.empty()) W.chunkAfterData("LIST", Info(C.After));
    writeFile(Folder.file("back.mp3"), TagOf(W.build()));
    TagLib::MPEG::File File(Folder.file("back.mp3").c_str(), false);
    ASSERT_TRUE(File.hasID3v2Tag());
    Frames Got;
    for (const auto* Frame : File.ID3v2Tag()->frameList()) {
      const TagLib::ByteVector Id = Frame->frameID();
      if (const auto* User = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(Frame))
        Got.emplace_back("TXXX:" + User->description().to8Bit(true),
                         User->fieldList().back().to8Bit(true));
      else
        Got.emplace_back(std::string(Id.data(), Id.size()), Frame->toString().to8Bit(true));
    }
    // In any order, but a frame given twice shows twice.
    std::sort(Got.begin(), Got.end());
    Frames Expected = C.Expected;
    std::sort(Expected.begin(), Expected.end());
    EXPECT_EQ(Got, Expected);
  }
}

// The software that made the WAV file did not make the MP3.
TEST_F(TagRead, NoSoftwareFrameFromTheWav) {
  EXPECT_EQ(FieldsOf(Wav()
                         .chunkBeforeData("LIST", Info({{"ISFT", Latin("Lavf59.27.100")}}))
                         .chunkAfterData("id3 ", Id3({{"TSSE", "Lavf59.27.100"}, {"TIT2", "T"}}))
                         .build()),
            (Fields{{"TIT2", "T"}, {"TXXX:ISFT", "Lavf59.27.100"}}));
}

TEST(InfoText, Utf8WhenValidElseWindows1252) {
  const struct {
    std::string In, Out;
  } Cases[] = {
      {"plain", "plain"},
      {"Pr\xC3\xA9lude", "Prélude"},
      {"Pr\xE9lude", "Prélude"},
      {"\x80\x81\x9F\xFF", "€\xC2\x81Ÿÿ"},
      {"cut\0after"s, "cut"},
      {"\xC0\xAF", "À¯"},             // overlong "/" is not UTF-8
      {"\xED\xA0\x80", "í\xC2\xA0€"}, // nor is a surrogate
      {"\xE2\x82", "â‚"},             // nor a sequence cut short
  };
  for (const auto& C : Cases)
    EXPECT_EQ(InfoText(C.In.data(), C.In.size()), C.Out) << C.In;
}

} // namespace
