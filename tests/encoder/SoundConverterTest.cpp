// SPDX-License-Identifier: GPL-3.0-or-later
// The format conversion alone, without the encoder: WAV files decoded by libsndfile and
// brought to 44.1 kHz 16-bit, measured against what the sound should be.
#include "SoundConverter.h"
#include "Classes.h"
#include "LameError.h"
#include "SoundFile.h"
#include "TempDir.h"
#include "WavBuilder.h"
#include "WavHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>

#include <unistd.h>

namespace {

using namespace testsupport;
using namespace wavgen;

Bytes Slice(const Bytes& B, std::size_t From, std::size_t Count) {
  return Bytes(B.begin() + static_cast<long>(From), B.begin() + static_cast<long>(From + Count));
}

constexpr double Pi = std::numbers::pi;
constexpr std::uint32_t Out = 44100;

struct Tone {
  double Frequency;
  double Amplitude; // of full scale
};

// Interleaved integer PCM of the given width, one list of tones per channel.
Bytes TonesPcm(const std::vector<std::vector<Tone>>& Channels, std::uint32_t Rate, int Bits,
               double Seconds) {
  const auto Frames = static_cast<std::size_t>(Seconds * Rate);
  const double Full = std::ldexp(1.0, Bits - 1) - 1;
  Bytes B;
  for (std::size_t I = 0; I < Frames; ++I)
    for (const auto& Tones : Channels) {
      double V = 0;
      for (const Tone& T : Tones)
        V += T.Amplitude * std::sin(2 * Pi * T.Frequency * double(I) / Rate);
      putLe(B, static_cast<std::uint64_t>(std::llround(V * Full)), Bits / 8);
    }
  return B;
}

// Everything the converter gives for a file, interleaved.
struct Converted {
  std::vector<std::int16_t> Samples;
  unsigned Channels;
  std::vector<double> Channel(unsigned C) const {
    std::vector<double> V;
    for (std::size_t I = C; I < Samples.size(); I += Channels)
      V.push_back(Samples[I] / 32768.0);
    return V;
  }
};

Converted ConvertSound(TSoundSource& Sound, unsigned Channels, float* Gain = nullptr) {
  TSoundConverter Converter(Sound, Channels, Out);
  Converted C{{}, Channels};
  std::vector<std::int16_t> Chunk(1152 * Channels);
  while (const std::size_t N = Converter.Read(Chunk.data(), 1152))
    C.Samples.insert(C.Samples.end(), Chunk.begin(), Chunk.begin() + N * Channels);
  if (Gain) *Gain = Converter.MixGain();
  return C;
}

Converted Convert(const Bytes& Wav, unsigned Channels, float* Gain = nullptr) {
  const TempDir Dir;
  const std::string Path = (Dir.path() / "in.wav").string();
  writeFile(Path, Wav);
  TFileStream In(Path, TFileStream::TMode::OpenRead);
  TSoundFile Sound(In, ReadWavLayout(In, Path), Path);
  return ConvertSound(Sound, Channels, Gain);
}

// Amplitude of one frequency over a stretch of whole seconds, as a fraction of full scale.
double AmplitudeAt(const std::vector<double>& X, double Frequency, std::size_t From,
                   std::size_t Count) {
  double S = 0, C = 0;
  for (std::size_t I = From; I < From + Count; ++I) {
    S += X[I] * std::sin(2 * Pi * Frequency * double(I) / Out);
    C += X[I] * std::cos(2 * Pi * Frequency * double(I) / Out);
  }
  return 2 * std::hypot(S, C) / double(Count);
}

// Everything but the fundamental, over the fundamental, in dB: the sine is fitted (with DC)
// and removed, what is left is distortion and noise.
double ThdPlusNoiseDb(const std::vector<double>& X, double Frequency, std::size_t From,
                      std::size_t Count) {
  double Sum[3][3] = {}, Rhs[3] = {};
  for (std::size_t I = From; I < From + Count; ++I) {
    const double B[3] = {std::sin(2 * Pi * Frequency * double(I) / Out),
                         std::cos(2 * Pi * Frequency * double(I) / Out), 1};
    for (int R = 0; R < 3; ++R) {
      Rhs[R] += B[R] * X[I];
      for (int K = 0; K < 3; ++K)
        Sum[R][K] += B[R] * B[K];
    }
  }
  // Gauss-Jordan on the 3x3 normal equations.
  for (int P = 0; P < 3; ++P)
    for (int R = 0; R < 3; ++R) {
      if (R == P) continue;
      const double F = Sum[R][P] / Sum[P][P];
      for (int K = 0; K < 3; ++K)
        Sum[R][K] -= F * Sum[P][K];
      Rhs[R] -= F * Rhs[P];
    }
  const double A = Rhs[0] / Sum[0][0], Bc = Rhs[1] / Sum[1][1], Dc = Rhs[2] / Sum[2][2];
  double Signal = 0, Rest = 0;
  for (std::size_t I = From; I < From + Count; ++I) {
    const double Fit = A * std::sin(2 * Pi * Frequency * double(I) / Out) +
                       Bc * std::cos(2 * Pi * Frequency * double(I) / Out);
    Signal += Fit * Fit;
    Rest += (X[I] - Fit - Dc) * (X[I] - Fit - Dc);
  }
  return 10 * std::log10(Rest / Signal);
}

struct CleanCase {
  const char* Name;
  std::uint32_t Rate;
  int Bits;
  unsigned Channels = 2; // one: the same sound on both sides
};

void PrintTo(const CleanCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Resampling : public ::testing::TestWithParam<CleanCase> {};

TEST_P(Resampling, KeepsAFullScaleSineClean) {
  const CleanCase& C = GetParam();
  WavFormat F;
  F.sampleRate = C.Rate;
  F.bitsPerSample = static_cast<std::uint16_t>(C.Bits);
  F.channels = static_cast<std::uint16_t>(C.Channels);
  const std::vector<Tone> Sine = {{1000, 1.0}};
  const std::vector<std::vector<Tone>> Sines(C.Channels, Sine);
  const Converted Got =
      Convert(WavBuilder().format(F).data(TonesPcm(Sines, C.Rate, C.Bits, 3)).build(), 2);

  ASSERT_NEAR(double(Got.Samples.size() / 2), 3.0 * Out, 1);
  for (unsigned Ch = 0; Ch < 2; ++Ch) {
    const auto X = Got.Channel(Ch);
    // The middle second, clear of the filter's run-in and run-out.
    EXPECT_NEAR(AmplitudeAt(X, 1000, Out, Out), 1.0, 0.001);
    EXPECT_LE(ThdPlusNoiseDb(X, 1000, Out, Out), -85.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, Resampling,
                         ::testing::Values(CleanCase{"At48kHz16Bit", 48000, 16},
                                           CleanCase{"At96kHz24Bit", 96000, 24},
                                           CleanCase{"MonoAt48kHz24Bit", 48000, 24, 1}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Each source channel carries its own tone, so the level of each tone on each side shows
// where that channel went and at which gain.
struct MixCase {
  const char* Name;
  std::uint32_t Mask; // 0: not extensible, the usual order of the count
  std::vector<double> Frequencies;
  unsigned OutChannels;
  // Per output channel, per source channel; for more than two channels, before the gain that
  // the mix's peak calls for.
  std::vector<std::vector<double>> Gains;
  double Level = 0.5; // of each tone
};

// How loud the mix of these 16-bit tones gets with these gains: its loudest sample.
double MixPeak(const MixCase& C, std::uint32_t Rate, double Seconds) {
  const auto Frames = static_cast<std::size_t>(Seconds * Rate);
  double Peak = 0;
  for (std::size_t I = 0; I < Frames; ++I)
    for (const auto& Row : C.Gains) {
      double Sum = 0;
      for (std::size_t Ch = 0; Ch < C.Frequencies.size(); ++Ch)
        Sum += Row[Ch] *
               double(std::llround(
                   C.Level * std::sin(2 * Pi * C.Frequencies[Ch] * double(I) / Rate) * 32767)) /
               32768;
      Peak = std::max(Peak, std::fabs(Sum));
    }
  return Peak;
}

void PrintTo(const MixCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class Mixing : public ::testing::TestWithParam<MixCase> {};

TEST_P(Mixing, PutsEveryChannelWhereItBelongs) {
  const MixCase& C = GetParam();
  const double Level = C.Level;
  // A mix of more than two channels keeps its gains while it stays below full scale, and is
  // brought to peak at -1 dBFS when it would not.
  const double Peak = C.Frequencies.size() > 2 ? MixPeak(C, Out, 2) : 0;
  const double Gain = Peak < 1 ? 1 : std::pow(10, -1 / 20.0) / Peak;
  WavFormat F;
  F.channels = static_cast<std::uint16_t>(C.Frequencies.size());
  F.extensible = C.Mask != 0;
  F.channelMask = C.Mask;
  std::vector<std::vector<Tone>> Channels;
  for (double Hz : C.Frequencies)
    Channels.push_back({{Hz, Level}});
  const Converted Got =
      Convert(WavBuilder().format(F).data(TonesPcm(Channels, Out, 16, 2)).build(), C.OutChannels);

  for (unsigned O = 0; O < C.OutChannels; ++O) {
    const auto X = Got.Channel(O);
    for (std::size_t In = 0; In < C.Frequencies.size(); ++In) {
      const double Want = Level * Gain * C.Gains[O][In];
      const double Got = AmplitudeAt(X, C.Frequencies[In], Out / 2, Out);
      // Within 0.1 dB, or well below hearing next to the others where it should be absent.
      if (Want == 0)
        EXPECT_LT(Got, 1e-4) << "output " << O << ", source channel " << In;
      else
        EXPECT_NEAR(20 * std::log10(Got / Want), 0.0, 0.1)
            << "output " << O << ", source channel " << In;
    }
  }
}

constexpr double Minus3 = 0.70710678;
const std::vector<std::vector<double>> FivePointOneGains = {{1, 0, Minus3, 0, Minus3, 0},
                                                            {0, 1, Minus3, 0, 0, Minus3}};

INSTANTIATE_TEST_SUITE_P(
    Layouts, Mixing,
    ::testing::Values(
        // FL FR FC LFE BL BR: centre and backs at -3 dB, LFE dropped; at this level the sides
        // would pass full scale.
        MixCase{"FivePointOne", 0, {500, 700, 900, 60, 1100, 1300}, 2, FivePointOneGains},
        // Quiet enough that no side reaches full scale: the gains as they are.
        MixCase{"FivePointOneQuiet", 0, {500, 700, 900, 60, 1100, 1300}, 2, FivePointOneGains, 0.2},
        // The same channels said to be FL FR FC LFE SL SR by the mask mix the same way.
        MixCase{"FivePointOneSides", 0x60F, {500, 700, 900, 60, 1100, 1300}, 2, FivePointOneGains},
        // Three channels are FL FR FC unless the mask says otherwise: here the third is LFE.
        MixCase{"ThreeWithCentre", 0, {500, 700, 900}, 2, {{1, 0, Minus3}, {0, 1, Minus3}}},
        MixCase{"ThreeWithLfe", 0xB, {500, 700, 60}, 2, {{1, 0, 0}, {0, 1, 0}}},
        // Two channels into one are halved: they could never clip.
        MixCase{"StereoToMono", 0, {500, 700}, 1, {{0.5, 0.5}}},
        // The mean of the two sides.
        MixCase{"FivePointOneToMono",
                0,
                {500, 700, 900, 60, 1100, 1300},
                1,
                {{0.5, 0.5, Minus3, 0, 0.5 * Minus3, 0.5 * Minus3}}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Every channel at 0.9 of full scale and in step: the sides would sum to 2.17 times full
// scale. The mix is brought down to peak at -1 dBFS, give or take the dither's step, and no
// sample reaches full scale.
TEST(Mixing, AMixThatWouldClipPeaksAtMinusOneDbfs) {
  WavFormat F;
  F.channels = 6;
  const std::vector<Tone> Loud = {{440, 0.9}};
  float Gain = 0;
  const Converted Got = Convert(
      WavBuilder().format(F).data(TonesPcm(std::vector(6, Loud), Out, 16, 1)).build(), 2, &Gain);
  const double Sum = 0.9 * 32767 / 32768 * (1 + 2 * Minus3);
  EXPECT_NEAR(Gain, 0.89125094 / Sum, 1e-4);
  int Peak = 0;
  for (const std::int16_t V : Got.Samples)
    Peak = std::max(Peak, std::abs(int(V)));
  EXPECT_NEAR(Peak, 0.89125094 * 32768, 2);
}

// Other formats under a .wav name place their channels as their own headers say: Ogg has
// an order of its own (L C R, surrounds, LFE), FLAC the WAV's. Each source channel carries
// its own tone; each must land on its side at its gain, quiet enough that no gain is taken.
struct PlacementCase {
  const char* Name;
  std::string Encode; // ffmpeg's options for {src}, from a 5.1 WAV in WAV's order
  double ToleranceDb;
};

void PrintTo(const PlacementCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class ChannelPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(ChannelPlacement, PutsEveryChannelOnItsSide) {
  const PlacementCase& C = GetParam();
  const TempDir Dir;
  const std::string Wav = Dir.file("six.wav"), Src = Dir.file("in.wav");
  const double Hz[] = {500, 700, 900, 60, 1100, 1300};
  WavFormat F;
  F.channels = 6;
  std::vector<std::vector<Tone>> Tones;
  for (double H : Hz)
    Tones.push_back({{H, 0.2}});
  WavBuilder().format(F).data(TonesPcm(Tones, Out, 16, 2)).writeTo(Wav);
  const std::string Command =
      "ffmpeg -v error -i " + Wav + " " + C.Encode + " " + Src + " 2>/dev/null";
  ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
  TFileStream In(Src, TFileStream::TMode::OpenRead);
  const auto Sound = OpenSoundByContent(In, Src);
  ASSERT_EQ(Sound->Channels(), 6u);
  const Converted Got = ConvertSound(*Sound, 2);
  const double Gains[2][6] = {{1, 0, Minus3, 0, Minus3, 0}, {0, 1, Minus3, 0, 0, Minus3}};
  for (unsigned Side = 0; Side < 2; ++Side) {
    const auto X = Got.Channel(Side);
    for (std::size_t Ch = 0; Ch < 6; ++Ch) {
      const double Level = AmplitudeAt(X, Hz[Ch], Out / 2, Out / 2);
      if (Gains[Side][Ch] == 0)
        EXPECT_LT(Level, 0.2 * 0.01) << "side " << Side << ", channel " << Ch;
      else
        EXPECT_NEAR(20 * std::log10(Level / (0.2 * Gains[Side][Ch])), 0, C.ToleranceDb)
            << "side " << Side << ", channel " << Ch;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ChannelPlacement,
    ::testing::Values(PlacementCase{"Flac", "-c:a flac -f flac", 0.1},
                      PlacementCase{"OggVorbis", "-c:a libvorbis -q:a 8 -f ogg", 0.5},
                      PlacementCase{"OggOpus", "-c:a libopus -b:a 320k -f ogg", 0.5}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Sound past 4 GiB: the header libsndfile is shown becomes RF64 and counts every frame. The
// file is sparse: nothing is written but its ends.
TEST(LargeFiles, AnRf64FileOver4GiBCountsEveryFrame) {
  const TempDir Dir;
  const std::string Path = Dir.file("big.wav");
  constexpr std::uint64_t Frames = (std::uint64_t{1} << 32) / 6 + 1000; // 24-bit stereo
  constexpr std::uint64_t DataBytes = Frames * 6;
  WavFormat F;
  F.bitsPerSample = 24;
  Bytes B = Slice(WavBuilder().format(F).build(), 0, 36);
  std::copy_n("RF64\xff\xff\xff\xff", 8, B.begin());
  // ds64 goes first: RIFF size, data size, sample count, no table.
  Bytes Ds64 = {'d', 's', '6', '4', 28, 0, 0, 0};
  putLe(Ds64, DataBytes + 36 + 36, 8);
  putLe(Ds64, DataBytes, 8);
  putLe(Ds64, Frames, 8);
  putLe(Ds64, 0, 4);
  B.insert(B.begin() + 12, Ds64.begin(), Ds64.end());
  B.insert(B.end(), {'d', 'a', 't', 'a', 0xff, 0xff, 0xff, 0xff});
  writeFile(Path, B);
  std::filesystem::resize_file(Path, B.size() + DataBytes);

  TFileStream In(Path, TFileStream::TMode::OpenRead);
  const TWavLayout Layout = ReadWavLayout(In, Path);
  EXPECT_EQ(Layout.DataBytes, DataBytes);
  TSoundFile Sound(In, Layout, Path);
  EXPECT_EQ(Sound.Frames(), Frames);
  EXPECT_EQ(Sound.Channels(), 2u);
  float Start[2] = {1, 1};
  ASSERT_EQ(Sound.ReadFloat(Start, 1), 1u);
  EXPECT_EQ(Start[0], 0.0f);
}

// RIFX counts its sizes in 32 bits and has no ds64: a big-endian file whose sound reaches past
// 4 GiB is refused for that, not for a format libsndfile would find malformed. Sparse files:
// nothing is written but the header.
struct RifxCase {
  const char* Name;
  std::uint32_t DeclaredData;
  std::uint64_t FileBytes;
  std::uint64_t DataBytes; // what the layout holds when the file is taken; 0: refused
};

void PrintTo(const RifxCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class BigEndianPast4GiB : public ::testing::TestWithParam<RifxCase> {};

TEST_P(BigEndianPast4GiB, IsRefusedForItsSize) {
  const RifxCase& C = GetParam();
  const TempDir Dir;
  const std::string Path = Dir.file("big.wav");
  // 16-bit stereo PCM, every field big-endian.
  Bytes B;
  const auto Be = [&B](std::uint64_t V, int Bytes) {
    for (int I = Bytes - 1; I >= 0; --I)
      B.push_back(static_cast<std::uint8_t>(V >> (8 * I)));
  };
  putTag(B, "RIFX");
  Be(0xFFFFFFFF, 4);
  putTag(B, "WAVE");
  putTag(B, "fmt ");
  Be(16, 4);
  Be(1, 2);
  Be(2, 2);
  Be(44100, 4);
  Be(44100 * 4, 4);
  Be(4, 2);
  Be(16, 2);
  putTag(B, "data");
  Be(C.DeclaredData, 4);
  writeFile(Path, B);
  ASSERT_EQ(::truncate(Path.c_str(), static_cast<off_t>(C.FileBytes)), 0);

  TFileStream In(Path, TFileStream::TMode::OpenRead);
  if (C.DataBytes != 0) {
    EXPECT_EQ(ReadWavLayout(In, Path).DataBytes, C.DataBytes);
    return;
  }
  try {
    ReadWavLayout(In, Path);
    ADD_FAILURE() << "taken";
  } catch (const ELameError& E) {
    EXPECT_EQ(E.Message(), "Unsupported WAV format in \"" + Path +
                               "\": " + std::to_string(C.FileBytes - 44) +
                               " bytes of sound in a big-endian (RIFX) file (its sizes count at "
                               "most 4 GiB)");
  }
}

constexpr std::uint64_t GiB4 = std::uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    LargeFiles, BigEndianPast4GiB,
    ::testing::Values(RifxCase{"AllOnesToTheEnd", 0xFFFFFFFF, GiB4 + 4000, 0},
                      RifxCase{"ZeroToTheEnd", 0, GiB4 + 4000, 0},
                      // The sound fits 32 bits, the chunks before it push the file past.
                      RifxCase{"DeclaredUpTo4GiB", 0xFFFFFFFC, GiB4 + 40, 0},
                      RifxCase{"AllOnesJustUnder4GiB", 0xFFFFFFFF, GiB4 - 8, GiB4 - 52},
                      // What follows the sound is not read.
                      RifxCase{"SmallSoundInABigFile", 40000, GiB4 + 4000, 40000}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The dither is noise, but the same noise at every run: one input, one MP3.
TEST(Dither, IsTheSameAtEveryRun) {
  WavFormat F;
  F.sampleRate = 48000;
  F.bitsPerSample = 24;
  const Bytes Wav =
      WavBuilder().format(F).data(TonesPcm({{{440, 0.3}}, {{660, 0.3}}}, 48000, 24, 1)).build();
  const Converted First = Convert(Wav, 2);
  EXPECT_EQ(Convert(Wav, 2).Samples, First.Samples);
  // Not a copy of the first channel's noise on the other side, nor no noise at all.
  F.sampleRate = Out;
  const Bytes Silence = WavBuilder().format(F).data(Bytes(6 * Out, 0)).build();
  const Converted Quiet = Convert(Silence, 2);
  EXPECT_NE(Quiet.Channel(0), Quiet.Channel(1));
  EXPECT_NE(Quiet.Channel(0), std::vector<double>(Out, 0.0));
}

// A steady level between two 16-bit steps comes out, on average, at that level, with the
// error of TPDF dither one step wide each side: a variance of a quarter step squared whatever
// the level (no noise that comes and goes with the sound), never a step and a half off, and
// no likeness between neighbouring samples or between the two sides.
TEST(Dither, IsTriangularAtEveryLevelAndUnrelatedFromSampleToSample) {
  const double Levels[] = {0.0, 0.25, 0.5, 0.75, -100.5, 1000.25}; // in 16-bit steps
  WavFormat F;
  F.bitsPerSample = 24;
  for (const double Level : Levels) {
    SCOPED_TRACE(Level);
    Bytes Pcm;
    for (std::size_t I = 0; I < 2 * Out; ++I)
      putLe(Pcm, static_cast<std::uint64_t>(std::llround(Level * 256)), 3);
    const Converted Got = Convert(WavBuilder().format(F).data(Pcm).build(), 2);
    ASSERT_EQ(Got.Samples.size(), 2 * Out);

    std::vector<double> Error;
    for (const std::int16_t S : Got.Samples)
      Error.push_back(S - Level);
    const auto N = double(Error.size());
    double Mean = 0, Worst = 0;
    for (const double E : Error) {
      Mean += E / N;
      Worst = std::max(Worst, std::fabs(E));
    }
    const auto Covariance = [&](std::size_t Lag) {
      double Sum = 0;
      for (std::size_t I = Lag; I < Error.size(); ++I)
        Sum += (Error[I] - Mean) * (Error[I - Lag] - Mean);
      return Sum / double(Error.size() - Lag);
    };
    const double Variance = Covariance(0);
    EXPECT_NEAR(Mean, 0.0, 0.015);
    EXPECT_NEAR(Variance, 0.25, 0.015);
    EXPECT_LT(Worst, 1.5);
    // Interleaved: lag 1 is the other side, lag 2 the next sample of the same side.
    for (std::size_t Lag = 1; Lag <= 16; ++Lag)
      EXPECT_NEAR(Covariance(Lag) / Variance, 0.0, 0.02) << "lag " << Lag;
  }
}

// A NaN, an infinity or a value far past full scale in a float file costs that one sample:
// resampled, the rest of the sound is the clean file's, as near as 5 ms to the bad sample.
TEST(BadSamples, StaySingleThroughTheResampler) {
  constexpr std::uint32_t Rate = 48000;
  constexpr std::size_t Frames = Rate;
  std::vector<float> Clean(2 * Frames);
  for (std::size_t I = 0; I < Frames; ++I) {
    Clean[2 * I] = float(0.5 * std::sin(2 * Pi * 440 * double(I) / Rate));
    Clean[2 * I + 1] = float(0.5 * std::sin(2 * Pi * 660 * double(I) / Rate));
  }
  struct TBad {
    std::size_t Frame;
    unsigned Channel;
    float Value;
  };
  const TBad Bad[] = {{12000, 0, std::nanf("")},
                      {24000, 1, std::numeric_limits<float>::infinity()},
                      {30000, 0, -std::numeric_limits<float>::infinity()},
                      {36000, 1, 3e38f}};
  std::vector<float> Dirty = Clean;
  for (const TBad& B : Bad)
    Dirty[2 * B.Frame + B.Channel] = B.Value;
  const auto FloatWav = [](const std::vector<float>& Samples) {
    Bytes Data(Samples.size() * 4);
    std::memcpy(Data.data(), Samples.data(), Data.size());
    WavFormat F;
    F.formatTag = 3;
    F.sampleRate = Rate;
    F.bitsPerSample = 32;
    return WavBuilder().format(F).data(Data).build();
  };
  const Converted Want = Convert(FloatWav(Clean), 2);
  const Converted Got = Convert(FloatWav(Dirty), 2);
  ASSERT_EQ(Got.Samples.size(), Want.Samples.size());

  const double Near = 0.005;
  int Compared = 0;
  for (std::size_t O = 0; O < Got.Samples.size() / 2; ++O) {
    const double T = double(O) / Out;
    const bool Close = std::any_of(std::begin(Bad), std::end(Bad), [&](const TBad& B) {
      return std::fabs(T - double(B.Frame) / Rate) < Near;
    });
    if (Close) continue;
    for (unsigned C = 0; C < 2; ++C) {
      // -60 dBFS.
      ASSERT_LE(std::abs(Got.Samples[2 * O + C] - Want.Samples[2 * O + C]), 33)
          << "at " << T << " s, channel " << C;
      ++Compared;
    }
  }
  EXPECT_GT(Compared, int(1.9 * Out));
}

// One channel to two, 16-bit at the stream's rate: copied exactly, no dither.
TEST(Copying, AMonoFileAtTheStreamRateIsDoubledExactly) {
  std::vector<std::int16_t> Mono = sine(440, 0.3, Out, 5000);
  WavFormat F;
  F.channels = 1;
  const Converted Got = Convert(WavBuilder().format(F).samples(Mono).build(), 2);
  EXPECT_EQ(Got.Samples, interleave(Mono, Mono));
}

} // namespace
