#include "LameCoder.h"

#include "SoundConverter.h"
#include "SoundFile.h"
#include "WavHeader.h"
#include "rtl/Forms.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace {

std::uint32_t GLastResult = 0;

// Program-wide: a nested run would tear down files and buffers that the outer run still uses,
// whichever component it belongs to.
std::atomic<bool> GRunning{false};

std::string LibraryFailure(const char* Function, std::uint32_t Code) {
  return std::string(Function) + " failed " + std::to_string(Code);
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

TLameCoder::TLameCoder(TComponent* AOwner)
    : TComponent(AOwner), FInputFiles(std::make_unique<TStringList>()),
      FOutputFiles(std::make_unique<TStringList>()), FLameVersion(std::make_unique<TLameVersion>()),
      FDefaultExt(".mp3") {}

TLameCoder::~TLameCoder() {
  FInputFiles.reset();
  FOutputFiles.reset();
  FLameVersion.reset();
}

void TLameCoder::Assign(const TPersistent* Source) {
  const auto* Other = dynamic_cast<const TLameCoder*>(Source);
  if (!Other) return TPersistent::Assign(Source);
  // Stored values as they are: WriteVBRHeader is not derived from EnableVBR here.
  FSampleRate = Other->FSampleRate;
  FMode = Other->FMode;
  FBitrate = Other->FBitrate;
  FMaxBitrate = Other->FMaxBitrate;
  FQuality = Other->FQuality;
  FPrivate = Other->FPrivate;
  FCRC = Other->FCRC;
  FCopyright = Other->FCopyright;
  FOriginal = Other->FOriginal;
  FWriteVBRHeader = Other->FWriteVBRHeader;
  FEnableVBR = Other->FEnableVBR;
  FVBRQuality = Other->FVBRQuality;
}

void ApplyConversionSettings(TLameCoder& Coder, std::uint32_t Bitrate, MPEG_QUALITY Quality) {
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
  FEnableVBR = Value;
  FWriteVBRHeader = Value;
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
  // Only the first 76 bytes: the reserved tail stays as the component was created.
  FConfig.Kind = LAME_CONFIG_KIND;
  FConfig.LayoutVersion = LAME_CONFIG_LAYOUT;
  FConfig.Size = LAME_CONFIG_SIZE;
  FConfig.SampleRate = FSampleRate;
  FConfig.OutSampleRate = 0;
  FConfig.Mode = FMode;
  FConfig.Bitrate = FBitrate;
  FConfig.MaxBitrate = FMaxBitrate;
  FConfig.Quality = FQuality;
  FConfig.MpegVersion = LAME_MPEG1;
  FConfig.PsyModel = 0;
  FConfig.Emphasis = 0;
  FConfig.Private = FPrivate;
  FConfig.CRC = FCRC;
  FConfig.Copyright = FCopyright;
  FConfig.Original = FOriginal;
  FConfig.WriteVBRHeader = FWriteVBRHeader;
  FConfig.EnableVBR = FEnableVBR;
  FConfig.VBRQuality = FVBRQuality;

  FMp3Buffer.reset();
  const std::uint32_t Result = beInitStream(&FConfig, &FSamples, &FMp3BufferSize, &FStream);
  GLastResult = Result;
  if (Result == 0) {
    try {
      FMp3Buffer = std::make_unique_for_overwrite<std::uint8_t[]>(FMp3BufferSize);
    } catch (...) {
      // The caller only closes streams that InitStream reported open.
      beCloseStream(FStream);
      throw;
    }
  }
  return Result;
}

std::uint32_t TLameCoder::DeinitStream(std::uint8_t* Buffer, std::uint32_t* Count) {
  return beDeinitStream(FStream, Buffer, Count);
}

std::uint32_t TLameCoder::CloseStream() {
  FMp3Buffer.reset();
  return beCloseStream(FStream);
}

bool TLameCoder::CleanUp() noexcept {
  FWaveBuffer.reset();
  FConverter.reset();
  FSound.reset();
  FInStream.reset();
  const bool Closed = !FOutStream || FOutStream->Close();
  FOutStream.reset();
  return Closed;
}

struct TLameCoder::TRun {
  std::uint64_t TotalBytes = 0;
  std::uint64_t DoneBytes = 0;
  std::uint64_t ChunkBytes = 0;
  std::uint16_t BlockSize = 0;
  std::string InputName;
  std::string OutputName;
  // Each output of the run, with the input it was written from.
  std::map<TFileIdentity, TFileIdentity> Written;
};

// However a file ends, its buffer and files go first, then the MP3 buffer and the stream.
class TLameCoder::TFileScope {
public:
  explicit TFileScope(TLameCoder& Coder) : FCoder(Coder) {}
  TFileScope(const TFileScope&) = delete;
  TFileScope& operator=(const TFileScope&) = delete;
  ~TFileScope() { Close(); }

  void Close() noexcept {
    FCoder.CleanUp();
    if (FStreamOpen) {
      FStreamOpen = false;
      FCoder.CloseStream();
    }
  }

private:
  TLameCoder& FCoder;
  bool FStreamOpen = true;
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
  for (int I = 0; I < Count; ++I)
    if (!ProcessFile(Run, I)) return;
  if (OnEndProcess) OnEndProcess(this);
}

bool TLameCoder::ProcessFile(TRun& Run, int Index) {
  const auto Num = static_cast<std::uint16_t>(Index);
  if (const std::uint32_t Result = InitStream(); Result != 0)
    throw ELameError(LibraryFailure("beInitStream", Result));
  TFileScope Scope(*this);

  // Copies: a handler may edit the lists while it holds the name.
  if (OnBeginFile) OnBeginFile(this, Num, std::string(FInputFiles->Get(Index)));
  Run.InputName = FInputFiles->Get(Index);
  Run.OutputName = FOutputFiles->Get(Index);

  FInStream = std::make_unique<TFileStream>(Run.InputName, TFileStream::TMode::OpenRead);
  // A refused input must leave an existing output as it was, so it is judged first.
  ReadSource(Run);
  // Two inputs of one run that name the same output (x.wav and x.WAV): the second would
  // silently replace the first MP3. The same input twice writes the same bytes again.
  if (const auto Output = FileIdentity(Run.OutputName)) {
    const auto Written = Run.Written.find(*Output);
    if (Written != Run.Written.end() && Written->second != FInStream->Identity())
      throw EFCreateError::ForFile(Run.OutputName);
  }
  FOutStream = std::make_unique<TFileStream>(Run.OutputName, TFileStream::TMode::Create);
  Run.Written[FOutStream->Identity()] = FInStream->Identity();

  if (!(FConverter ? EncodeConverted() : EncodeBytes(Run))) return false;

  std::uint32_t FlushBytes = 0;
  if (const std::uint32_t Result = DeinitStream(FMp3Buffer.get(), &FlushBytes); Result != 0)
    throw ELameError(LibraryFailure("beDeinitStream", Result));
  WriteMp3(FlushBytes, "beDeinitStream", "Write error");
  // Network and FUSE file systems may report a lost write only when the file is closed.
  if (!CleanUp()) throw ELameError("Write error");
  // The info frame goes over the first frame of the closed file, while the stream still
  // knows the totals.
  const std::uint32_t InfoResult =
      FConfig.WriteVBRHeader != 0 ? beWriteInfoFrame(FStream, Run.OutputName.c_str()) : 0;
  Scope.Close();
  if (InfoResult != 0) throw ELameError(LibraryFailure("beWriteInfoFrame", InfoResult));

  if (OnEndFile) OnEndFile(this, Num, std::string(FOutputFiles->Get(Index)));
  return true;
}

void TLameCoder::ReadSource(TRun& Run) {
  FWaveHeader.fill(0);
  const std::size_t HeaderBytes = FInStream->Read(FWaveHeader.data(), FWaveHeader.size());
  const bool Wav = HeaderBytes >= 12 && std::memcmp(FWaveHeader.data() + 8, "WAVE", 4) == 0;
  if (Wav) {
    const TWavLayout Layout = ReadWavLayout(*FInStream, Run.InputName);
    const unsigned Channels = FConfig.Mode == MONO ? 1 : 2;
    if (!Layout.IsPcm(16) || Layout.Channels != Channels ||
        Layout.SampleRate != FConfig.SampleRate) {
      FSound = std::make_unique<TSoundFile>(*FInStream, Layout, Run.InputName);
      FConverter = std::make_unique<TSoundConverter>(*FSound, Channels, FConfig.SampleRate);
      return;
    }
    // Already the stream's format: the bytes go to the encoder untouched.
    Run.BlockSize = static_cast<std::uint16_t>(FSamples * Layout.BlockAlign);
    Run.TotalBytes = Layout.DataBytes;
    if (!FInStream->Seek(Layout.DataStart)) throw ELameError("Read Error");
  } else {
    Run.BlockSize = static_cast<std::uint16_t>(FConfig.Mode == MONO ? FSamples : 2 * FSamples);
    Run.TotalBytes = FInStream->Size();
    FInStream->Rewind();
  }
  // Empty chunks would never advance through the file.
  if (Run.BlockSize == 0) throw ELameError("Chunk size is 0");
}

bool TLameCoder::EncodeBytes(TRun& Run) {
  FWaveBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(Run.BlockSize);
  Run.DoneBytes = 0;
  while (Run.DoneBytes != Run.TotalBytes) {
    Run.ChunkBytes = Run.DoneBytes + Run.BlockSize < Run.TotalBytes
                         ? Run.BlockSize
                         : Run.TotalBytes - Run.DoneBytes;
    const auto Bytes = static_cast<std::size_t>(Run.ChunkBytes);
    if (FInStream->Read(FWaveBuffer.get(), Bytes) != Bytes) throw ELameError("Read Error");
    // An odd last byte is read but not encoded.
    EncodePcm(FWaveBuffer.get(), static_cast<std::uint32_t>(Run.ChunkBytes / 2));
    Run.DoneBytes += Run.ChunkBytes;
    // Extended precision, truncated: 53 of 100 bytes is 52 %, and 100 % only at the end.
    const long double Share =
        static_cast<long double>(Run.DoneBytes) / static_cast<long double>(Run.TotalBytes);
    if (!Report(static_cast<std::uint16_t>(Share * 100.0L))) return false;
  }
  return true;
}

bool TLameCoder::EncodeConverted() {
  const std::size_t Channels = FConfig.Mode == MONO ? 1 : 2;
  const std::size_t Values = std::size_t{FSamples} * Channels;
  // Two chunks: the next one is read before this one is reported, so that 100 % comes
  // with the last chunk and only with it.
  FWaveBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(2 * Values * sizeof(std::int16_t));
  auto* Chunk = reinterpret_cast<std::int16_t*>(FWaveBuffer.get());
  auto* Next = Chunk + Values;
  const std::uint64_t Expected = FConverter->ExpectedFrames();
  std::uint64_t Done = 0;
  std::size_t Frames = FConverter->Read(Chunk, FSamples);
  while (Frames != 0) {
    const std::size_t NextFrames = FConverter->Read(Next, FSamples);
    EncodePcm(reinterpret_cast<const std::uint8_t*>(Chunk),
              static_cast<std::uint32_t>(Frames * Channels));
    Done += Frames;
    std::uint16_t Percent = 100;
    if (NextFrames != 0) {
      const long double Share =
          Expected == 0 ? 0.0L
                        : static_cast<long double>(Done) / static_cast<long double>(Expected);
      Percent = static_cast<std::uint16_t>(std::min(Share * 100.0L, 99.0L));
    }
    if (!Report(Percent)) return false;
    std::swap(Chunk, Next);
    Frames = NextFrames;
  }
  return true;
}

void TLameCoder::EncodePcm(const std::uint8_t* Pcm, std::uint32_t Values) {
  std::uint32_t Mp3Bytes = 0;
  GLastResult = beEncodeChunk(FStream, Values, reinterpret_cast<const std::int16_t*>(Pcm),
                              FMp3Buffer.get(), &Mp3Bytes);
  if (GLastResult != 0) throw ELameError(LibraryFailure("beEncodeChunk", GLastResult));
  WriteMp3(Mp3Bytes, "beEncodeChunk", "Write Error");
}

bool TLameCoder::Report(std::uint16_t Percent) {
  if (OnProgress) OnProgress(this, Percent);
  ProcessMessages();
  return !FCancel;
}

void TLameCoder::WriteMp3(std::uint32_t Count, const char* Function, const char* WriteFailure) {
  // Never read past the buffer, whatever the library claims.
  if (Count > FMp3BufferSize)
    throw ELameError(std::string(Function) + " reported more bytes than its buffer holds");
  if (Count != 0 && FOutStream->Write(FMp3Buffer.get(), Count) != Count)
    throw ELameError(WriteFailure);
}
