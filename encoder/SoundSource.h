// SPDX-License-Identifier: GPL-3.0-or-later
// A source of interleaved sound frames, as the format conversion reads it.
#pragma once

#include <cstddef>
#include <cstdint>

class TSoundSource {
public:
  virtual ~TSoundSource() = default;
  virtual unsigned Channels() const = 0;
  virtual double SampleRate() const = 0;
  // As the header announces; for some codecs an estimate.
  virtual std::uint64_t Frames() const = 0;
  // Speaker of each channel, WAVE_FORMAT_EXTENSIBLE bits; 0 for the usual order of the count.
  virtual std::uint32_t ChannelMask() const = 0;
  // True when 16-bit integers hold every value the source can carry.
  virtual bool Exact16() const = 0;
  // Both give the frames read; fewer than Count only at the end.
  virtual std::size_t ReadFloat(float* Frames, std::size_t Count) = 0;
  virtual std::size_t ReadShort(std::int16_t* Frames, std::size_t Count) = 0;
};
