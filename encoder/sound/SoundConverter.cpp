// SPDX-License-Identifier: GPL-3.0-or-later
#include "SoundConverter.h"

#include "LameError.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

namespace {

constexpr float Minus3dB = 0.70710678f;
constexpr std::size_t BlockFrames = 4096;
constexpr std::size_t DitherBlock = 1024;

std::uint64_t SplitMix64(std::uint64_t& State) {
  std::uint64_t Z = State += 0x9E3779B97F4A7C15u;
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9u;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBu;
  return Z ^ (Z >> 31);
}

std::uint32_t UsualMask(unsigned Channels) {
  constexpr std::uint32_t FL = SPEAKER_FRONT_LEFT, FR = SPEAKER_FRONT_RIGHT,
                          FC = SPEAKER_FRONT_CENTER, LFE = SPEAKER_LOW_FREQUENCY,
                          BL = SPEAKER_BACK_LEFT, BR = SPEAKER_BACK_RIGHT, BC = SPEAKER_BACK_CENTER,
                          SL = SPEAKER_SIDE_LEFT, SR = SPEAKER_SIDE_RIGHT;
  switch (Channels) {
  case 1:
    return FC;
  case 2:
    return FL | FR;
  case 3:
    return FL | FR | FC;
  case 4:
    return FL | FR | BL | BR;
  case 5:
    return FL | FR | FC | BL | BR;
  case 6:
    return FL | FR | FC | LFE | BL | BR;
  case 7:
    return FL | FR | FC | LFE | BC | SL | SR;
  case 8:
    return FL | FR | FC | LFE | BL | BR | SL | SR;
  default:
    return 0;
  }
}

struct TGains {
  float Left, Right;
};

// Where one speaker goes in a stereo mix. A channel the header does not place is heard in
// the middle.
TGains StereoGains(std::uint32_t Speaker) {
  constexpr std::uint32_t Left = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_LEFT_OF_CENTER;
  constexpr std::uint32_t Right = SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_RIGHT_OF_CENTER;
  // Back, side, top front and top back left; then their right-hand twins.
  constexpr std::uint32_t SurroundLeft = SPEAKER_BACK_LEFT | SPEAKER_SIDE_LEFT | 0x1000 | 0x8000;
  constexpr std::uint32_t SurroundRight =
      SPEAKER_BACK_RIGHT | SPEAKER_SIDE_RIGHT | 0x4000 | 0x20000;
  if (Speaker & Left) return {1, 0};
  if (Speaker & Right) return {0, 1};
  if (Speaker & SPEAKER_LOW_FREQUENCY) return {0, 0};
  if (Speaker & SurroundLeft) return {Minus3dB, 0};
  if (Speaker & SurroundRight) return {0, Minus3dB};
  return {Minus3dB, Minus3dB};
}

} // namespace

std::vector<std::uint32_t> SpeakersOf(unsigned InChannels, std::uint32_t Mask) {
  if (Mask == 0) Mask = UsualMask(InChannels);
  std::vector<std::uint32_t> Speakers(InChannels, 0);
  // The channel's speaker is the mask's C-th bit.
  unsigned C = 0;
  for (std::uint32_t Bits = Mask; Bits != 0 && C < InChannels; Bits &= Bits - 1, ++C)
    Speakers[C] = Bits & (~Bits + 1);
  return Speakers;
}

std::vector<float> MixMatrix(const std::vector<std::uint32_t>& Speakers, unsigned OutChannels) {
  const auto InChannels = static_cast<unsigned>(Speakers.size());
  std::vector<float> M(std::size_t{OutChannels} * InChannels, 0.0f);
  if (InChannels == 1) {
    std::fill(M.begin(), M.end(), 1.0f);
    return M;
  }
  // Two channels in one row sum to at most twice full scale; a mean of more keeps the mono
  // row as loud as the stereo sides it stands for.
  const float MonoShare = InChannels > 2 ? 0.5f : 1.0f;
  for (unsigned C = 0; C < InChannels; ++C) {
    const TGains G = StereoGains(Speakers[C]);
    if (OutChannels == 1) {
      M[C] = (G.Left + G.Right) * MonoShare;
    } else {
      M[C] = G.Left;
      M[InChannels + C] = G.Right;
    }
  }
  if (InChannels > 2) return M;
  float Loudest = 0;
  for (unsigned O = 0; O < OutChannels; ++O) {
    float Sum = 0;
    for (unsigned C = 0; C < InChannels; ++C)
      Sum += std::fabs(M[O * InChannels + C]);
    Loudest = std::max(Loudest, Sum);
  }
  if (Loudest > 1.0f)
    for (float& G : M)
      G /= Loudest;
  return M;
}

std::vector<float> MixMatrix(unsigned InChannels, std::uint32_t Mask, unsigned OutChannels) {
  return MixMatrix(SpeakersOf(InChannels, Mask), OutChannels);
}

float PeakGain(float Peak) {
  constexpr float Minus1dB = 0.89125094f;
  return Peak < 1.0f ? 1.0f : Minus1dB / Peak;
}

struct TSoundConverter::TResampler {
  soxr_t S = nullptr;
  ~TResampler() { soxr_delete(S); }
};

TSoundConverter::TSoundConverter(TSoundSource& Source, unsigned Channels, double SampleRate)
    : FSource(Source), FChannels(Channels), FMixChannels(std::min(Source.Channels(), Channels)) {
  const unsigned InChannels = Source.Channels();
  const bool Mix = InChannels > Channels;
  const bool Resample = Source.SampleRate() != SampleRate;
  FExpected =
      Resample ? static_cast<std::uint64_t>(std::llround(static_cast<long double>(Source.Frames()) *
                                                         SampleRate / Source.SampleRate()))
               : Source.Frames();
  if (!Mix && !Resample && Source.Exact16()) return;

  FFloat = true;
  // One fixed start: the same noise at every run. Seeds from a mixing function land the
  // generators far apart in their common cycle, so no two of them repeat each other.
  std::uint64_t Seed = 0;
  for (std::uint64_t& Lane : FNoise)
    Lane = SplitMix64(Seed);
  FDither.resize(DitherBlock);
  FDitherUsed = DitherBlock;
  if (Mix) {
    const std::vector<std::uint32_t> Speakers = Source.Speakers();
    FMatrix = Speakers.size() == InChannels ? MixMatrix(Speakers, Channels)
                                            : MixMatrix(InChannels, Source.ChannelMask(), Channels);
    FMeasuring = InChannels > 2;
  }
  FIn.resize(BlockFrames * InChannels);
  FBlock.resize(BlockFrames * FMixChannels);
  if (!Resample) return;
  // Channel by channel, as libsoxr works: handed interleaved sound, it would sort it out and
  // back again itself, at more cost than the passes here that do it on the way.
  const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
  const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t Error = nullptr;
  FResampler = std::make_unique<TResampler>();
  FResampler->S =
      soxr_create(Source.SampleRate(), SampleRate, FMixChannels, &Error, &Io, &Quality, nullptr);
  if (Error) throw ELameError(std::string("Resampling failed: ") + Error);
}

TSoundConverter::~TSoundConverter() = default;

bool TSoundConverter::Measure() {
  if (!FMeasuring) return false;
  if (Refill()) {
    FMeasured += FPendingFrames;
    float Peak = FPeak;
    for (unsigned O = 0; O < FMixChannels; ++O)
      for (const float V : std::span(FBlock.data() + std::size_t{O} * BlockFrames, FPendingFrames))
        Peak = std::max(Peak, std::fabs(V));
    FPeak = Peak;
    FPendingFrames = 0;
    return true;
  }
  FMeasuring = false;
  FGain = PeakGain(FPeak);
  for (float& G : FMatrix)
    G *= FGain;
  if (!FSource.Rewind()) throw ELameError("Read Error");
  FPendingAt = 0;
  FPendingFrames = 0;
  return false;
}

std::size_t TSoundConverter::Read(std::int16_t* Out, std::size_t Count) {
  while (Measure()) {
  }
  std::size_t Done = 0;
  if (!FFloat) {
    Done = ReadExact(Out, Count);
  } else if (!FResampler) {
    Done = ReadMixed(Out, Count);
  } else {
    FOut.resize(Count * FMixChannels);
    Done = ReadResampled(Count);
    Quantize({FOut.data(), FMixChannels == 2 ? FOut.data() + Count : nullptr}, Done, Out);
  }
  // One channel to two: the same sound on both sides, spread in place from the end.
  if (FMixChannels == 1 && FChannels == 2)
    for (std::size_t I = Done; I-- > 0;)
      Out[2 * I] = Out[2 * I + 1] = Out[I];
  return Done;
}

std::size_t TSoundConverter::ReadExact(std::int16_t* Out, std::size_t Count) {
  std::size_t Done = 0;
  while (Done < Count && !FSourceEnded) {
    const std::size_t N = FSource.ReadShort(Out + Done * FMixChannels, Count - Done);
    Done += N;
    if (N == 0) FSourceEnded = true;
  }
  return Done;
}

TSoundConverter::TChannels TSoundConverter::Pending() const {
  const float* Left = FBlock.data() + FPendingAt;
  return {Left, FMixChannels == 2 ? Left + BlockFrames : nullptr};
}

std::size_t TSoundConverter::ReadMixed(std::int16_t* Out, std::size_t Count) {
  std::size_t Done = 0;
  while (Done < Count) {
    if (FPendingFrames == 0 && (FSourceEnded || !Refill())) {
      FSourceEnded = true;
      break;
    }
    const std::size_t N = std::min(Count - Done, FPendingFrames);
    Quantize(Pending(), N, Out + Done * FMixChannels);
    FPendingAt += N;
    FPendingFrames -= N;
    Done += N;
  }
  return Done;
}

std::size_t TSoundConverter::ReadResampled(std::size_t Count) {
  std::size_t Done = 0;
  while (Done < Count && !FDrained) {
    if (FPendingFrames == 0 && !FSourceEnded && !Refill()) FSourceEnded = true;
    std::size_t Used = 0;
    std::size_t Made = 0;
    const TChannels In = Pending();
    float* To[2] = {FOut.data() + Done, FMixChannels == 2 ? FOut.data() + Count + Done : nullptr};
    // No input at the end tells libsoxr to give out what it still holds.
    const soxr_error_t Error = soxr_process(FResampler->S, FSourceEnded ? nullptr : In.data(),
                                            FPendingFrames, &Used, To, Count - Done, &Made);
    if (Error) throw ELameError(std::string("Resampling failed: ") + Error);
    FPendingAt += Used;
    FPendingFrames -= Used;
    Done += Made;
    if (FSourceEnded && Made == 0) FDrained = true;
  }
  return Done;
}

// TPDF dither of one step peak to peak each side: the difference of two uniform draws, here
// the two halves of one xorshift64 output, which are independent for a uniformly spread state.
void TSoundConverter::MakeDither() {
  // Worked on a local copy: stores into the block could otherwise be members, for all the
  // compiler knows, and the loop would stay scalar.
  auto Noise = FNoise;
  float* Dither = FDither.data();
  for (std::size_t I = 0; I < DitherBlock; I += Noise.size())
    for (std::size_t K = 0; K < Noise.size(); ++K) {
      std::uint64_t X = Noise[K];
      X ^= X << 13;
      X ^= X >> 7;
      X ^= X << 17;
      Noise[K] = X;
      const auto High = static_cast<float>(static_cast<std::int32_t>(X >> 32));
      const auto Low = static_cast<float>(static_cast<std::int32_t>(X));
      Dither[I + K] = (High - Low) * 0x1p-32f;
    }
  FNoise = Noise;
  FDitherUsed = 0;
}

namespace {

// Adding then taking away 1.5 x 2^23 rounds to the nearest integer, ties to even, as nearbyint
// does, for anything within 2^22: the sound here never strays far past full scale. Written so,
// and clamped as an integer, the loops that use it need no call and no branch.
inline std::int16_t Quantized(float Sample, float Dither) {
  constexpr float Round = 0x1.8p23f;
  const float R = (Sample * 32768.0f + Dither + Round) - Round;
  std::int32_t V = static_cast<std::int32_t>(R);
  V = V < -32768 ? -32768 : V;
  V = V > 32767 ? 32767 : V;
  return static_cast<std::int16_t>(V);
}

// NaN becomes silence, anything past full scale full scale. Plain ternaries, not std::clamp,
// so that the loops that use it are vector code.
inline float Bounded(float V) {
  float C = V < -1.0f ? -1.0f : V;
  C = C > 1.0f ? 1.0f : C;
  return V == V ? C : 0.0f;
}

} // namespace

void TSoundConverter::Quantize(const TChannels& In, std::size_t Frames, std::int16_t* Out) {
  // The noise goes to the interleaved values in turn, so that it is the same whatever the
  // lengths of the reads.
  for (std::size_t Done = 0; Done < Frames;) {
    if (FDitherUsed == DitherBlock) MakeDither();
    const std::size_t N = std::min(Frames - Done, (DitherBlock - FDitherUsed) / FMixChannels);
    const float* Dither = FDither.data() + FDitherUsed;
    std::int16_t* To = Out + Done * FMixChannels;
    const float* Left = In[0] + Done;
    if (FMixChannels == 2) {
      const float* Right = In[1] + Done;
      for (std::size_t F = 0; F < N; ++F) {
        To[2 * F] = Quantized(Left[F], Dither[2 * F]);
        To[2 * F + 1] = Quantized(Right[F], Dither[2 * F + 1]);
      }
    } else {
      for (std::size_t F = 0; F < N; ++F)
        To[F] = Quantized(Left[F], Dither[F]);
    }
    FDitherUsed += N * FMixChannels;
    Done += N;
  }
}

bool TSoundConverter::Refill() {
  const unsigned InChannels = FSource.Channels();
  const std::size_t N = FSource.ReadFloat(FIn.data(), BlockFrames);
  if (N == 0) return false;
  // A float file may hold NaN, infinities or values far past full scale. Mixed or resampled,
  // one such sample would spread over its neighbours; made sound first, it stays one sample.
  const float* From = FIn.data();
  float* Left = FBlock.data();
  if (FMatrix.empty() && FMixChannels == 2) {
    float* Right = Left + BlockFrames;
    for (std::size_t F = 0; F < N; ++F) {
      Left[F] = Bounded(From[2 * F]);
      Right[F] = Bounded(From[2 * F + 1]);
    }
  } else if (FMatrix.empty()) {
    for (std::size_t F = 0; F < N; ++F)
      Left[F] = Bounded(From[F]);
  } else {
    for (float& V : std::span(FIn.data(), N * InChannels))
      V = Bounded(V);
    for (std::size_t F = 0; F < N; ++F)
      for (unsigned O = 0; O < FMixChannels; ++O) {
        const float* Gains = FMatrix.data() + std::size_t{O} * InChannels;
        float Sum = 0;
        for (unsigned C = 0; C < InChannels; ++C)
          Sum += From[F * InChannels + C] * Gains[C];
        FBlock[O * BlockFrames + F] = Sum;
      }
  }
  FPendingAt = 0;
  FPendingFrames = N;
  return true;
}
