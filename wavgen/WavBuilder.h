// SPDX-License-Identifier: GPL-3.0-or-later
// Builds WAV files byte by byte, including malformed and unusual ones, and generates test
// signals: for the tests and the benchmarks alike, never for the program.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavgen {

using Bytes = std::vector<std::uint8_t>;

struct WavFormat {
  std::uint16_t formatTag = 1; // 1 PCM, 3 IEEE float, 0xFFFE extensible
  std::uint16_t channels = 2;
  std::uint32_t sampleRate = 44100;
  std::uint16_t bitsPerSample = 16;
  std::uint16_t blockAlign = 0; // 0: channels * bitsPerSample / 8
  // With extensible: the fmt chunk is 40 bytes, its tag 0xFFFE, and subFormat the code
  // carried in the sub-format GUID.
  bool extensible = false;
  std::uint16_t subFormat = 1;
  std::uint32_t channelMask = 0; // with extensible; 0: centre for one channel, else left and right
};

inline WavFormat monoFormat() {
  WavFormat f;
  f.channels = 1;
  return f;
}

inline WavFormat extensibleFormat() {
  WavFormat f;
  f.extensible = true;
  return f;
}

inline void putLe(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void putTag(Bytes& out, const std::string& tag) {
  if (tag.size() != 4) throw std::invalid_argument("chunk id must be 4 characters");
  out.insert(out.end(), tag.begin(), tag.end());
}

class WavBuilder {
public:
  WavBuilder& format(const WavFormat& f) {
    fmt_ = f;
    return *this;
  }
  WavBuilder& samples(const std::vector<std::int16_t>& s) {
    data_.clear();
    for (std::int16_t v : s)
      putLe(data_, static_cast<std::uint16_t>(v), 2);
    return *this;
  }
  WavBuilder& data(const Bytes& d) {
    data_ = d;
    return *this;
  }
  // A chunk placed between "fmt " and "data" (e.g. "LIST"), or after "data".
  WavBuilder& chunkBeforeData(const std::string& id, const Bytes& payload) {
    before_.push_back({id, payload});
    return *this;
  }
  WavBuilder& chunkAfterData(const std::string& id, const Bytes& payload) {
    after_.push_back({id, payload});
    return *this;
  }
  // The size written in the "data" chunk header, whatever the real number of bytes.
  WavBuilder& declaredDataSize(std::uint32_t size) {
    declaredDataSize_ = size;
    return *this;
  }
  WavBuilder& omitFmt() {
    omitFmt_ = true;
    return *this;
  }
  WavBuilder& omitData() {
    omitData_ = true;
    return *this;
  }

  std::uint16_t blockAlign() const {
    return fmt_.blockAlign ? fmt_.blockAlign
                           : static_cast<std::uint16_t>(fmt_.channels * fmt_.bitsPerSample / 8);
  }

  Bytes build() const {
    Bytes body;
    putTag(body, "WAVE");
    if (!omitFmt_) appendChunk(body, "fmt ", fmtPayload());
    for (const auto& c : before_)
      appendChunk(body, c.id, c.payload);
    if (!omitData_) {
      putTag(body, "data");
      putLe(body, declaredDataSize_.value_or(static_cast<std::uint32_t>(data_.size())), 4);
      body.insert(body.end(), data_.begin(), data_.end());
      if (data_.size() % 2 && !after_.empty()) body.push_back(0);
    }
    for (const auto& c : after_)
      appendChunk(body, c.id, c.payload);
    Bytes out;
    // Sized at once; it also spares GCC 12 at -O3 a false -Wstringop-overflow on the tag.
    out.reserve(8 + body.size());
    putTag(out, "RIFF");
    putLe(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }

  void writeTo(const std::string& path) const;

private:
  struct Chunk {
    std::string id;
    Bytes payload;
  };

  static void appendChunk(Bytes& out, const std::string& id, const Bytes& payload) {
    putTag(out, id);
    putLe(out, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2) out.push_back(0); // RIFF pads odd chunks to even length
  }

  Bytes fmtPayload() const {
    Bytes p;
    putLe(p, fmt_.extensible ? 0xFFFE : fmt_.formatTag, 2);
    putLe(p, fmt_.channels, 2);
    putLe(p, fmt_.sampleRate, 4);
    putLe(p, std::uint64_t{fmt_.sampleRate} * blockAlign(), 4);
    putLe(p, blockAlign(), 2);
    putLe(p, fmt_.bitsPerSample, 2);
    if (fmt_.extensible) {
      putLe(p, 22, 2);                 // cbSize
      putLe(p, fmt_.bitsPerSample, 2); // valid bits
      putLe(p, fmt_.channelMask ? fmt_.channelMask : fmt_.channels == 1 ? 0x4 : 0x3, 4);
      putLe(p, fmt_.subFormat, 2);
      const std::uint8_t guidTail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
      p.insert(p.end(), std::begin(guidTail), std::end(guidTail));
    }
    return p;
  }

  WavFormat fmt_;
  Bytes data_;
  std::vector<Chunk> before_, after_;
  std::optional<std::uint32_t> declaredDataSize_;
  bool omitFmt_ = false, omitData_ = false;
};

inline void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

inline void WavBuilder::writeTo(const std::string& path) const {
  writeFile(path, build());
}

inline Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Mono sine: `frames` values; amplitude as a fraction of full scale.
inline std::vector<std::int16_t> sine(double frequency, double amplitude, std::uint32_t rate,
                                      std::size_t frames) {
  std::vector<std::int16_t> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<std::int16_t>(
        std::lround(32767.0 * amplitude * std::sin(2 * std::numbers::pi * frequency * i / rate)));
  return out;
}

inline std::vector<std::int16_t> interleave(const std::vector<std::int16_t>& left,
                                            const std::vector<std::int16_t>& right) {
  std::vector<std::int16_t> out(2 * std::min(left.size(), right.size()));
  for (std::size_t i = 0; i < out.size() / 2; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  return out;
}

// Interleaved stereo with a different sine on each side, so swapped channels show.
inline std::vector<std::int16_t> stereoSine(double leftFrequency, double rightFrequency,
                                            double amplitude, std::uint32_t rate,
                                            std::size_t frames) {
  return interleave(sine(leftFrequency, amplitude, rate, frames),
                    sine(rightFrequency, amplitude, rate, frames));
}

// A linear sweep from `from` to `to` Hz. Unlike a sine it has no period, so a lag search
// on it has a single answer.
inline std::vector<std::int16_t> sweep(double from, double to, double amplitude, std::uint32_t rate,
                                       std::size_t frames) {
  std::vector<std::int16_t> out(frames);
  const double seconds = double(frames) / rate;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    const double phase = 2 * std::numbers::pi * (from * t + (to - from) * t * t / (2 * seconds));
    out[i] = static_cast<std::int16_t>(std::lround(32767.0 * amplitude * std::sin(phase)));
  }
  return out;
}

// Stereo sweeps in opposite directions.
inline std::vector<std::int16_t> stereoSweep(double from, double to, double amplitude,
                                             std::uint32_t rate, std::size_t frames) {
  return interleave(sweep(from, to, amplitude, rate, frames),
                    sweep(to, from, amplitude, rate, frames));
}

} // namespace wavgen
