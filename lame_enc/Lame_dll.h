// SPDX-License-Identifier: GPL-3.0-or-later
// The interface of the encoder library liblame_enc: its configuration record, its version
// record and the functions it exports with C linkage.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "the records are little-endian");

enum MPEG_QUALITY : std::uint8_t {
  NORMAL_QUALITY = 0,
  LOW_QUALITY = 1,
  HIGH_QUALITY = 2,
  VOICE_QUALITY = 3,
};

// Values of the configuration record's fixed fields.
inline constexpr std::uint32_t LAME_CONFIG_KIND = 256;
inline constexpr std::uint32_t LAME_CONFIG_LAYOUT = 1;
inline constexpr std::uint32_t LAME_CONFIG_SIZE = 331;
inline constexpr std::uint32_t LAME_MPEG1 = 1;

// Values of the record's Mode: the frame header's channel modes.
inline constexpr std::int32_t LAME_MODE_STEREO = 0;
inline constexpr std::int32_t LAME_MODE_JSTEREO = 1;
inline constexpr std::int32_t LAME_MODE_DUALCHANNEL = 2;
inline constexpr std::int32_t LAME_MODE_MONO = 3;

// Room a caller gives beVersion; the library writes no more than this.
inline constexpr std::size_t LAME_VERSION_RECORD_SIZE = 268;

#pragma pack(push, 1)
struct TLameConfig {
  std::uint32_t Kind;
  std::uint32_t LayoutVersion;
  std::uint32_t Size;
  std::uint32_t SampleRate;
  std::uint32_t OutSampleRate;
  std::int32_t Mode;
  std::uint32_t Bitrate;
  std::uint32_t MaxBitrate;
  std::uint32_t Quality;
  std::uint32_t MpegVersion;
  std::uint32_t PsyModel;
  std::uint32_t Emphasis;
  std::int32_t Private;
  std::int32_t CRC;
  std::int32_t Copyright;
  std::int32_t Original;
  std::int32_t WriteVBRHeader;
  std::int32_t EnableVBR;
  std::int32_t VBRQuality;
  std::uint8_t Reserved[255];
};
#pragma pack(pop)

static_assert(sizeof(TLameConfig) == LAME_CONFIG_SIZE);
static_assert(offsetof(TLameConfig, SampleRate) == 12);
static_assert(offsetof(TLameConfig, OutSampleRate) == 16);
static_assert(offsetof(TLameConfig, Mode) == 20);
static_assert(offsetof(TLameConfig, Bitrate) == 24);
static_assert(offsetof(TLameConfig, MaxBitrate) == 28);
static_assert(offsetof(TLameConfig, Quality) == 32);
static_assert(offsetof(TLameConfig, MpegVersion) == 36);
static_assert(offsetof(TLameConfig, PsyModel) == 40);
static_assert(offsetof(TLameConfig, Emphasis) == 44);
static_assert(offsetof(TLameConfig, Private) == 48);
static_assert(offsetof(TLameConfig, CRC) == 52);
static_assert(offsetof(TLameConfig, Copyright) == 56);
static_assert(offsetof(TLameConfig, Original) == 60);
static_assert(offsetof(TLameConfig, WriteVBRHeader) == 64);
static_assert(offsetof(TLameConfig, EnableVBR) == 68);
static_assert(offsetof(TLameConfig, VBRQuality) == 72);
static_assert(offsetof(TLameConfig, Reserved) == 76);

// Result codes: 0 is success, anything else a failure.
enum : std::uint32_t {
  LAME_ENC_OK = 0,
  LAME_ENC_BAD_CONFIG = 1,  // record kind, layout or size not understood, or a null pointer
  LAME_ENC_BAD_SETTING = 2, // a setting the encoder cannot honour
  LAME_ENC_BAD_HANDLE = 3,  // unknown or closed stream
  LAME_ENC_BUFFER_SIZE = 4, // the chunk could overflow the announced MP3 buffer
  LAME_ENC_ENCODER_FAILED = 5,
  LAME_ENC_OUT_OF_MEMORY = 6,
  LAME_ENC_FILE_ERROR = 7, // the info frame could not be written into the MP3 file
};

extern "C" {
// Opens a stream. On success sets the 16-bit sample values to pass per chunk, the size of
// the MP3 buffer every later call on the stream may fill, and the stream's handle.
std::uint32_t beInitStream(TLameConfig* Config, std::uint32_t* Samples, std::uint32_t* BufferSize,
                           std::uint32_t* Handle);
// Encodes Samples 16-bit values (interleaved when stereo) into Output.
std::uint32_t beEncodeChunk(std::uint32_t Handle, std::uint32_t Samples, const std::int16_t* Pcm,
                            std::uint8_t* Output, std::uint32_t* OutputBytes);
// Writes the stream's last MP3 bytes into Output.
std::uint32_t beDeinitStream(std::uint32_t Handle, std::uint8_t* Output,
                             std::uint32_t* OutputBytes);
std::uint32_t beCloseStream(std::uint32_t Handle);
// Fills at most LAME_VERSION_RECORD_SIZE bytes: library major and minor, encoder major and
// minor, then whatever the library adds.
void beVersion(std::uint8_t* Version);
// After the flush and once the MP3 file is closed: writes the filled VBR information frame
// over the file's first frame, when the stream was opened with WriteVBRHeader.
std::uint32_t beWriteInfoFrame(std::uint32_t Handle, const char* Mp3FileName);
// After the flush, for a caller that writes the MP3 itself: the filled VBR information frame,
// which goes over the MP3's first frame (behind an ID3v2 tag at the file's start). *Size holds
// the room at Buffer and is set to the frame's bytes, 0 when the stream was opened without
// WriteVBRHeader. Room for fewer than that gets LAME_ENC_BUFFER_SIZE, nothing written and the
// size needed; a buffer of the stream's announced size always holds the frame.
std::uint32_t beInfoFrame(std::uint32_t Handle, std::uint8_t* Buffer, std::uint32_t* Size);
}
