// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileConversion.h"

#include "SoundFile.h"
#include "Tags.h"
#include "WavHeader.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// How much of a file is done, for both ways of reading it: the share of its sound done,
// quotient and product in extended precision and truncated (53 of 100 bytes is 52 %), and
// 100 only once the file is at its end, whatever a guessed total said.
std::uint16_t PercentDone(std::uint64_t Done, std::uint64_t Total, bool AtEnd) {
  if (AtEnd) return 100;
  if (Total == 0) return 0;
  const long double Share = static_cast<long double>(Done) / static_cast<long double>(Total);
  return static_cast<std::uint16_t>(std::min(Share * 100.0L, 99.0L));
}

// The share of a file's progress that the first pass of a mix of many channels stands for:
// reading and mixing without encoding costs about a tenth of reading, mixing and encoding.
constexpr std::uint16_t MeasureShare = 10;

// Progress through a pass that covers From to To percent, truncated as PercentDone is.
std::uint16_t PercentWithin(std::uint16_t From, std::uint16_t To, std::uint64_t Done,
                            std::uint64_t Total, bool AtEnd) {
  return static_cast<std::uint16_t>(From + PercentDone(Done, Total, AtEnd) * (To - From) / 100);
}

// ".wav" in any case, at the end of the name.
bool NamesWav(const std::string& Name) {
  if (Name.size() < 4) return false;
  std::string Ext = Name.substr(Name.size() - 4);
  for (char& C : Ext)
    C = static_cast<char>(C >= 'A' && C <= 'Z' ? C - 'A' + 'a' : C);
  return Ext == ".wav";
}

} // namespace

std::string LibraryFailure(const char* Function, std::uint32_t Code) {
  return std::string(Function) + " failed " + std::to_string(Code);
}

unsigned TFileConversion::Channels() const {
  return Config.Mode == MONO ? 1 : 2;
}

void TFileConversion::ReadSource(std::uint32_t Samples) {
  TFileStream& Input = *SoundInput;
  std::array<std::uint8_t, 44> Header{};
  const std::size_t HeaderBytes = Input.Read(Header.data(), Header.size());
  const bool Wav = HeaderBytes >= 12 && std::memcmp(Header.data() + 8, "WAVE", 4) == 0;
  if (Wav) {
    const TWavLayout Layout = ReadWavLayout(Input, InputName);
    Tag = ReadTags(Input, Layout);
    if (!Layout.IsPcm16LittleEndian() || Layout.Channels != Channels() ||
        Layout.SampleRate != Config.SampleRate) {
      Sound = OpenSound(Input, Layout, InputName);
      Converter = std::make_unique<TSoundConverter>(*Sound, Channels(), Config.SampleRate);
      return;
    }
    // Already the stream's format: the bytes go to the encoder untouched.
    BlockSize = static_cast<std::uint16_t>(Samples * Layout.BlockAlign);
    TotalBytes = Layout.DataBytes;
    DataStart = Layout.DataStart;
    if (!Input.Seek(Layout.DataStart)) throw ELameError("Read Error");
  } else if (NamesWav(InputName)) {
    // The name promises sound: whatever its real format, or nothing at all.
    Sound = OpenSoundByContent(Input, InputName);
    Converter = std::make_unique<TSoundConverter>(*Sound, Channels(), Config.SampleRate);
    return;
  } else {
    BlockSize = static_cast<std::uint16_t>(Channels() * Samples);
    TotalBytes = Input.Size();
    Input.Rewind();
  }
  // Empty chunks would never advance through the file.
  if (BlockSize == 0) throw ELameError("Chunk size is 0");
}

void TFileConversion::WriteTag() {
  Write(Tag.data(), Tag.size(), "Write error");
}

bool TFileConversion::Convert(const TProgressSink& Progress) {
  if (!TagWritten) {
    WriteTag();
    TagWritten = true;
  }
  if (!Flushed) {
    if (!Encode(Progress)) return false;
    Finish();
  }
  ReleaseSound();
  return true;
}

void TFileConversion::PutInPlace() {
  // The stream knows the totals until it is closed.
  WriteInfoFrame();
  if (!Save->Commit()) throw ELameError("Write error");
  Stream.reset();
}

bool TFileConversion::Encode(const TProgressSink& Progress) {
  return Converter ? EncodeConverted(Progress) : EncodeBytes(Progress);
}

bool TFileConversion::ChunkDone(std::uint32_t Mp3Bytes, std::uint16_t Percent,
                                const TProgressSink& Progress) {
  WriteMp3(Mp3Bytes, "beEncodeChunk", "Write Error");
  return Progress(Percent);
}

bool TFileConversion::EncodeBytes(const TProgressSink& Progress) {
  if (!WaveBuffer) WaveBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(BlockSize);
  while (DoneBytes != TotalBytes) {
    const std::uint64_t ChunkBytes =
        DoneBytes + BlockSize < TotalBytes ? BlockSize : TotalBytes - DoneBytes;
    const auto Bytes = static_cast<std::size_t>(ChunkBytes);
    if (SoundInput->ReadAt(DataStart + DoneBytes, WaveBuffer.get(), Bytes) != Bytes)
      throw ELameError("Read Error");
    // An odd last byte is read but not encoded.
    const std::uint32_t Mp3Bytes =
        EncodePcm(WaveBuffer.get(), static_cast<std::uint32_t>(ChunkBytes / 2));
    DoneBytes += ChunkBytes;
    if (!ChunkDone(Mp3Bytes, PercentDone(DoneBytes, TotalBytes, DoneBytes == TotalBytes), Progress))
      return false;
  }
  return true;
}

bool TFileConversion::EncodeConverted(const TProgressSink& Progress) {
  const std::size_t Frames = Stream->Samples();
  const std::size_t Values = Frames * Channels();
  // The first pass finds how loud the mix gets: nothing for the encoder yet, but the file is
  // under way, and a cancel must be heard.
  const bool TwoPasses = Converter->Measuring() || Converter->MeasuredFrames() != 0;
  while (Converter->Measure())
    if (!Progress(PercentWithin(0, MeasureShare, Converter->MeasuredFrames(),
                                Converter->SourceFrames(), false)))
      return false;
  const std::uint16_t From = TwoPasses ? MeasureShare : 0;
  if (!WaveBuffer) {
    // Two chunks: the next one is read before this one is reported, so that 100 % comes
    // with the last chunk and only with it.
    WaveBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(2 * Values * sizeof(std::int16_t));
    Chunk = reinterpret_cast<std::int16_t*>(WaveBuffer.get());
    Next = Chunk + Values;
    Expected = Converter->ExpectedFrames();
    Got = Converter->Read(Chunk, Frames);
  }
  while (Got != 0) {
    const std::size_t NextGot = Converter->Read(Next, Frames);
    const std::uint32_t Mp3Bytes = EncodePcm(reinterpret_cast<const std::uint8_t*>(Chunk),
                                             static_cast<std::uint32_t>(Got * Channels()));
    Done += Got;
    std::swap(Chunk, Next);
    Got = NextGot;
    if (!ChunkDone(Mp3Bytes, PercentWithin(From, 100, Done, Expected, NextGot == 0), Progress))
      return false;
  }
  return true;
}

std::uint32_t TFileConversion::EncodePcm(const std::uint8_t* Pcm, std::uint32_t Values) {
  std::uint32_t Mp3Bytes = 0;
  const std::uint32_t Result =
      beEncodeChunk(Stream->Handle(), Values, reinterpret_cast<const std::int16_t*>(Pcm),
                    Stream->Buffer(), &Mp3Bytes);
  if (!OnWorkerThread) NoteLameResult(Result);
  if (Result != 0) throw ELameError(LibraryFailure("beEncodeChunk", Result));
  return Mp3Bytes;
}

void TFileConversion::Finish() {
  std::uint32_t FlushBytes = 0;
  if (const std::uint32_t Result = beDeinitStream(Stream->Handle(), Stream->Buffer(), &FlushBytes);
      Result != 0)
    throw ELameError(LibraryFailure("beDeinitStream", Result));
  WriteMp3(FlushBytes, "beDeinitStream", "Write error");
  Flushed = true;
}

void TFileConversion::WriteInfoFrame() {
  if (Config.WriteVBRHeader == 0) return;
  // The MP3 buffer is free once the flush is written, and holds any frame.
  std::uint32_t Count = Stream->BufferSize();
  if (const std::uint32_t Result = beInfoFrame(Stream->Handle(), Stream->Buffer(), &Count);
      Result != 0)
    throw ELameError(LibraryFailure("beInfoFrame", Result));
  if (Count > Stream->BufferSize())
    throw ELameError("beInfoFrame reported more bytes than its buffer holds");
  // Over the placeholder the stream began with, right behind the tag. A lost write is the
  // MP3's to remember: its commit refuses it.
  Out().WriteAt(Tag.size(), Stream->Buffer(), Count, MakeRoom);
}

void TFileConversion::WriteMp3(std::uint32_t Count, const char* Function,
                               const char* WriteFailure) {
  // Never read past the buffer, whatever the library claims.
  if (Count > Stream->BufferSize())
    throw ELameError(std::string(Function) + " reported more bytes than its buffer holds");
  Write(Stream->Buffer(), Count, WriteFailure);
}

void TFileConversion::Write(const void* Data, std::size_t Count, const char* WriteFailure) {
  // Lost for good, room made or not: the MP3 will never take its name, so the file stops here.
  if (!Out().Write(Data, Count, MakeRoom)) throw ELameError(WriteFailure);
}

void TFileConversion::ReleaseSound() noexcept {
  WaveBuffer.reset();
  Converter.reset();
  Sound.reset();
  SoundInput.reset();
  InputLock.reset();
}
