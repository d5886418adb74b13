// SPDX-License-Identifier: GPL-3.0-or-later
// Files of more than two channels mixed into a stereo MP3, measured with a loudness meter
// (EBU R 128, libebur128) against the ITU-R BS.775 mix of the same sound: fronts at full
// level, centre and surrounds at -3 dB, LFE left out. That mix, where it stays below full
// scale, is what the MP3 must sound as loud as; where it would clip, the MP3 is that mix
// brought down just enough to peak at -1 dBFS, and never clips.
#include "LameCoder.h"

#include "Mp3Decode.h"
#include "TempDir.h"
#include "WavBuilder.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

namespace {

using namespace testsupport;
using namespace wavgen;

constexpr double Pi = std::numbers::pi;
constexpr std::uint32_t SourceRate = 48000;
constexpr double Seconds = 8;
constexpr double Minus3 = 0.70710678;

enum Speaker { FL, FR, FC, LFE, BL, BR, SL, SR };

// A film's kind of sound, one signal per speaker, each at its own level (of full scale).
struct Scene {
  double Music, Dialogue, Ambience, Rumble;
  // The music's two sides in step: a mix sums them at their peaks.
  bool InStep = false;
};

class Signals {
public:
  explicit Signals(const Scene& S) : FScene(S), FRandom(11) {}

  double At(Speaker Where, std::size_t I) {
    const double T = double(I) / SourceRate;
    switch (Where) {
    case FL:
    case FR: {
      // Chords that change every half second, the two sides apart unless in step.
      const int Chord = int(T * 2) % 4;
      const double Root = 220 * std::pow(2, Chord / 12.0 * 5);
      const double Phase = FScene.InStep || Where == FL ? 0 : 1.3;
      double V = 0;
      for (const double Ratio : {1.0, 1.26, 1.5, 2.0})
        V += std::sin(2 * Pi * Root * Ratio * T + Phase * Ratio) / 4;
      return FScene.Music * V;
    }
    case FC: {
      // Speech-like: a buzz through a resonance, in syllables of a fifth of a second.
      const double Syllable = std::sin(Pi * std::fmod(T, 0.2) / 0.2);
      double V = 0;
      for (int H = 1; H <= 12; ++H)
        V += std::sin(2 * Pi * 140 * H * T) / H * (H >= 3 && H <= 6 ? 2 : 1);
      return FScene.Dialogue * Syllable * Syllable * V / 4;
    }
    case LFE:
      return FScene.Rumble * std::sin(2 * Pi * 45 * T);
    default: {
      // Ambience: noise, quiet and slow.
      double& State = FNoise[Where];
      State = 0.9 * State + 0.1 * Uniform(FRandom);
      return FScene.Ambience * State * 3;
    }
    }
  }

private:
  Scene FScene;
  std::mt19937 FRandom;
  std::uniform_real_distribution<double> Uniform{-1, 1};
  double FNoise[8] = {};
};

// Integrated loudness and sample peak of interleaved stereo.
struct Measure {
  double Lufs = 0;
  double Peak = 0;
};

Measure Loudness(const std::vector<double>& Stereo, unsigned long Rate) {
  ebur128_state* State = ebur128_init(2, Rate, EBUR128_MODE_I);
  ebur128_add_frames_double(State, Stereo.data(), Stereo.size() / 2);
  Measure M;
  ebur128_loudness_global(State, &M.Lufs);
  ebur128_destroy(&State);
  for (const double V : Stereo)
    M.Peak = std::max(M.Peak, std::fabs(V));
  return M;
}

struct LoudnessCase {
  const char* Name;
  std::vector<Speaker> Speakers;
  std::uint32_t Mask;
  Scene Sound;
  bool MixClips;
};

void PrintTo(const LoudnessCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class MixLoudness : public ::testing::TestWithParam<LoudnessCase> {};

TEST_P(MixLoudness, IsTheItuMixsUnlessThatWouldClip) {
  const LoudnessCase& C = GetParam();
  const auto Channels = C.Speakers.size();
  const auto Frames = static_cast<std::size_t>(Seconds * SourceRate);
  Signals Make(C.Sound);
  std::vector<std::int16_t> Samples(Frames * Channels);
  std::vector<double> Itu(Frames * 2);
  for (std::size_t I = 0; I < Frames; ++I)
    for (std::size_t Ch = 0; Ch < Channels; ++Ch) {
      const Speaker S = C.Speakers[Ch];
      const auto V = static_cast<std::int16_t>(std::lround(Make.At(S, I) * 32767));
      Samples[I * Channels + Ch] = V;
      const double X = V / 32768.0;
      // BS.775: left and right as they are, centre and surrounds at -3 dB on their sides.
      if (S == FL || S == FC || S == BL || S == SL) Itu[2 * I] += S == FL ? X : Minus3 * X;
      if (S == FR || S == FC || S == BR || S == SR) Itu[2 * I + 1] += S == FR ? X : Minus3 * X;
    }
  const Measure Reference = Loudness(Itu, SourceRate);
  ASSERT_EQ(Reference.Peak >= 1, C.MixClips) << "peak " << Reference.Peak;

  const TempDir Dir;
  WavFormat F;
  F.channels = static_cast<std::uint16_t>(Channels);
  F.sampleRate = SourceRate;
  F.extensible = true;
  F.channelMask = C.Mask;
  WavBuilder().format(F).samples(Samples).writeTo(Dir.file("film.wav"));
  TLameCoder Coder(nullptr);
  ApplyStereoVbrPreset(Coder, 256, NORMAL_QUALITY);
  TStringList In;
  In.Add(Dir.file("film.wav"));
  Coder.SetInputFiles(&In);
  ASSERT_NO_THROW(Coder.Process());

  const DecodedMp3 Decoded = decodeMp3(Dir.file("film.mp3"));
  ASSERT_EQ(Decoded.channels, 2);
  std::vector<double> Mp3(Decoded.samples.size());
  std::transform(Decoded.samples.begin(), Decoded.samples.end(), Mp3.begin(),
                 [](std::int16_t V) { return V / 32768.0; });
  const Measure Got = Loudness(Mp3, static_cast<unsigned long>(Decoded.rate));
  // Where the ITU mix clips, it is brought to peak at -1 dBFS.
  const double Gain = C.MixClips ? 20 * std::log10(0.89125094 / Reference.Peak) : 0;
  EXPECT_NEAR(Got.Lufs, Reference.Lufs + Gain, 0.5)
      << "ITU mix " << Reference.Lufs << " LUFS, peak " << Reference.Peak;
  // Nothing reaches full scale, even after the MP3's own coding.
  EXPECT_LT(Got.Peak, 32767 / 32768.0);
  if (C.MixClips) {
    EXPECT_NEAR(20 * std::log10(Got.Peak), -1, 0.75);
  }
}

const std::vector<Speaker> FiveOne = {FL, FR, FC, LFE, BL, BR};
const std::vector<Speaker> SevenOne = {FL, FR, FC, LFE, BL, BR, SL, SR};

INSTANTIATE_TEST_SUITE_P(
    Films, MixLoudness,
    ::testing::Values(
        // Dialogue in front, music on the sides, quiet surrounds: the ITU mix peaks well
        // below full scale, where the worst possible sum would have cost 7.7 dB.
        LoudnessCase{"FivePointOne", FiveOne, 0x3F, {0.35, 0.5, 0.05, 0.6}, false},
        LoudnessCase{"SevenPointOne", SevenOne, 0x63F, {0.3, 0.45, 0.04, 0.6}, false},
        // Everything loud and in step: the ITU mix would pass full scale.
        LoudnessCase{"FivePointOneThatWouldClip", FiveOne, 0x3F, {0.9, 0.9, 0.3, 0.9, true}, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
