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

std::vector<float> MixMatrix(unsigned InChannels, std::uint32_t Mask, unsigned OutChannels) {
  std::vector<float> M(std::size_t{OutChannels} * InChannels, 0.0f);
  if (InChannels == 1) {
    std::fill(M.begin(), M.end(), 1.0f);
    return M;
  }
  if (Mask == 0) Mask = UsualMask(InChannels);
  for (unsigned C = 0; C < InChannels; ++C) {
    // The channel's speaker is the mask's C-th bit; channels past its bits have none.
    std::uint32_t Speaker = 0;
    for (std::uint32_t Bits = Mask, K = 0; Bits != 0; Bits &= Bits - 1, ++K) {
      if (K == C) {
        Speaker = Bits & (~Bits + 1);
        break;
      }
    }
    const TGains G = StereoGains(Speaker);
    if (OutChannels == 1) {
      M[C] = G.Left + G.Right;
    } else {
      M[C] = G.Left;
      M[InChannels + C] = G.Right;
    }
  }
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
  if (Mix) {
    FMatrix = MixMatrix(InChannels, Source.ChannelMask(), Channels);
    FMixed.resize(BlockFrames * FMixChannels);
  }
  FIn.resize(BlockFrames * InChannels);
  if (!Resample) return;
  const soxr_io_spec_t Io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t Quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t Error = nullptr;
  FResampler = std::make_unique<TResampler>();
  FResampler->S =
      soxr_create(Source.SampleRate(), SampleRate, FMixChannels, &Error, &Io, &Quality, nullptr);
  if (Error) throw ELameError(std::string("Resampling failed: ") + Error);
}

TSoundConverter::~TSoundConverter() = default;

std::size_t TSoundConverter::Read(std::int16_t* Out, std::size_t Count) {
  std::size_t Done = 0;
  if (!FFloat) {
    Done = ReadExact(Out, Count);
  } else {
    FOut.resize(Count * FMixChannels);
    Done = FResampler ? ReadResampled(FOut.data(), Count) : ReadMixed(FOut.data(), Count);
    Quantize(FOut.data(), Done * FMixChannels, Out);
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

std::size_t TSoundConverter::ReadMixed(float* Out, std::size_t Count) {
  std::size_t Done = 0;
  while (Done < Count) {
    if (FPendingFrames == 0 && (FSourceEnded || !Refill())) {
      FSourceEnded = true;
      break;
    }
    const std::size_t N = std::min(Count - Done, FPendingFrames);
    std::copy_n(FPending, N * FMixChannels, Out + Done * FMixChannels);
    FPending += N * FMixChannels;
    FPendingFrames -= N;
    Done += N;
  }
  return Done;
}

std::size_t TSoundConverter::ReadResampled(float* Out, std::size_t Count) {
  std::size_t Done = 0;
  while (Done < Count && !FDrained) {
    if (FPendingFrames == 0 && !FSourceEnded && !Refill()) FSourceEnded = true;
    std::size_t Used = 0;
    std::size_t Made = 0;
    // No input at the end tells libsoxr to give out what it still holds.
    const soxr_error_t Error =
        soxr_process(FResampler->S, FSourceEnded ? nullptr : FPending, FPendingFrames, &Used,
                     Out + Done * FMixChannels, Count - Done, &Made);
    if (Error) throw ELameError(std::string("Resampling failed: ") + Error);
    FPending += Used * FMixChannels;
    FPendingFrames -= Used;
    Done += Made;
    if (FSourceEnded && Made == 0) FDrained = true;
  }
  return Done;
}

// TPDF dither of one step peak to peak each side, from a generator seeded the same for every
// file, so that the same input always gives the same MP3.
void TSoundConverter::Quantize(const float* In, std::size_t Count, std::int16_t* Out) {
  const auto Uniform = [this] {
    // xorshift32: fast, and plenty for noise one step wide.
    FNoise ^= FNoise << 13;
    FNoise ^= FNoise >> 17;
    FNoise ^= FNoise << 5;
    return static_cast<float>(FNoise) * (1.0f / 4294967296.0f);
  };
  for (std::size_t I = 0; I < Count; ++I) {
    const float Dither = Uniform() - Uniform();
    const float V = std::nearbyint(In[I] * 32768.0f + Dither);
    Out[I] = static_cast<std::int16_t>(std::clamp(V, -32768.0f, 32767.0f));
  }
}

bool TSoundConverter::Refill() {
  const unsigned InChannels = FSource.Channels();
  const std::size_t N = FSource.ReadFloat(FIn.data(), BlockFrames);
  if (N == 0) return false;
  // A float file may hold NaN, infinities or values far past full scale. Mixed or resampled,
  // one such sample would spread over its neighbours; made sound first, it stays one sample.
  for (float& V : std::span(FIn.data(), N * InChannels))
    V = std::isnan(V) ? 0.0f : std::clamp(V, -1.0f, 1.0f);
  FPending = FIn.data();
  if (!FMatrix.empty()) {
    for (std::size_t F = 0; F < N; ++F) {
      const float* From = FIn.data() + F * InChannels;
      for (unsigned O = 0; O < FMixChannels; ++O) {
        const float* Gains = FMatrix.data() + std::size_t{O} * InChannels;
        float Sum = 0;
        for (unsigned C = 0; C < InChannels; ++C)
          Sum += From[C] * Gains[C];
        FMixed[F * FMixChannels + O] = Sum;
      }
    }
    FPending = FMixed.data();
  }
  FPendingFrames = N;
  return true;
}
