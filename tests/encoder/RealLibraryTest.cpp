// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion run through the real encoder library, judged by real decoders.
#include "LameCoder.h"

#include "FaithfulMp3.h"
#include "Mp3Decode.h"
#include "Similarity.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>

namespace {

using namespace testsupport;
using namespace wavgen;
namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::uint32_t Rate = 44100;
constexpr std::size_t Frames = 3 * Rate;

class RealLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    // What the main window sets before every run, at its 128 kbit/s choice.
    ApplyStereoVbrPreset(Coder, 128, NORMAL_QUALITY);
  }

  void Convert(const Bytes& Wav) {
    writeFile(Dir + "/in.wav", Wav);
    TStringList In;
    In.Add(Dir + "/in.wav");
    Coder.SetInputFiles(&In);
    Coder.Process();
  }

  const TempDir Folder;
  const std::string Dir = Folder.path().string();
  TLameCoder Coder{nullptr};
};

Bytes Text(const std::string& S) {
  return Bytes(S.begin(), S.end());
}

Bytes Noise(std::size_t N) {
  std::mt19937 Random(7);
  Bytes B(N);
  for (auto& Byte : B)
    Byte = static_cast<std::uint8_t>(Random());
  return B;
}

struct FaithfulCase {
  const char* Name;
  TLameMode Mode;
  std::function<WavBuilder(const std::vector<std::int16_t>& Samples)> Build;
};

void PrintTo(const FaithfulCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Faithful : public RealLibrary, public ::testing::WithParamInterface<FaithfulCase> {};

TEST_P(Faithful, TheMp3DecodesToTheInput) {
  const FaithfulCase& C = GetParam();
  const int Channels = C.Mode == MONO ? 1 : 2;
  // Sweeps have no period, so the lag search has one answer.
  const auto Source = Channels == 1 ? sweep(200, 4000, 0.5, Rate, Frames)
                                    : stereoSweep(200, 4000, 0.5, Rate, Frames);
  Coder.SetMode(C.Mode);
  ASSERT_NO_THROW(Convert(C.Build(Source).build()));

  const std::string Mp3 = Dir + "/in.mp3";
  ExpectFaithfulMp3(Mp3, Source, Channels, long{Rate});

  const auto Headers = frameHeaders(readFile(Mp3));
  ASSERT_FALSE(Headers.empty());
  for (const FrameHeader& H : Headers) {
    ASSERT_TRUE(H.crc && H.original && !H.copyright);
    ASSERT_EQ(H.mode, int(C.Mode));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Faithful,
    ::testing::Values(
        FaithfulCase{"CanonicalStereo", STEREO,
                     [](const auto& S) { return WavBuilder().samples(S); }},
        // A trailing chunk of noise taken as sound would add many frames and wreck the match.
        FaithfulCase{"ChunksAroundTheData", STEREO,
                     [](const auto& S) {
                       return WavBuilder()
                           .chunkBeforeData("LIST", Text("INFOISFT\x05\0\0\0test\0"s))
                           .samples(S)
                           .chunkAfterData("junk", Noise(200000));
                     }},
        FaithfulCase{
            "Extensible", STEREO,
            [](const auto& S) { return WavBuilder().format(extensibleFormat()).samples(S); }},
        FaithfulCase{"MonoUnderMono", MONO,
                     [](const auto& S) { return WavBuilder().format(monoFormat()).samples(S); }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

WavFormat With(std::function<void(WavFormat&)> Change) {
  WavFormat F;
  Change(F);
  return F;
}

// A WAV in another shape than the stream's, written by sox or ffmpeg: converted, and the MP3
// follows the same source brought to 44.1 kHz 16-bit by sox, an independent resampler.
struct ShapeCase {
  const char* Name;
  TLameMode Mode;
  std::uint32_t SourceRate;
  std::string Make;  // writes {src} from a generated {tmp}.wav of the same rate and channels
  int Channels;      // of the source
  std::string Remix; // sox's remix to the stream's channels, with the program's gains
  // Writes {ref} from {src} or {tmp} where sox cannot read {src} as the program should.
  std::string Reference = "";
};

void PrintTo(const ShapeCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Shapes : public RealLibrary, public ::testing::WithParamInterface<ShapeCase> {
protected:
  static void Run(const std::string& Command) {
    ASSERT_EQ(std::system((Command + " 2>/dev/null").c_str()), 0) << Command;
  }
  static std::string Replace(std::string S, const std::string& From, const std::string& To) {
    for (std::size_t At; (At = S.find(From)) != std::string::npos;)
      S.replace(At, From.size(), To);
    return S;
  }
};

TEST_P(Shapes, ConvertToTheSoundOfTheSource) {
  const ShapeCase& C = GetParam();
  constexpr double Seconds = 2;
  // One sweep per channel, each its own, kept below the source's Nyquist frequency.
  std::string Sweeps;
  const int Top = int(std::min(4000.0, 0.4 * C.SourceRate));
  for (int Ch = 0; Ch < C.Channels; ++Ch)
    Sweeps += " sine " + std::to_string(200 + 50 * Ch) + "-" + std::to_string(Top - 100 * Ch);
  const std::string Tmp = Dir + "/tmp.wav", Src = Dir + "/in.wav";
  Run("sox -n -r " + std::to_string(C.SourceRate) + " -c " + std::to_string(C.Channels) +
      " -b 24 " + Tmp + " synth " + std::to_string(Seconds) + Sweeps + " gain -6");
  Run(Replace(Replace(C.Make, "{tmp}", Tmp), "{src}", Src));
  const std::string Ref = Dir + "/ref.raw";
  const std::string MakeReference =
      C.Reference.empty()
          ? "sox {src} -t raw -e signed -b 16 {ref} remix " + C.Remix + " rate -v 44100"
          : C.Reference;
  Run(Replace(Replace(Replace(MakeReference, "{tmp}", Tmp), "{src}", Src), "{ref}", Ref));

  Coder.SetMode(C.Mode);
  TStringList In;
  In.Add(Src);
  Coder.SetInputFiles(&In);
  ASSERT_NO_THROW(Coder.Process());

  const DecodedMp3 Decoded = decodeMp3(Dir + "/in.mp3");
  const int Channels = C.Mode == MONO ? 1 : 2;
  ASSERT_EQ(Decoded.channels, Channels);
  EXPECT_EQ(Decoded.rate, long{Rate});
  EXPECT_NEAR(double(Decoded.sampleFrames()), Seconds * Rate, 1152);

  const Bytes Raw = readFile(Ref);
  std::vector<std::int16_t> Reference(Raw.size() / 2);
  std::memcpy(Reference.data(), Raw.data(), Reference.size() * 2);
  const Similarity S = compareAudio(Reference, Decoded.samples, Channels, 1200);
  EXPECT_EQ(S.lag, 0);
  EXPECT_GT(S.correlation, 0.98);
  EXPECT_GT(S.snrDb, 10.0);
}

// sox's remix gains for 5.1: fronts at 1, centre and surrounds at -3 dB; these sweeps mix
// past full scale, so the mix is brought to peak at -1 dBFS. sox's remix clips, so its gains
// are halved, which the normalisation takes back.
const std::string FiveOneRemix = "1v0.5,3v0.3536,5v0.3536 2v0.5,3v0.3536,6v0.3536 gain -n -1";
const std::string SoxTo = "sox {tmp} ";

INSTANTIATE_TEST_SUITE_P(
    Sources, Shapes,
    ::testing::Values(
        ShapeCase{"Pcm8", STEREO, 44100, SoxTo + "-b 8 -e unsigned {src}", 2, "1 2"},
        ShapeCase{"MonoUnderStereo", STEREO, 44100, SoxTo + "-b 16 {src}", 1, "1 1"},
        ShapeCase{"StereoUnderMono", MONO, 44100, SoxTo + "-b 16 {src}", 2, "1v0.5,2v0.5"},
        ShapeCase{"Pcm24At48k", STEREO, 48000, SoxTo + "-b 24 {src}", 2, "1 2"},
        ShapeCase{"Pcm32At96k", STEREO, 96000, SoxTo + "-b 32 {src}", 2, "1 2"},
        ShapeCase{"Float32", STEREO, 44100, SoxTo + "-e floating-point -b 32 {src}", 2, "1 2"},
        ShapeCase{"Float64MonoAt22k", STEREO, 22050, SoxTo + "-e floating-point -b 64 {src}", 1,
                  "1 1"},
        ShapeCase{"MuLawAt8k", STEREO, 8000, SoxTo + "-e u-law {src}", 1, "1 1"},
        ShapeCase{"ALawAt8k", STEREO, 8000, SoxTo + "-e a-law {src}", 1, "1 1"},
        ShapeCase{"ImaAdpcmAt22k", STEREO, 22050, SoxTo + "-e ima-adpcm {src}", 2, "1 2"},
        ShapeCase{"MsAdpcmAt11k", STEREO, 11025, SoxTo + "-e ms-adpcm {src}", 1, "1 1"},
        ShapeCase{"Gsm", STEREO, 8000, SoxTo + "-e gsm-full-rate {src}", 1, "1 1"},
        ShapeCase{"SixChannelsExtensible", STEREO, 48000, SoxTo + "-b 24 {src}", 6, FiveOneRemix},
        ShapeCase{"SixChannelsUnderMono", MONO, 44100, SoxTo + "-b 16 {src}", 6,
                  "1v0.25,2v0.25,3v0.3536,5v0.1768,6v0.1768 gain -n -1"},
        ShapeCase{"Rf64", STEREO, 48000,
                  "ffmpeg -v error -i {tmp} -c:a pcm_s24le -rf64 always {src}", 2, "1 2"},
        // Only ds64 knows where the sound ends: a chunk of 100 000 bytes follows it.
        ShapeCase{
            "Rf64WithAChunkAfterTheData", STEREO, 48000,
            "ffmpeg -v error -i {tmp} -c:a pcm_s24le -rf64 always {src} && "
            "(printf 'junk\\240\\206\\001\\000'; head -c 100000 /dev/zero | tr '\\0' U) >> {src}",
            2, "1 2", "sox {tmp} -t raw -e signed -b 16 {ref} rate -v 44100"},
        ShapeCase{"Rifx16BitStereo", STEREO, 44100, SoxTo + "-b 16 -B {src}", 2, "1 2"},
        // Its frame count is known only once the whole stream is decoded; the fact chunk
        // counts the encoder's delay too. sox does not read it: ffmpeg's decoder does.
        ShapeCase{"VbrMp3InsideWav", STEREO, 44100,
                  "ffmpeg -v error -i {tmp} -c:a libmp3lame -q:a 2 -f wav {src}", 2, "1 2",
                  "ffmpeg -v error -i {src} -f s16le {ref}"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Damage to an MPEG stream inside a WAV: its decoder gives up well before the end of the data
// and the run fails rather than write a shorter MP3; damage to the last frames costs only them.
struct DamageCase {
  const char* Name;
  long FromEnd; // where the noise starts, in bytes before the end of the data; -1: the middle
  std::size_t Bytes;
  std::string Outcome; // the run's error, "" when it converts
};

void PrintTo(const DamageCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class DamagedMpeg : public RealLibrary, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedMpeg, IsAReadErrorUnlessOnlyItsEndIsLost) {
  const DamageCase& C = GetParam();
  const std::string Tmp = Dir + "/tmp.wav", Src = Dir + "/in.wav";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + Tmp +
                         " synth 2 sine 200-4000 sine 4000-200 gain -6 2>/dev/null && "
                         "ffmpeg -v error -i " +
                         Tmp + " -c:a libmp3lame -q:a 2 -f wav " + Src)
                            .c_str()),
            0);
  Bytes Wav = readFile(Src);
  const std::string Tag = "data";
  const auto Data = std::search(Wav.begin(), Wav.end(), Tag.begin(), Tag.end()) - Wav.begin() + 8;
  const long Size = long(Wav.size()) - Data;
  const long From = Data + (C.FromEnd < 0 ? Size / 2 : Size - C.FromEnd);
  const Bytes Damage = Noise(C.Bytes);
  std::copy(Damage.begin(), Damage.end(), Wav.begin() + From);
  std::string Outcome;
  try {
    Convert(Wav);
  } catch (const ELameError& E) {
    Outcome = E.Message();
  }
  EXPECT_EQ(Outcome, C.Outcome);
}

INSTANTIATE_TEST_SUITE_P(Streams, DamagedMpeg,
                         ::testing::Values(DamageCase{"InTheMiddle", -1, 20000, "Read Error"},
                                           DamageCase{"TheLastFrames", 3000, 3000, ""}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// MPEG streams inside a WAV made of two runs of frames, each coded by the lame program on its
// own (no information frame), one after the other. Frames that change rate or channel count
// would otherwise be read in the first frames' format: the sound at the wrong speed.
struct Part {
  int Channels;
  std::uint32_t Rate;
};

struct FormatChangeCase {
  const char* Name;
  Part First, Second;
  std::string Problem; // "" when it converts
};

void PrintTo(const FormatChangeCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class MpegFormatChange : public RealLibrary,
                         public ::testing::WithParamInterface<FormatChangeCase> {
protected:
  // One second of sweep, coded by lame in P's format.
  Bytes LameFrames(const Part& P, const std::string& Name) {
    const std::string Wav = Dir + "/" + Name + ".wav", Mp3 = Dir + "/" + Name + ".mp3";
    WavFormat F;
    F.channels = static_cast<std::uint16_t>(P.Channels);
    F.sampleRate = P.Rate;
    WavBuilder()
        .format(F)
        .samples(P.Channels == 1 ? sweep(200, 4000, 0.5, P.Rate, P.Rate)
                                 : stereoSweep(200, 4000, 0.5, P.Rate, P.Rate))
        .writeTo(Wav);
    const std::string Command = "lame --quiet -t -b 128 -m " +
                                std::string(P.Channels == 1 ? "m" : "s") + " " + Wav + " " + Mp3;
    if (std::system(Command.c_str()) != 0) throw std::runtime_error(Command);
    return readFile(Mp3);
  }
};

TEST_P(MpegFormatChange, IsRefusedWhereItChangesAndOnlyThere) {
  const FormatChangeCase& C = GetParam();
  Bytes Frames = LameFrames(C.First, "first");
  const Bytes Second = LameFrames(C.Second, "second");
  Frames.insert(Frames.end(), Second.begin(), Second.end());
  WavFormat F;
  F.formatTag = 0x55;
  F.channels = static_cast<std::uint16_t>(C.First.Channels);
  F.sampleRate = C.First.Rate;
  F.bitsPerSample = 0;
  F.blockAlign = 1;
  std::string Outcome;
  try {
    Convert(WavBuilder().format(F).data(Frames).build());
  } catch (const ELameError& E) {
    Outcome = E.Message();
  }
  if (!C.Problem.empty()) {
    EXPECT_EQ(Outcome, "Unsupported WAV format in \"" + Dir + "/in.wav\": " + C.Problem);
    return;
  }
  ASSERT_EQ(Outcome, "");
  // Two seconds, give or take the encoder delay and padding of each run and of the MP3.
  EXPECT_NEAR(double(decodeMp3(Dir + "/in.mp3").sampleFrames()), 2.0 * Rate, 0.1 * Rate);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MpegFormatChange,
    ::testing::Values(
        FormatChangeCase{"MonoThenStereo",
                         {1, 44100},
                         {2, 44100},
                         "MPEG Layer III stream that changes format (44100 Hz mono, then "
                         "44100 Hz stereo)"},
        FormatChangeCase{"StereoThenMono",
                         {2, 44100},
                         {1, 44100},
                         "MPEG Layer III stream that changes format (44100 Hz stereo, then "
                         "44100 Hz mono)"},
        FormatChangeCase{"RateChange",
                         {2, 48000},
                         {2, 44100},
                         "MPEG Layer III stream that changes format (48000 Hz stereo, then "
                         "44100 Hz stereo)"},
        FormatChangeCase{"OneFormatThroughout", {1, 44100}, {1, 44100}, ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// What nothing here decodes, or no sound at all: refused before an output exists.
TEST_F(RealLibrary, AnUndecodableWavIsRefusedAndNoOutputIsCreated) {
  for (const auto& [Wav, Message] :
       {std::pair{WavBuilder()
                      .format(With([](WavFormat& F) { F.formatTag = 0x2000; }))
                      .data(Noise(4 * Rate))
                      .build(),
                  "Dolby AC-3 inside WAV (format code 0x2000)"s},
        std::pair{WavBuilder().omitData().build(), "missing data chunk"s}}) {
    try {
      Convert(Wav);
      ADD_FAILURE() << "converted";
    } catch (const ELameError& E) {
      EXPECT_EQ(
          E.Message().rfind("Unsupported WAV format in \"" + Dir + "/in.wav\": " + Message, 0), 0u)
          << E.Message();
    }
    EXPECT_FALSE(fs::exists(Dir + "/in.mp3"));
  }
}

} // namespace
