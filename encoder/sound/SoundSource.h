// SPDX-License-Identifier: GPL-3.0-or-later
// A source of interleaved sound frames, as the format conversion reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TSoundSource {
public:
  virtual ~TSoundSource() = default;
  virtual unsigned Channels() const = 0;
  virtual double SampleRate() const = 0;
  // As the header announces; for some codecs an estimate.
  virtual std::uint64_t Frames() const = 0;
  // Speaker of each channel, WAVE_FORMAT_EXTENSIBLE bits; 0 for the usual order of the count.
  virtual std::uint32_t ChannelMask() const = 0;
  // The speaker of each channel, where the channels do not come in the mask's order (Ogg
  // keeps its own); empty when ChannelMask says it all.
  virtual std::vector<std::uint32_t> Speakers() const { return {}; }
  // True when 16-bit integers hold every value the source can carry.
  virtual bool Exact16() const = 0;
  // Both give the frames read; fewer than Count only at the end.
  virtual std::size_t ReadFloat(float* Frames, std::size_t Count) = 0;
  virtual std::size_t ReadShort(std::int16_t* Frames, std::size_t Count) = 0;
  // Back to the first frame, to read the sound again; false when the source cannot.
  virtual bool Rewind() { return false; }
};
