// The conversion run through the real encoder library, judged by real decoders.
#include "LameCoder.h"

#include "Ffprobe.h"
#include "Mp3Decode.h"
#include "Similarity.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

namespace {

using namespace testsupport;
namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr std::uint32_t Rate = 44100;
constexpr std::size_t Frames = 3 * Rate;
constexpr double FrameSeconds = 1152.0 / Rate;

class RealLibrary : public ::testing::Test {
protected:
  void SetUp() override {
    // What the main window sets before every run, at its 128 kbit/s choice.
    ApplyConversionSettings(Coder, 128, NORMAL_QUALITY);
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
  const DecodedMp3 Decoded = decodeMp3(Mp3);
  EXPECT_EQ(Decoded.rate, long{Rate});
  ASSERT_EQ(Decoded.channels, Channels);
  // The LAME tag carries delay and padding, so gapless decoding gives the length exactly.
  EXPECT_EQ(Decoded.sampleFrames(), Frames);
  const Similarity S = compareAudio(Source, Decoded.samples, Channels, 1200);
  EXPECT_EQ(S.lag, 0);
  EXPECT_GT(S.correlation, 0.98);
  EXPECT_GT(S.snrDb, 10.0);

  const ProbeResult Probe = ffprobe(Mp3);
  EXPECT_EQ(Probe.exitCode, 0) << Probe.errors;
  EXPECT_FALSE(Probe.durationEstimated) << Probe.errors;
  // ffprobe counts whole frames, encoder delay and padding included.
  EXPECT_NEAR(Probe.durationSeconds, double(Frames) / Rate, 2 * FrameSeconds);

  const Bytes File = readFile(Mp3);
  const InfoFrame Info = readInfoFrame(File);
  EXPECT_TRUE(Info.present && Info.lameTag) << Info.tag;
  const auto Headers = frameHeaders(File);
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

struct RefusedCase {
  const char* Name;
  WavFormat Format;
  bool OmitData;
  std::string Message;
};

void PrintTo(const RefusedCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Refused : public RealLibrary, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, NoOutputIsCreated) {
  const RefusedCase& C = GetParam();
  WavBuilder Wav;
  Wav.format(C.Format).data(Noise(4 * Rate));
  if (C.OmitData) Wav.omitData();
  try {
    Convert(Wav.build());
    ADD_FAILURE() << "converted";
  } catch (const ELameError& E) {
    EXPECT_EQ(E.Message(), "Unsupported WAV format: " + C.Message);
  }
  EXPECT_FALSE(fs::exists(Dir + "/in.mp3"));
}

WavFormat With(std::function<void(WavFormat&)> Change) {
  WavFormat F;
  Change(F);
  return F;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Refused,
    ::testing::Values(RefusedCase{"Rate48000", With([](WavFormat& F) { F.sampleRate = 48000; }),
                                  false, "48000 Hz, expected 44100 Hz"},
                      RefusedCase{"EightBit", With([](WavFormat& F) { F.bitsPerSample = 8; }),
                                  false, "8 bits per sample, expected 16"},
                      RefusedCase{"Float", With([](WavFormat& F) {
                                    F.formatTag = 3;
                                    F.bitsPerSample = 32;
                                  }),
                                  false, "format code 3, expected 16-bit integer PCM"},
                      RefusedCase{"MonoUnderStereo", monoFormat(), false, "1 channel, expected 2"},
                      RefusedCase{"NoDataChunk", WavFormat{}, true, "missing data chunk"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
