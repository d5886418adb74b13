// SPDX-License-Identifier: GPL-3.0-or-later
// One file's conversion: its encoder stream, its input, its MP3 made aside and where its
// sound stands. It reaches nothing of the component, so a worker thread can own one.
#pragma once

#include "Classes.h"
#include "EncoderStream.h"
#include "LameError.h"
#include "SoundConverter.h"
#include "SoundSource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Hears each chunk's percentage once its MP3 bytes are written; false stops the file there.
using TProgressSink = std::function<bool(std::uint16_t Percent)>;

std::string LibraryFailure(const char* Function, std::uint32_t Code);

// Its resources go in reverse order of declaration: the wave buffer with the decoder, the
// input, the output, and last the encoder stream with its MP3 buffer.
struct TFileConversion {
  std::string InputName;
  std::string OutputName;
  // What the stream was opened with; a handler's InitStream may rewrite the component's record.
  TLameConfig Config{};
  // Converted on a worker thread: the run's program-wide state is not this file's to touch.
  bool OnWorkerThread = false;
  // Asked when a write finds the disk full; true when it made room, so the write is tried again.
  std::function<bool()> MakeRoom;
  // The ID3v2 tag that goes in front of the MP3; empty when the input has none.
  std::vector<std::uint8_t> Tag;
  // Sound that goes to the encoder as it is: a full chunk's bytes, where the sound starts, and
  // the sound's bytes.
  std::uint16_t BlockSize = 0;
  std::uint64_t DataStart = 0;
  std::uint64_t TotalBytes = 0;
  std::uint64_t DoneBytes = 0;
  // Where the converted sound stands: the chunk in hand and the one read after it, in
  // WaveBuffer, and the frames done of those expected.
  std::int16_t* Chunk = nullptr;
  std::int16_t* Next = nullptr;
  std::size_t Got = 0;
  std::uint64_t Done = 0;
  std::uint64_t Expected = 0;
  bool TagWritten = false;
  bool Flushed = false;

  std::unique_ptr<TEncoderStream> Stream;
  // The MP3 under way: made aside and, at the file's turn, held for its name.
  std::unique_ptr<TSaveFile> Save;
  std::unique_ptr<TAsideFile> Aside;
  // The input opened unshared at the file's turn, where the sound is read through the open
  // made ahead of it; and the open the sound is read through.
  std::unique_ptr<TFileStream> InputLock;
  std::unique_ptr<TFileStream> SoundInput;
  std::unique_ptr<TSoundSource> Sound;
  std::unique_ptr<TSoundConverter> Converter;
  std::unique_ptr<std::uint8_t[]> WaveBuffer;

  unsigned Channels() const;
  TAsideFile& Out() { return Save ? Save->File() : *Aside; }

  // The rest of the file's conversion from where it stands, the same on a worker thread and at
  // the file's turn: the tag once, the sound chunk by chunk, the flush, and then the input let
  // go. False when Progress stopped it: the file can go on from there later.
  bool Convert(const TProgressSink& Progress);
  // The totals into the MP3 while it is still aside, then the MP3 under its name and the
  // stream closed.
  void PutInPlace();

  // Reads the header and the tags, and judges the input: either it is left at its first
  // sample byte, to go to the encoder as it is, or a converter is set up to bring it to the
  // stream's format, chunks of Samples frames. It needs no stream, so it can run while the
  // stream stays with its owner.
  void ReadSource(std::uint32_t Samples);
  // The tag, first of the MP3's bytes.
  void WriteTag();
  // Goes on from where the file stands; false when Progress stopped it.
  bool Encode(const TProgressSink& Progress);
  // Flushes the stream into the MP3, once.
  void Finish();
  // The stream's totals into its first audio frame, behind the tag, while the file is aside.
  void WriteInfoFrame();
  void WriteMp3(std::uint32_t Count, const char* Function, const char* WriteFailure);
  // Everything of the input; the stream and the MP3 stay.
  void ReleaseSound() noexcept;

private:
  bool EncodeBytes(const TProgressSink& Progress);
  bool EncodeConverted(const TProgressSink& Progress);
  // The chunk's MP3 bytes into the MP3, then its percentage to Progress.
  bool ChunkDone(std::uint32_t Mp3Bytes, std::uint16_t Percent, const TProgressSink& Progress);
  // The MP3 bytes the chunk made, in the stream's buffer.
  std::uint32_t EncodePcm(const std::uint8_t* Pcm, std::uint32_t Values);
  void Write(const void* Data, std::size_t Count, const char* WriteFailure);
};
