// SPDX-License-Identifier: GPL-3.0-or-later
// Brings a sound source to the encoder stream's format: its channels mixed or copied to the
// stream's, its rate changed by libsoxr, its samples 16-bit with TPDF dither wherever they
// were mixed, resampled or finer than 16 bits. A source already in that format passes as it
// is. The dither is the same at every run: one input always gives one MP3.
#pragma once

#include "SoundSource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Speaker bits of WAVE_FORMAT_EXTENSIBLE.
enum : std::uint32_t {
  SPEAKER_FRONT_LEFT = 0x1,
  SPEAKER_FRONT_RIGHT = 0x2,
  SPEAKER_FRONT_CENTER = 0x4,
  SPEAKER_LOW_FREQUENCY = 0x8,
  SPEAKER_BACK_LEFT = 0x10,
  SPEAKER_BACK_RIGHT = 0x20,
  SPEAKER_FRONT_LEFT_OF_CENTER = 0x40,
  SPEAKER_FRONT_RIGHT_OF_CENTER = 0x80,
  SPEAKER_BACK_CENTER = 0x100,
  SPEAKER_SIDE_LEFT = 0x200,
  SPEAKER_SIDE_RIGHT = 0x400,
};

// The speaker of each channel: the mask's bits in order, or with mask 0 the usual order of
// the channel count. Channels past the mask's bits, or past any usual order, have none (0).
std::vector<std::uint32_t> SpeakersOf(unsigned InChannels, std::uint32_t Mask);

// OutChannels rows of gains, one per speaker: fronts as they are, centres and surrounds at
// -3 dB, LFE dropped, one channel spread over both sides. One or two channels are scaled so
// that no row can clip. More are left at these gains, a mono row being the mean of the two
// sides: how loud their mix gets is known only from the sound (see TSoundConverter).
std::vector<float> MixMatrix(const std::vector<std::uint32_t>& Speakers, unsigned OutChannels);
std::vector<float> MixMatrix(unsigned InChannels, std::uint32_t Mask, unsigned OutChannels);

// What a mix whose loudest sample reaches Peak (1 is full scale) is multiplied by: 1 while it
// stays below full scale, else just enough less that it peaks at -1 dBFS.
float PeakGain(float Peak);

// A source of more than two channels is read twice: a first pass mixes it only to find the
// mix's peak, which sets its gain, then the sound is read again from the start.
class TSoundConverter {
public:
  TSoundConverter(TSoundSource& Source, unsigned Channels, double SampleRate);
  ~TSoundConverter();
  TSoundConverter(const TSoundConverter&) = delete;
  TSoundConverter& operator=(const TSoundConverter&) = delete;

  // Fills Out with up to Count interleaved frames; fewer only at the end, then 0. Finishes
  // the first pass first when it is still under way.
  std::size_t Read(std::int16_t* Out, std::size_t Count);
  // Frames of sound the source holds, counted at the output rate.
  std::uint64_t ExpectedFrames() const { return FExpected; }

  // Whether the first pass is still to come or under way.
  bool Measuring() const { return FMeasuring; }
  // One block of the first pass; at its end the gain is set and the source is read again from
  // its start (ELameError "Read Error" when it cannot be). False once the pass is over.
  bool Measure();
  // Source frames the first pass has read, and how many the source announces.
  std::uint64_t MeasuredFrames() const { return FMeasured; }
  std::uint64_t SourceFrames() const { return FSource.Frames(); }
  // The gain the mix got from its peak: 1 but for a mix of more than two channels that
  // would reach full scale.
  float MixGain() const { return FGain; }

private:
  // The stream has one or two channels; kept apart, each a run of samples.
  using TChannels = std::array<const float*, 2>;
  std::size_t ReadExact(std::int16_t* Out, std::size_t Count);
  std::size_t ReadMixed(std::int16_t* Out, std::size_t Count);
  // Fills FOut, its channels Count samples apart.
  std::size_t ReadResampled(std::size_t Count);
  void Quantize(const TChannels& In, std::size_t Frames, std::int16_t* Out);
  void MakeDither();
  // Next block of the source, mixed to FMixChannels; false at its end.
  bool Refill();
  TChannels Pending() const;

  TSoundSource& FSource;
  unsigned FChannels;
  unsigned FMixChannels;
  std::uint64_t FExpected = 0;
  std::vector<float> FMatrix;
  std::vector<float> FIn;    // as the source gives it, interleaved
  std::vector<float> FBlock; // mixed, BlockFrames a channel
  std::vector<float> FOut;
  bool FFloat = false; // through floats: mixed, resampled or finer than 16 bits
  // Dither noise is made a block at a time, from independent generators side by side, so that
  // both the noise and the rounding run as vector code.
  std::array<std::uint64_t, 4> FNoise{};
  std::vector<float> FDither;
  std::size_t FDitherUsed = 0;
  std::size_t FPendingAt = 0; // frames of FBlock already used
  std::size_t FPendingFrames = 0;
  bool FSourceEnded = false;
  bool FDrained = false;
  bool FMeasuring = false;
  std::uint64_t FMeasured = 0;
  float FPeak = 0;
  float FGain = 1;
  struct TResampler;
  std::unique_ptr<TResampler> FResampler;
};
