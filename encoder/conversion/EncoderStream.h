// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder stream a file is coded through, the settings it is opened with, and the
// library's latest answer.
#pragma once

#include "Lame_dll.h"

#include <cstdint>
#include <memory>

enum TLameMode : std::int32_t { STEREO = 0, JSTEREO = 1, DUALCHANNEL = 2, MONO = 3 };

// 32-bit boolean as the encoder library takes it: 0 is false, anything else true.
using LongBool = std::int32_t;
inline constexpr LongBool LongTrue = -1;

// The twelve encoder settings of a component, as stored: nothing is checked or derived here.
struct TLameSettings {
  std::uint32_t SampleRate = 44100;
  std::int32_t Mode = STEREO; // the library's mode code
  std::uint32_t Bitrate = 128;
  std::uint32_t MaxBitrate = 320;
  MPEG_QUALITY Quality = NORMAL_QUALITY;
  LongBool Private = 0;
  LongBool CRC = LongTrue;
  LongBool Copyright = 0;
  LongBool Original = 0;
  LongBool WriteVBRHeader = 0;
  LongBool EnableVBR = 0;
  std::int32_t VBRQuality = 4;

  friend bool operator==(const TLameSettings&, const TLameSettings&) = default;
};

// Writes the settings and the fixed fields into the record's first 76 bytes; the reserved
// tail keeps what it holds.
void FillConfig(const TLameSettings& Settings, TLameConfig& Config);

// An open encoder stream with the MP3 buffer its calls may fill: both are released together,
// the buffer first, however the owner goes.
class TEncoderStream {
public:
  // The library's answer lands in Result; null when it refused the stream.
  static std::unique_ptr<TEncoderStream> Open(TLameConfig& Config, std::uint32_t& Result);
  ~TEncoderStream();
  TEncoderStream(const TEncoderStream&) = delete;
  TEncoderStream& operator=(const TEncoderStream&) = delete;

  std::uint32_t Handle() const { return FHandle; }
  std::uint32_t Samples() const { return FSamples; }
  std::uint32_t BufferSize() const { return FBufferSize; }
  std::uint8_t* Buffer() const { return FBuffer.get(); }
  // Releases the buffer and closes the stream now; the library's answer.
  std::uint32_t Close();

private:
  TEncoderStream() = default;
  std::uint32_t FHandle = 0;
  std::uint32_t FSamples = 0;
  std::uint32_t FBufferSize = 0;
  std::unique_ptr<std::uint8_t[]> FBuffer;
  bool FOpen = false;
};

// The library's answer to the latest stream opening or chunk encoding, program-wide.
std::uint32_t LastLameResult();
// What LastLameResult gives from now on: the answer to the turn's own library calls.
void NoteLameResult(std::uint32_t Result);
