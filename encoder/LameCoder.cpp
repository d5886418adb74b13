// SPDX-License-Identifier: GPL-3.0-or-later
#include "LameCoder.h"

#include "Forms.h"
#include "SoundConverter.h"
#include "SoundFile.h"
#include "SysUtils.h"
#include "Tags.h"
#include "WavHeader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace {

std::uint32_t GLastResult = 0;

// Program-wide: a nested run would tear down files and buffers that the outer run still uses,
// whichever component it belongs to.
std::atomic<bool> GRunning{false};

std::string LibraryFailure(const char* Function, std::uint32_t Code) {
  return std::string(Function) + " failed " + std::to_string(Code);
}

// Channels of the encoder stream a mode code opens.
unsigned StreamChannels(std::int32_t Mode) {
  return Mode == MONO ? 1 : 2;
}

// How much of a file is done, for both ways of reading it: the share of its sound done,
// quotient and product in extended precision and truncated (53 of 100 bytes is 52 %), and
// 100 only once the file is at its end, whatever a guessed total said.
std::uint16_t PercentDone(std::uint64_t Done, std::uint64_t Total, bool AtEnd) {
  if (AtEnd) return 100;
  if (Total == 0) return 0;
  const long double Share = static_cast<long double>(Done) / static_cast<long double>(Total);
  return static_cast<std::uint16_t>(std::min(Share * 100.0L, 99.0L));
}

} // namespace

std::uint32_t LastLameResult() {
  return GLastResult;
}

TLameVersion::TLameVersion() {
  beVersion(FRecord.data());
}

void TLameVersion::Assign(const TPersistent* Source) {
  const auto* Other = dynamic_cast<const TLameVersion*>(Source);
  if (!Other) return TPersistent::Assign(Source);
  std::copy_n(Other->FRecord.begin(), 4, FRecord.begin());
}

void FillConfig(const TLameSettings& S, TLameConfig& Config) {
  Config.Kind = LAME_CONFIG_KIND;
  Config.LayoutVersion = LAME_CONFIG_LAYOUT;
  Config.Size = LAME_CONFIG_SIZE;
  Config.SampleRate = S.SampleRate;
  Config.OutSampleRate = 0;
  Config.Mode = S.Mode;
  Config.Bitrate = S.Bitrate;
  Config.MaxBitrate = S.MaxBitrate;
  Config.Quality = S.Quality;
  Config.MpegVersion = LAME_MPEG1;
  Config.PsyModel = 0;
  Config.Emphasis = 0;
  Config.Private = S.Private;
  Config.CRC = S.CRC;
  Config.Copyright = S.Copyright;
  Config.Original = S.Original;
  Config.WriteVBRHeader = S.WriteVBRHeader;
  Config.EnableVBR = S.EnableVBR;
  Config.VBRQuality = S.VBRQuality;
}

std::unique_ptr<TEncoderStream> TEncoderStream::Open(TLameConfig& Config, std::uint32_t& Result) {
  std::unique_ptr<TEncoderStream> Stream(new TEncoderStream);
  Result = beInitStream(&Config, &Stream->FSamples, &Stream->FBufferSize, &Stream->FHandle);
  if (Result != 0) return nullptr;
  Stream->FOpen = true;
  // Should this throw, the stream closes with its owner.
  Stream->FBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(Stream->FBufferSize);
  return Stream;
}

TEncoderStream::~TEncoderStream() {
  Close();
}

std::uint32_t TEncoderStream::Close() {
  FBuffer.reset();
  if (!FOpen) return 0;
  FOpen = false;
  return beCloseStream(FHandle);
}

TLameCoder::TLameCoder(TComponent* AOwner)
    : TComponent(AOwner), FInputFiles(std::make_unique<TStringList>()),
      FOutputFiles(std::make_unique<TStringList>()), FLameVersion(std::make_unique<TLameVersion>()),
      FDefaultExt(".mp3") {}

TLameCoder::~TLameCoder() = default;

void TLameCoder::Assign(const TPersistent* Source) {
  const auto* Other = dynamic_cast<const TLameCoder*>(Source);
  if (!Other) return TPersistent::Assign(Source);
  // As stored: WriteVBRHeader is not derived from EnableVBR here.
  FSettings = Other->FSettings;
}

void ApplyStereoVbrPreset(TLameCoder& Coder, std::uint32_t Bitrate, MPEG_QUALITY Quality) {
  Coder.SetSampleRate(44100);
  Coder.SetBitrate(Bitrate);
  Coder.SetMode(STEREO);
  Coder.SetQuality(Quality);
  Coder.SetEnableVBR(LongTrue);
  Coder.SetCopyright(0);
  Coder.SetOriginal(LongTrue);
  Coder.SetCRC(LongTrue);
}

void TLameCoder::SetEnableVBR(LongBool Value) {
  FSettings.EnableVBR = Value;
  FSettings.WriteVBRHeader = Value;
}

void TLameCoder::SetInputFiles(const TStrings* Value) {
  FInputFiles->Assign(Value);
  FOutputFiles->Clear();
  for (int I = 0; I < FInputFiles->Count(); ++I)
    FOutputFiles->Add(ChangeFileExt(FInputFiles->Get(I), FDefaultExt));
}

void TLameCoder::SetOutputFiles(const TStrings* Value) {
  FOutputFiles->Assign(Value);
}

std::uint32_t TLameCoder::InitStream() {
  FillConfig(FSettings, FConfig);
  // A stream still open from an earlier call goes first.
  FStream.reset();
  std::uint32_t Result = 0;
  FStream = TEncoderStream::Open(FConfig, Result);
  GLastResult = Result;
  return Result;
}

std::uint32_t TLameCoder::DeinitStream(std::uint8_t* Buffer, std::uint32_t* Count) {
  return beDeinitStream(FStream ? FStream->Handle() : 0, Buffer, Count);
}

std::uint32_t TLameCoder::CloseStream() {
  // Handle 0 is never a stream: the library answers as for any unknown one.
  const std::uint32_t Result = FStream ? FStream->Close() : beCloseStream(0);
  FStream.reset();
  return Result;
}

bool TLameCoder::Running() {
  return GRunning;
}

// Everything about the file in hand. Its resources go in reverse order of declaration: the
// wave buffer with the decoder, the input, the output, and last the encoder stream with its
// MP3 buffer.
struct TLameCoder::TFile {
  std::uint16_t Num = 0;
  std::string InputName;
  std::string OutputName;
  // What the stream was opened with; a handler's InitStream may rewrite the component's copy.
  TLameConfig Config{};
  // Converted ahead: the run's shared state is not this file's to touch.
  bool Ahead = false;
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
  bool Flushed = false;

  std::unique_ptr<TEncoderStream> Stream;
  std::optional<TFileStream> Out;
  std::optional<TFileStream> In;
  std::unique_ptr<TSoundSource> Sound;
  std::unique_ptr<TSoundConverter> Converter;
  std::unique_ptr<std::uint8_t[]> WaveBuffer;

  unsigned Channels() const { return StreamChannels(Config.Mode); }

  // Everything but the stream, in the same order; false when the output did not close cleanly.
  bool ReleaseFiles() noexcept {
    WaveBuffer.reset();
    Converter.reset();
    Sound.reset();
    In.reset();
    const bool Closed = !Out || Out->Close();
    Out.reset();
    return Closed;
  }
};

namespace {

// What a conversion ahead keeps of each chunk in its unnamed file, in front of the chunk's
// MP3 bytes; the flush comes last, marked as such.
struct TChunkRecord {
  std::uint32_t Mp3Bytes = 0;
  std::uint16_t Percent = 0;
  std::uint16_t Reserved = 0;
};
constexpr std::uint16_t FlushMark = 0xFFFF;

// Enough to tell that a file was written to since.
struct TFileVersion {
  std::uint64_t Size = 0;
  timespec Modified{};
  timespec Changed{};
  bool operator==(const TFileVersion& O) const {
    return Size == O.Size && Modified.tv_sec == O.Modified.tv_sec &&
           Modified.tv_nsec == O.Modified.tv_nsec && Changed.tv_sec == O.Changed.tv_sec &&
           Changed.tv_nsec == O.Changed.tv_nsec;
  }
};

std::optional<TFileVersion> FileVersion(const std::string& Name) {
  struct stat St {};
  if (::stat(Name.c_str(), &St) != 0) return std::nullopt;
  return TFileVersion{static_cast<std::uint64_t>(St.st_size), St.st_mtim, St.st_ctim};
}

std::string FolderOf(const std::string& Name) {
  const auto Slash = Name.rfind('/');
  if (Slash == std::string::npos) return ".";
  return Slash == 0 ? "/" : Name.substr(0, Slash);
}

} // namespace

// A file converted ahead of its turn by a worker thread, into a file that no name reaches.
struct TLameCoder::TAhead {
  int Index = 0;
  TLameSettings Settings;
  std::string InputName;
  std::string OutputName;
  TFile File;
  std::optional<TFileVersion> Before;
  std::optional<TFileVersion> After;
  std::atomic<bool> Stop{false};
  bool Failed = false;
  std::thread Worker;

  ~TAhead() { Halt(); }
  // Lets the worker finish the chunk in hand, and waits for it.
  void Halt() noexcept {
    Stop = true;
    if (Worker.joinable()) Worker.join();
  }
};

// What spans the files of a run: each output written so far, with the input it was written
// from, and the files converted ahead, in list order.
struct TLameCoder::TRun {
  std::map<TFileIdentity, TFileIdentity> Written;
  std::deque<std::unique_ptr<TAhead>> Ahead;
  int Launched = 0;
  int Count = 0;

  // Every way out of the run stops the workers; their files vanish with them.
  ~TRun() {
    for (auto& A : Ahead)
      A->Halt();
  }
};

void TLameCoder::Process() {
  if (GRunning.exchange(true)) throw ELameError("A conversion is already running");
  struct TRunningFlag {
    ~TRunningFlag() { GRunning = false; }
  } RunningFlag;

  FCancel = false;
  if (OnBeginProcess) OnBeginProcess(this);
  const int Count = FInputFiles->Count();
  TRun Run;
  Run.Count = Count;
  for (int I = 0; I < Count; ++I)
    if (!ProcessFile(Run, I)) return;
  if (OnEndProcess) OnEndProcess(this);
}

void TLameCoder::LaunchAhead(TRun& Run, int Index) {
  Run.Launched = std::max(Run.Launched, Index + 1);
  const long Last = std::min<long>(Run.Count, static_cast<long>(Index) + std::max(FJobs, 1u));
  for (; Run.Launched < Last; ++Run.Launched) {
    const int J = Run.Launched;
    // A file with no output name fails in its turn; nothing to do ahead.
    if (J >= FOutputFiles->Count()) continue;
    auto A = std::make_unique<TAhead>();
    A->Index = J;
    A->Settings = FSettings;
    A->InputName = FInputFiles->Get(J);
    A->OutputName = FOutputFiles->Get(J);
    TAhead& Started = *A;
    Run.Ahead.push_back(std::move(A));
    try {
      Started.Worker = std::thread([this, &Started] { ConvertAhead(Started); });
    } catch (const std::system_error&) {
      // No thread to be had: the file simply waits for its turn.
      Started.Failed = true;
    }
  }
}

void TLameCoder::ConvertAhead(TAhead& A) noexcept {
  try {
    TFile& File = A.File;
    File.Ahead = true;
    File.InputName = A.InputName;
    File.OutputName = A.OutputName;
    FillConfig(A.Settings, File.Config);
    std::uint32_t Result = 0;
    File.Stream = TEncoderStream::Open(File.Config, Result);
    if (!File.Stream) throw ELameError(LibraryFailure("beInitStream", Result));
    A.Before = FileVersion(A.InputName);
    File.In.emplace(A.InputName, TFileStream::TMode::Peek);
    std::array<std::uint8_t, 44> Header{};
    ReadSource(File, Header);
    File.Out.emplace(FolderOf(A.OutputName), TFileStream::TMode::Unnamed);
    // The record, then the MP3 bytes it counts.
    const auto Put = [&](const TChunkRecord& Record, const char* Function,
                         const char* WriteFailure) {
      if (File.Out->Write(&Record, sizeof Record) != sizeof Record) throw ELameError(WriteFailure);
      WriteMp3(File, Record.Mp3Bytes, Function, WriteFailure);
    };
    const auto Keep = [&](std::uint32_t Mp3Bytes, std::uint16_t Percent) {
      Put({Mp3Bytes, Percent, 0}, "beEncodeChunk", "Write Error");
      return !A.Stop;
    };
    if (Encode(File, Keep)) {
      Put({Flush(File), FlushMark, 0}, "beDeinitStream", "Write error");
      File.Flushed = true;
      // While it waits for its turn, a finished file holds only its stream and its copy.
      File.WaveBuffer.reset();
      File.Converter.reset();
      File.Sound.reset();
    }
    A.After = FileVersion(A.InputName);
  } catch (...) {
    // Never reported from here: the file is converted again in its turn.
    A.Failed = true;
  }
}

std::unique_ptr<TLameCoder::TAhead> TLameCoder::TakeAhead(TRun& Run, int Index, const TFile& File,
                                                          const TLameSettings& Opened) {
  // Num wraps at 65 536 files; the index does not.
  if (Run.Ahead.empty() || Run.Ahead.front()->Index != Index) return nullptr;
  std::unique_ptr<TAhead> A = std::move(Run.Ahead.front());
  Run.Ahead.pop_front();
  A->Halt();
  const auto Now = FileVersion(File.InputName);
  const bool Same = !A->Failed && A->Settings == Opened && A->InputName == File.InputName &&
                    A->OutputName == File.OutputName &&
                    A->File.In->Identity() == File.In->Identity() && Now && A->Before == Now &&
                    A->After == Now;
  if (!Same) return nullptr;
  return A;
}

bool TLameCoder::ProcessFile(TRun& Run, int Index) {
  LaunchAhead(Run, Index);
  if (const std::uint32_t Result = InitStream(); Result != 0)
    throw ELameError(LibraryFailure("beInitStream", Result));
  const TLameSettings Opened = FSettings;
  // Outlives the file, whose sound may be read through it.
  std::unique_ptr<TAhead> Ahead;
  TFile File;
  File.Num = static_cast<std::uint16_t>(Index);
  File.Config = FConfig;
  // The file owns its stream: a handler's stream steps cannot reach it.
  File.Stream = std::move(FStream);
  FRunStream = File.Stream.get();
  struct TShown {
    const TEncoderStream*& Shown;
    ~TShown() { Shown = nullptr; }
  } Shown{FRunStream};

  // Copies: a handler may edit the lists while it holds the name.
  if (OnBeginFile) OnBeginFile(this, File.Num, std::string(FInputFiles->Get(Index)));
  File.InputName = FInputFiles->Get(Index);
  File.OutputName = FOutputFiles->Get(Index);

  File.In.emplace(File.InputName, TFileStream::TMode::OpenRead);
  // A refused input must leave an existing output as it was, so it is judged first.
  ReadSource(File, FWaveHeader);
  // Two inputs of one run that name the same output (x.wav and x.WAV): the second would
  // silently replace the first MP3. The same input twice writes the same bytes again.
  if (const auto Output = FileIdentity(File.OutputName)) {
    const auto Written = Run.Written.find(*Output);
    if (Written != Run.Written.end() && Written->second != File.In->Identity())
      throw EFCreateError::ForFile(File.OutputName);
  }
  File.Out.emplace(File.OutputName, TFileStream::TMode::Create);
  Run.Written[File.Out->Identity()] = File.In->Identity();

  const auto Show = [&](std::uint32_t Mp3Bytes, std::uint16_t Percent) {
    WriteMp3(File, Mp3Bytes, "beEncodeChunk", "Write Error");
    return Report(Percent);
  };
  Ahead = TakeAhead(Run, Index, File, Opened);
  if (Ahead) {
    if (!Replay(File, *Ahead)) return false;
    // From here on the stream that made those bytes goes on, from where it stopped.
    TFile& From = Ahead->File;
    File.Stream = std::move(From.Stream);
    FRunStream = File.Stream.get();
    File.Flushed = From.Flushed;
    if (!File.Flushed) {
      File.DoneBytes = From.DoneBytes;
      File.WaveBuffer = std::move(From.WaveBuffer);
      File.Chunk = From.Chunk;
      File.Next = From.Next;
      File.Got = From.Got;
      File.Done = From.Done;
      File.Expected = From.Expected;
      File.Converter = std::move(From.Converter);
      File.Sound = std::move(From.Sound);
      if (!File.Converter && !File.In->Seek(File.DataStart + File.DoneBytes))
        throw ELameError("Read Error");
    }
  }
  if (!File.Flushed) {
    if (!Encode(File, Show)) return false;
    WriteMp3(File, Flush(File), "beDeinitStream", "Write error");
  }
  // Read while the run still holds the input; written once the info frame is in place.
  const TTagCopy Tags(*File.In, *File.Out);
  // Network and FUSE file systems may report a lost write only when the file is closed.
  if (!File.ReleaseFiles()) throw ELameError("Write error");

  // The info frame goes over the first frame of the closed file, while the stream still
  // knows the totals.
  const std::uint32_t InfoResult =
      File.Config.WriteVBRHeader != 0
          ? beWriteInfoFrame(File.Stream->Handle(), File.OutputName.c_str())
          : 0;
  File.Stream.reset();
  if (InfoResult != 0) throw ELameError(LibraryFailure("beWriteInfoFrame", InfoResult));
  Tags.WriteInto();

  if (OnEndFile) OnEndFile(this, File.Num, std::string(FOutputFiles->Get(Index)));
  return true;
}

bool TLameCoder::Replay(TFile& File, TAhead& Ahead) {
  TFileStream& Kept = *Ahead.File.Out;
  Kept.Rewind();
  for (;;) {
    TChunkRecord Record;
    const std::size_t Got = Kept.Read(&Record, sizeof Record);
    // Stopped before its flush: the stream goes on from its last chunk.
    if (Got == 0) return true;
    if (Got != sizeof Record || Record.Mp3Bytes > File.Stream->BufferSize() ||
        Kept.Read(File.Stream->Buffer(), Record.Mp3Bytes) != Record.Mp3Bytes)
      throw ELameError("Read Error");
    if (Record.Percent == FlushMark) {
      WriteMp3(File, Record.Mp3Bytes, "beDeinitStream", "Write error");
      return true;
    }
    WriteMp3(File, Record.Mp3Bytes, "beEncodeChunk", "Write Error");
    if (!Report(Record.Percent)) return false;
  }
}

std::uint32_t TLameCoder::Flush(TFile& File) {
  std::uint32_t FlushBytes = 0;
  if (const std::uint32_t Result =
          beDeinitStream(File.Stream->Handle(), File.Stream->Buffer(), &FlushBytes);
      Result != 0)
    throw ELameError(LibraryFailure("beDeinitStream", Result));
  return FlushBytes;
}

void TLameCoder::ReadSource(TFile& File, std::array<std::uint8_t, 44>& Header) {
  TFileStream& In = *File.In;
  Header.fill(0);
  const std::size_t HeaderBytes = In.Read(Header.data(), Header.size());
  const bool Wav = HeaderBytes >= 12 && std::memcmp(Header.data() + 8, "WAVE", 4) == 0;
  const std::uint32_t Samples = File.Stream->Samples();
  if (Wav) {
    const TWavLayout Layout = ReadWavLayout(In, File.InputName);
    if (!Layout.IsPcm16LittleEndian() || Layout.Channels != File.Channels() ||
        Layout.SampleRate != File.Config.SampleRate) {
      File.Sound = OpenSound(In, Layout, File.InputName);
      File.Converter =
          std::make_unique<TSoundConverter>(*File.Sound, File.Channels(), File.Config.SampleRate);
      return;
    }
    // Already the stream's format: the bytes go to the encoder untouched.
    File.BlockSize = static_cast<std::uint16_t>(Samples * Layout.BlockAlign);
    File.TotalBytes = Layout.DataBytes;
    File.DataStart = Layout.DataStart;
    if (!In.Seek(Layout.DataStart)) throw ELameError("Read Error");
  } else {
    File.BlockSize = static_cast<std::uint16_t>(File.Channels() * Samples);
    File.TotalBytes = In.Size();
    In.Rewind();
  }
  // Empty chunks would never advance through the file.
  if (File.BlockSize == 0) throw ELameError("Chunk size is 0");
}

bool TLameCoder::Encode(TFile& File, const TChunkSink& Sink) {
  return File.Converter ? EncodeConverted(File, Sink) : EncodeBytes(File, Sink);
}

bool TLameCoder::EncodeBytes(TFile& File, const TChunkSink& Sink) {
  if (!File.WaveBuffer)
    File.WaveBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(File.BlockSize);
  while (File.DoneBytes != File.TotalBytes) {
    const std::uint64_t ChunkBytes = File.DoneBytes + File.BlockSize < File.TotalBytes
                                         ? File.BlockSize
                                         : File.TotalBytes - File.DoneBytes;
    const auto Bytes = static_cast<std::size_t>(ChunkBytes);
    if (File.In->Read(File.WaveBuffer.get(), Bytes) != Bytes) throw ELameError("Read Error");
    // An odd last byte is read but not encoded.
    const std::uint32_t Mp3Bytes =
        EncodePcm(File, File.WaveBuffer.get(), static_cast<std::uint32_t>(ChunkBytes / 2));
    File.DoneBytes += ChunkBytes;
    const bool AtEnd = File.DoneBytes == File.TotalBytes;
    if (!Sink(Mp3Bytes, PercentDone(File.DoneBytes, File.TotalBytes, AtEnd))) return false;
  }
  return true;
}

bool TLameCoder::EncodeConverted(TFile& File, const TChunkSink& Sink) {
  const std::size_t Channels = File.Channels();
  const std::size_t Frames = File.Stream->Samples();
  const std::size_t Values = Frames * Channels;
  if (!File.WaveBuffer) {
    // Two chunks: the next one is read before this one is reported, so that 100 % comes
    // with the last chunk and only with it.
    File.WaveBuffer =
        std::make_unique_for_overwrite<std::uint8_t[]>(2 * Values * sizeof(std::int16_t));
    File.Chunk = reinterpret_cast<std::int16_t*>(File.WaveBuffer.get());
    File.Next = File.Chunk + Values;
    File.Expected = File.Converter->ExpectedFrames();
    File.Got = File.Converter->Read(File.Chunk, Frames);
  }
  while (File.Got != 0) {
    const std::size_t NextGot = File.Converter->Read(File.Next, Frames);
    const std::uint32_t Mp3Bytes =
        EncodePcm(File, reinterpret_cast<const std::uint8_t*>(File.Chunk),
                  static_cast<std::uint32_t>(File.Got * Channels));
    File.Done += File.Got;
    std::swap(File.Chunk, File.Next);
    File.Got = NextGot;
    if (!Sink(Mp3Bytes, PercentDone(File.Done, File.Expected, NextGot == 0))) return false;
  }
  return true;
}

std::uint32_t TLameCoder::EncodePcm(TFile& File, const std::uint8_t* Pcm, std::uint32_t Values) {
  std::uint32_t Mp3Bytes = 0;
  const std::uint32_t Result =
      beEncodeChunk(File.Stream->Handle(), Values, reinterpret_cast<const std::int16_t*>(Pcm),
                    File.Stream->Buffer(), &Mp3Bytes);
  if (!File.Ahead) GLastResult = Result;
  if (Result != 0) throw ELameError(LibraryFailure("beEncodeChunk", Result));
  return Mp3Bytes;
}

bool TLameCoder::Report(std::uint16_t Percent) {
  if (OnProgress) OnProgress(this, Percent);
  ProcessMessages();
  return !FCancel;
}

void TLameCoder::WriteMp3(TFile& File, std::uint32_t Count, const char* Function,
                          const char* WriteFailure) {
  // Never read past the buffer, whatever the library claims.
  if (Count > File.Stream->BufferSize())
    throw ELameError(std::string(Function) + " reported more bytes than its buffer holds");
  if (Count != 0 && File.Out->Write(File.Stream->Buffer(), Count) != Count)
    throw ELameError(WriteFailure);
}
