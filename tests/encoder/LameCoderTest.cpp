// SPDX-License-Identifier: GPL-3.0-or-later
// The component's settings, lists, version and the configuration record it sends.
#include "LameCoder.h"
#include "LameDouble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Runs a TLameCoder against the recording double instead of a real encoder. The fixture resets the
// double and fills in its version bytes before it builds the coder, so the coder finds them
// whenever it asks. A test then sets answers through D, drives the coder, and checks its getters
// or what the double recorded. Two parameterised suites reuse the fixture, one for output file
// names and one for the bytes of the configuration record.
class LameCoderTest : public ::testing::Test {
protected:
  void SetUp() override {
    D = &lamedouble::Reset();
    // In order: DLL major, DLL minor, major, minor, so this is DLL 3.1 and version 3.100.
    D->Version[0] = 3;
    D->Version[1] = 1;
    D->Version[2] = 3;
    D->Version[3] = 100;
    Coder = std::make_unique<TLameCoder>(nullptr);
  }

  lamedouble::TDouble* D = nullptr;
  std::unique_ptr<TLameCoder> Coder;
};

// Takes a snapshot, so that a whole list can be compared in one expectation.
std::vector<std::string> Lines(const TStrings* S) {
  std::vector<std::string> Out;
  for (int I = 0; I < S->Count(); ++I)
    Out.push_back(S->Get(I));
  return Out;
}

// Works on the list itself and does not go through the coder's SetInputFiles or SetOutputFiles.
void SetLines(TStrings* S, const std::vector<std::string>& Lines) {
  S->Clear();
  for (const auto& L : Lines)
    S->Add(L);
}

TEST_F(LameCoderTest, StartsWithItsDefaultsAndTheLibraryVersion) {
  EXPECT_EQ(Coder->SampleRate(), 44100u);
  EXPECT_EQ(Coder->Bitrate(), 128u);
  EXPECT_EQ(Coder->MaxBitrate(), 320u);
  EXPECT_EQ(Coder->Quality(), NORMAL_QUALITY);
  EXPECT_EQ(Coder->Mode(), STEREO);
  EXPECT_EQ(Coder->CRC(), LongTrue);
  EXPECT_EQ(Coder->Private(), 0);
  EXPECT_EQ(Coder->Copyright(), 0);
  EXPECT_EQ(Coder->Original(), 0);
  EXPECT_EQ(Coder->WriteVBRHeader(), 0);
  EXPECT_EQ(Coder->EnableVBR(), 0);
  EXPECT_EQ(Coder->VBRQuality(), 4);
  EXPECT_EQ(Coder->DefaultExt(), ".mp3");
  EXPECT_EQ(Coder->Mp3FileName(), "");
  EXPECT_EQ(Coder->InputFiles()->Count(), 0);
  EXPECT_EQ(Coder->OutputFiles()->Count(), 0);
  // One handler set by default is enough to make the whole expression true.
  EXPECT_FALSE(Coder->OnBeginProcess || Coder->OnBeginFile || Coder->OnEndFile ||
               Coder->OnEndProcess || Coder->OnProgress);
  const TLameVersion* V = Coder->LameVersion();
  EXPECT_EQ(V->DLLMajorVersion(), 3);
  EXPECT_EQ(V->DLLMinorVersion(), 1);
  EXPECT_EQ(V->MajorVersion(), 3);
  EXPECT_EQ(V->MinorVersion(), 100);
  // Building the coder and reading its settings may ask for the version once and must not open a
  // stream.
  EXPECT_EQ(D->Log, std::vector<std::string>{"version"});
}

TEST_F(LameCoderTest, IsDestroyedWithItsOwner) {
  auto Owner = std::make_unique<TComponent>(nullptr);
  // A raw pointer, because the owner deletes it; a unique_ptr here would delete it a second time.
  auto* Owned = new TLameCoder(Owner.get());
  EXPECT_EQ(Owner->ComponentCount(), 1u);
  // A coder going away closes the stream it holds: that shows it was destroyed.
  ASSERT_EQ(Owned->InitStream(), 0u);
  ASSERT_EQ(D->OpenStreams.size(), 1u);
  Owner.reset();
  EXPECT_TRUE(D->OpenStreams.empty());
}

// The coupling goes one way: SetEnableVBR writes both flags, SetWriteVBRHeader only its own.
TEST_F(LameCoderTest, EnableVBRAlsoSetsWriteVBRHeader) {
  Coder->SetEnableVBR(LongTrue);
  EXPECT_EQ(Coder->EnableVBR(), LongTrue);
  EXPECT_EQ(Coder->WriteVBRHeader(), LongTrue);
  Coder->SetWriteVBRHeader(0);
  EXPECT_EQ(Coder->EnableVBR(), LongTrue);
  EXPECT_EQ(Coder->WriteVBRHeader(), 0);
  // Raised again so that the 0 expected at the end can only come from SetEnableVBR.
  Coder->SetWriteVBRHeader(LongTrue);
  Coder->SetEnableVBR(0);
  EXPECT_EQ(Coder->WriteVBRHeader(), 0);
}

TEST_F(LameCoderTest, AssignCopiesTheTwelveSettingsAndNothingElse) {
  TLameCoder Source(nullptr);
  Source.SetSampleRate(22050);
  Source.SetMode(DUALCHANNEL);
  Source.SetBitrate(64);
  Source.SetMaxBitrate(160);
  Source.SetQuality(HIGH_QUALITY);
  Source.SetPrivate(1);
  Source.SetCRC(0);
  Source.SetCopyright(2);
  Source.SetOriginal(3);
  Source.SetEnableVBR(LongTrue);
  Source.SetWriteVBRHeader(0); // copied as stored, not derived from EnableVBR
  Source.SetVBRQuality(-7);
  Source.SetDefaultExt(".mp2");
  Source.SetMp3FileName("source.mp3");
  SetLines(Source.InputFiles(), {"s.wav"});
  SetLines(Source.OutputFiles(), {"s.mp3"});
  Source.OnProgress = [](TObject*, std::uint16_t) {};

  // The target's lists and file name differ from the source's, so a copy made by mistake is
  // visible.
  SetLines(Coder->InputFiles(), {"t.wav"});
  SetLines(Coder->OutputFiles(), {"t.mp3"});
  Coder->SetMp3FileName("target.mp3");
  Coder->Assign(&Source);

  EXPECT_EQ(Coder->SampleRate(), 22050u);
  EXPECT_EQ(Coder->Mode(), DUALCHANNEL);
  EXPECT_EQ(Coder->Bitrate(), 64u);
  EXPECT_EQ(Coder->MaxBitrate(), 160u);
  EXPECT_EQ(Coder->Quality(), HIGH_QUALITY);
  EXPECT_EQ(Coder->Private(), 1);
  EXPECT_EQ(Coder->CRC(), 0);
  EXPECT_EQ(Coder->Copyright(), 2);
  EXPECT_EQ(Coder->Original(), 3);
  EXPECT_EQ(Coder->EnableVBR(), LongTrue);
  EXPECT_EQ(Coder->WriteVBRHeader(), 0);
  EXPECT_EQ(Coder->VBRQuality(), -7);

  EXPECT_EQ(Coder->DefaultExt(), ".mp3");
  EXPECT_EQ(Coder->Mp3FileName(), "target.mp3");
  EXPECT_EQ(Lines(Coder->InputFiles()), std::vector<std::string>{"t.wav"});
  EXPECT_EQ(Lines(Coder->OutputFiles()), std::vector<std::string>{"t.mp3"});
  EXPECT_FALSE(Coder->OnProgress);
}

TEST_F(LameCoderTest, AssignFromAnythingElseIsAConversionError) {
  TStringList List;
  TLameVersion Version;
  for (const TPersistent* Source : std::vector<const TPersistent*>{&List, &Version, nullptr}) {
    EXPECT_THROW(Coder->Assign(Source), EConvertError);
    // A TLameVersion is a valid source for a version, so the coder takes its place in that round.
    // The version is thus offered a list, a coder and null.
    EXPECT_THROW(Coder->LameVersion()->Assign(Source == &Version ? Coder.get() : Source),
                 EConvertError);
  }
}

TEST_F(LameCoderTest, VersionAssignCopiesTheFourBytes) {
  // The fixture's coder was built under 3, 1, 3, 100. Four new and different values show both that
  // Other's bytes arrive and that none lands in another's place.
  D->Version = {9, 8, 7, 6};
  TLameVersion Other;
  Coder->LameVersion()->Assign(&Other);
  const TLameVersion* V = Coder->LameVersion();
  EXPECT_EQ(std::vector<int>(
                {V->DLLMajorVersion(), V->DLLMinorVersion(), V->MajorVersion(), V->MinorVersion()}),
            std::vector<int>({9, 8, 7, 6}));
}

// Inputs and Outputs pair up by position.
struct ExtensionCase {
  std::string DefaultExt;
  std::vector<std::string> Inputs;
  std::vector<std::string> Outputs;
};

class ExtensionRule : public LameCoderTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ExtensionRule, InputFilesWriterDerivesOutputFiles) {
  const ExtensionCase& C = GetParam();
  Coder->SetDefaultExt(C.DefaultExt);
  // Must be gone afterwards, even in the case with no inputs, where the derived list is empty.
  SetLines(Coder->OutputFiles(), {"stale.mp3"});
  TStringList Given;
  SetLines(&Given, C.Inputs);
  Coder->SetInputFiles(&Given);
  Given.Clear(); // the component keeps its own copy
  EXPECT_EQ(Lines(Coder->InputFiles()), C.Inputs);
  EXPECT_EQ(Lines(Coder->OutputFiles()), C.Outputs);
}

// The extension starts at the last dot of the file name, and DefaultExt replaces it exactly as
// given. A dot in a folder does not count: "/home/x.d/piste" only gains ".mp3". "a.b.WAV" loses
// just its last part, and ".wav" alone counts as an extension. An empty DefaultExt strips the old
// one, and "mp3" without a dot gives "pistemp3".
INSTANTIATE_TEST_SUITE_P(
    Names, ExtensionRule,
    ::testing::Values(ExtensionCase{".mp3",
                                    {"C:\\son\\piste.wav", "C:\\son.d\\piste", "a.b.WAV",
                                     "/home/x.d/piste", "C:piste", "/a/.wav"},
                                    {"C:\\son\\piste.mp3", "C:\\son.d\\piste.mp3", "a.b.mp3",
                                     "/home/x.d/piste.mp3", "C:piste.mp3", "/a/.mp3"}},
                      ExtensionCase{
                          "", {"C:\\son\\piste.wav", "piste"}, {"C:\\son\\piste", "piste"}},
                      ExtensionCase{"mp3", {"/son/piste.wav"}, {"/son/pistemp3"}},
                      ExtensionCase{".mp3", {}, {}}));

// Output names are never carried back to the inputs, and the setter accepts one output for two
// inputs.
TEST_F(LameCoderTest, OutputFilesWriterLeavesInputFiles) {
  SetLines(Coder->InputFiles(), {"a.wav", "b.wav"});
  TStringList Given;
  SetLines(&Given, {"x.mp3"});
  Coder->SetOutputFiles(&Given);
  EXPECT_EQ(Lines(Coder->InputFiles()), std::vector<std::string>({"a.wav", "b.wav"}));
  EXPECT_EQ(Lines(Coder->OutputFiles()), std::vector<std::string>{"x.mp3"});
}

// The 331 bytes as the library receives them.
std::vector<std::uint8_t> Record(const std::vector<std::int32_t>& Fields) {
  std::vector<std::uint8_t> Bytes;
  for (std::int32_t F : Fields)
    for (int I = 0; I < 4; ++I)
      Bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(F) >> (8 * I)));
  // The 19 fields of a case fill 76 bytes; the other 255 must arrive as zeros.
  Bytes.resize(LAME_CONFIG_SIZE, 0);
  return Bytes;
}

struct RecordCase {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores and must
  // be unique in the suite.
  const char* Name;
  std::function<void(TLameCoder&)> Settings;
  std::vector<std::int32_t> Fields;
};

class ConfigRecord : public LameCoderTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(ConfigRecord, InitStreamSendsTheSettingsAsStored) {
  GetParam().Settings(*Coder);
  ASSERT_EQ(Coder->InitStream(), 0u);
  // The library must get the coder's own record, not a temporary copy.
  EXPECT_EQ(D->LastConfigAddress, &Coder->Config());
  EXPECT_EQ(D->LastConfig, Record(GetParam().Fields));
  Coder->CloseStream();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ConfigRecord,
    ::testing::Values(
        RecordCase{"Fresh",
                   [](TLameCoder&) {},
                   {256, 1, 331, 44100, 0, 0, 128, 320, 0, 1, 0, 0, 0, -1, 0, 0, 0, 0, 4}},
        RecordCase{"MonoVoice",
                   [](TLameCoder& C) {
                     C.SetMode(MONO);
                     C.SetQuality(VOICE_QUALITY);
                   },
                   {256, 1, 331, 44100, 0, 3, 128, 320, 3, 1, 0, 0, 0, -1, 0, 0, 0, 0, 4}},
        RecordCase{"EverySetting",
                   [](TLameCoder& C) {
                     C.SetSampleRate(22050);
                     C.SetMode(JSTEREO);
                     C.SetBitrate(8);
                     C.SetMaxBitrate(999); // unchecked: the library judges
                     C.SetQuality(HIGH_QUALITY);
                     C.SetPrivate(5);
                     C.SetCRC(0);
                     C.SetCopyright(LongTrue);
                     C.SetOriginal(1);
                     C.SetEnableVBR(LongTrue);
                     // Has to follow SetEnableVBR, which would overwrite the 7 with its own value.
                     C.SetWriteVBRHeader(7);
                     C.SetVBRQuality(-3);
                   },
                   {256, 1, 331, 22050, 0, 1, 8, 999, 2, 1, 0, 0, 5, 0, -1, 1, 7, -1, -3}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LameCoderTest, FillingTheRecordLeavesTheReservedBytesAlone) {
  // Whatever sits behind byte 75 is not the settings' to write.
  TLameConfig Config{};
  // A pattern that differs from zero, so that clearing these bytes would show as well as writing
  // settings there.
  std::memset(Config.Reserved, 0xA5, sizeof Config.Reserved);
  FillConfig(Coder->Settings(), Config);
  EXPECT_EQ(Config.Size, LAME_CONFIG_SIZE);
  const auto* Bytes = reinterpret_cast<const std::uint8_t*>(&Config);
  EXPECT_EQ(std::vector<std::uint8_t>(Bytes + 76, Bytes + sizeof Config),
            std::vector<std::uint8_t>(sizeof Config - 76, 0xA5));
}

TEST_F(LameCoderTest, StreamStepsHoldTheMp3BufferOnlyWhileAStreamIsOpen) {
  // Neither number is the double's default (1152 and 64), so the getters can only have them from
  // this answer.
  D->Samples = 576;
  D->BufferSize = 7200;
  ASSERT_EQ(Coder->InitStream(), 0u);
  EXPECT_EQ(LastLameResult(), 0u);
  EXPECT_EQ(Coder->Samples(), 576u);
  EXPECT_EQ(Coder->Mp3BufferSize(), 7200u);
  EXPECT_NE(Coder->Mp3Buffer(), nullptr);

  std::vector<std::uint8_t> Flushed(D->FlushMp3.size());
  std::uint32_t Count = 0;
  // Flushing does not end the stream; it stays open until CloseStream.
  EXPECT_EQ(Coder->DeinitStream(Flushed.data(), &Count), 0u);
  EXPECT_EQ(Count, D->FlushMp3.size());
  EXPECT_EQ(Flushed, D->FlushMp3);
  EXPECT_EQ(Coder->CloseStream(), 0u);
  EXPECT_EQ(Coder->Mp3Buffer(), nullptr);
  EXPECT_TRUE(D->OpenStreams.empty());

  // A refused stream leaves no buffer, even after an open one that was not closed.
  ASSERT_EQ(Coder->InitStream(), 0u);
  // Set only now, so that the first stream opens and the coder still holds its buffer when the
  // second is refused.
  D->InitResult = 0x80000002u;
  EXPECT_EQ(Coder->InitStream(), 0x80000002u);
  EXPECT_EQ(LastLameResult(), 0x80000002u);
  EXPECT_EQ(Coder->Mp3Buffer(), nullptr);
}

} // namespace
