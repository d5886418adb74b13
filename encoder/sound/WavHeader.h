// SPDX-License-Identifier: GPL-3.0-or-later
// The chunk structure of a WAV file, judged before anything is decoded, and a canonical view
// of it (one format chunk, then the sound) that the decoder reads instead of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TFileStream;

inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr std::uint16_t WAVE_FORMAT_MS_ADPCM = 2;
inline constexpr std::uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr std::uint16_t WAVE_FORMAT_ALAW = 6;
inline constexpr std::uint16_t WAVE_FORMAT_MULAW = 7;
inline constexpr std::uint16_t WAVE_FORMAT_IMA_ADPCM = 0x11;
inline constexpr std::uint16_t WAVE_FORMAT_GSM610 = 0x31;
inline constexpr std::uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;
inline constexpr std::uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// A header walk reads no further than this before it calls the file damaged.
inline constexpr std::uint64_t WAV_MAX_CHUNKS_BEFORE_DATA = 1000000;
inline constexpr std::uint64_t WAV_MAX_BYTES_BEFORE_DATA = 64ull << 20;
// A format or fact chunk is a few dozen bytes; past this it is damage, not a header to read.
inline constexpr std::uint32_t WAV_MAX_CHUNK_IN_MEMORY = 1u << 16;
// libsndfile keeps the rate in an int and takes at most 1024 channels; libsoxr takes any
// rate up to that.
inline constexpr std::uint32_t WAV_MAX_SAMPLE_RATE = 0x7FFFFFFF;
inline constexpr std::uint16_t WAV_MAX_CHANNELS = 1024;

struct TWavLayout {
  bool BigEndian = false; // "RIFX"
  std::uint16_t FormatTag = 0;
  // The format that counts: the sub-format's code for an extensible file, else FormatTag.
  std::uint16_t Encoding = 0;
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t BitsPerSample = 0;
  // Which speaker each channel feeds, from an extensible header; 0 when the file says nothing.
  std::uint32_t ChannelMask = 0;
  std::vector<std::uint8_t> Fmt;  // the "fmt " chunk's body as stored
  std::vector<std::uint8_t> Fact; // the "fact" chunk's body, when there is one before the data
  std::uint32_t FactSamples = 0;  // the sample count it gives; 0 when it gives none
  std::uint64_t DataStart = 0;
  std::uint64_t DataBytes = 0;

  // The encoder's own sample format, however the header says so; RIFX holds its samples the
  // other way round.
  bool IsPcm16LittleEndian() const;
};

// Whether a decoder that stopped with this much of the data chunk left has given up rather
// than finished. A finished decoder may leave a cut last block or frame and a short tag (an
// ID3v1 tag is 128 bytes, a Layer III frame at most 2881); more than 8 KiB, and more than one
// block, is sound lost: half a second at 128 kbit/s.
bool SoundStoppedShort(std::uint64_t Undecoded, std::uint16_t BlockAlign);

// Walks the chunks from byte 12 up to "data", through a buffer and within the bounds above.
// A declared data size of 0 or all ones, or one that runs past the end, means "to the end of
// the file"; chunks around the data are skipped. Raises ELameError naming FileName and every
// fault found when the header cannot be trusted.
TWavLayout ReadWavLayout(TFileStream& In, const std::string& FileName);

// A chunk's body: where it starts in the file and how many bytes it holds.
struct TWavChunk {
  std::uint64_t Offset = 0;
  std::uint32_t Size = 0;
};

// The first chunk of each kind that carries tags, before or after the sound.
struct TWavTagChunks {
  std::optional<TWavChunk> Id3;  // "id3 " or "ID3 "
  std::optional<TWavChunk> Info; // "LIST" of type "INFO"
  std::optional<TWavChunk> Bext;
};

// Real files hold a few dozen chunks; past this many, a file is a flood, and the tags walk
// stops there so that it costs the same whatever the chunk count.
inline constexpr std::uint64_t WAV_MAX_TAG_WALK_CHUNKS = 1u << 16;

// Walks a RIFF WAV file's chunks before the data chunk the layout found and after its sound,
// through a buffer, in positioned reads. Nothing for RIFX, RF64 and BW64 files. A chunk that
// runs past the end of the file ends the walk and is not taken.
TWavTagChunks FindTagChunks(TFileStream& In, const TWavLayout& Layout);

// The message of a refused WAV file.
std::string UnsupportedWav(const std::string& FileName, const std::string& Problems);

// A well-formed header for the layout's format and sound: the fmt chunk (and fact) as stored,
// then a data chunk of exactly DataBytes. RF64 when the sound does not fit a 32-bit RIFF size
// (never for RIFX, which ReadWavLayout refuses then).
std::vector<std::uint8_t> CanonicalHeader(const TWavLayout& Layout);
