#include "LameCoder.h"

#include "rtl/Forms.h"
#include "rtl/SysUtils.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::uint32_t GLastResult = 0;

// Program-wide: a nested run would tear down files and buffers that the outer run still uses,
// whichever component it belongs to.
std::atomic<bool> GRunning{false};

constexpr std::uint8_t PcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                           0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint16_t FormatPcm = 1;
constexpr std::uint16_t FormatExtensible = 0xFFFE;

std::uint16_t Le16(const std::uint8_t* P) {
  return static_cast<std::uint16_t>(P[0] | P[1] << 8);
}

std::uint32_t Le32(const std::uint8_t* P) {
  return static_cast<std::uint32_t>(P[0]) | static_cast<std::uint32_t>(P[1]) << 8 |
         static_cast<std::uint32_t>(P[2]) << 16 | static_cast<std::uint32_t>(P[3]) << 24;
}

[[noreturn]] void Refuse(const std::string& What) {
  throw ELameError("Unsupported WAV format: " + What);
}

std::string LibraryFailure(const char* Function, std::uint32_t Code) {
  return std::string(Function) + " failed " + std::to_string(Code);
}

struct TWavLayout {
  std::uint16_t FormatTag = 0;
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t BitsPerSample = 0;
  bool PcmSubFormat = false;
  std::uint64_t DataStart = 0;
  std::uint64_t DataBytes = 0;
};

// Walks the chunks behind the form tag up to "data". Whatever else lies in the file (LIST,
// fact, trailing metadata) is skipped and never reaches the encoder as sound.
TWavLayout ReadWavLayout(TFileStream& In) {
  const std::uint64_t FileSize = In.Size();
  TWavLayout L;
  bool HaveFmt = false;
  std::uint64_t Pos = 12;
  while (Pos <= FileSize && FileSize - Pos >= 8) {
    std::uint8_t Head[8];
    if (!In.Seek(Pos) || In.Read(Head, sizeof Head) != sizeof Head) break;
    const std::uint32_t Size = Le32(Head + 4);
    Pos += 8;
    const std::uint64_t Left = FileSize - Pos;
    if (std::memcmp(Head, "fmt ", 4) == 0) {
      std::uint8_t Fmt[40] = {};
      const auto Want = static_cast<std::size_t>(std::min<std::uint32_t>(Size, sizeof Fmt));
      if (Size < 16 || Size > Left || In.Read(Fmt, Want) != Want) Refuse("truncated fmt chunk");
      L.FormatTag = Le16(Fmt);
      L.Channels = Le16(Fmt + 2);
      L.SampleRate = Le32(Fmt + 4);
      L.BlockAlign = Le16(Fmt + 12);
      L.BitsPerSample = Le16(Fmt + 14);
      if (L.FormatTag == FormatExtensible) {
        if (Size < sizeof Fmt) Refuse("truncated fmt chunk");
        L.PcmSubFormat = std::memcmp(Fmt + 24, PcmSubFormat, sizeof PcmSubFormat) == 0;
      }
      HaveFmt = true;
    } else if (std::memcmp(Head, "data", 4) == 0) {
      if (!HaveFmt) Refuse("missing fmt chunk before data chunk");
      L.DataStart = Pos;
      // Writers that stream leave the size at 0 or all ones; a cut file claims more than it has.
      L.DataBytes = Size == 0 || Size == 0xFFFFFFFFu || Size > Left ? Left : Size;
      return L;
    }
    Pos += std::uint64_t{Size} + (Size & 1u);
  }
  Refuse(HaveFmt ? "missing data chunk" : "missing fmt chunk");
}

// The encoder takes the stream's settings as the truth; a file that disagrees would come
// out at the wrong pitch, speed or as noise.
void CheckWavFormat(const TWavLayout& L, const TLameConfig& Config) {
  const bool Pcm = L.FormatTag == FormatPcm || (L.FormatTag == FormatExtensible && L.PcmSubFormat);
  if (!Pcm) {
    Refuse(L.FormatTag == FormatExtensible
               ? std::string("extensible sub-format is not PCM, expected 16-bit integer PCM")
               : "format code " + std::to_string(L.FormatTag) + ", expected 16-bit integer PCM");
  }
  if (L.BitsPerSample != 16)
    Refuse(std::to_string(L.BitsPerSample) + " bits per sample, expected 16");
  const unsigned Channels = Config.Mode == MONO ? 1 : 2;
  if (L.Channels != Channels) {
    Refuse(std::to_string(L.Channels) + (L.Channels == 1 ? " channel" : " channels") +
           ", expected " + std::to_string(Channels));
  }
  if (L.SampleRate != Config.SampleRate) {
    Refuse(std::to_string(L.SampleRate) + " Hz, expected " + std::to_string(Config.SampleRate) +
           " Hz");
  }
  if (L.BlockAlign != Channels * 2) {
    Refuse("block align " + std::to_string(L.BlockAlign) + ", expected " +
           std::to_string(Channels * 2));
  }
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

void TLameCoder::CleanUp() noexcept {
  FWaveBuffer.reset();
  FInStream.reset();
  FOutStream.reset();
}

struct TLameCoder::TRun {
  std::uint64_t TotalBytes = 0;
  std::uint64_t DoneBytes = 0;
  std::uint64_t ChunkBytes = 0;
  std::uint16_t BlockSize = 0;
  std::uint16_t Percent = 0;
  std::string InputName;
  std::string OutputName;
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
  FOutStream = std::make_unique<TFileStream>(Run.OutputName, TFileStream::TMode::Create);
  FWaveBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(Run.BlockSize);

  Run.DoneBytes = 0;
  while (Run.DoneBytes != Run.TotalBytes) {
    EncodeChunk(Run);
    if (FCancel) return false;
  }

  std::uint32_t FlushBytes = 0;
  if (const std::uint32_t Result = DeinitStream(FMp3Buffer.get(), &FlushBytes); Result != 0)
    throw ELameError(LibraryFailure("beDeinitStream", Result));
  WriteMp3(FlushBytes, "beDeinitStream", "Write error");

  CleanUp();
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
    const TWavLayout Layout = ReadWavLayout(*FInStream);
    CheckWavFormat(Layout, FConfig);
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

void TLameCoder::EncodeChunk(TRun& Run) {
  Run.ChunkBytes = Run.DoneBytes + Run.BlockSize < Run.TotalBytes ? Run.BlockSize
                                                                  : Run.TotalBytes - Run.DoneBytes;
  const auto Bytes = static_cast<std::size_t>(Run.ChunkBytes);
  if (FInStream->Read(FWaveBuffer.get(), Bytes) != Bytes) throw ELameError("Read Error");

  std::uint32_t Mp3Bytes = 0;
  // An odd last byte is read but not encoded.
  GLastResult = beEncodeChunk(FStream, static_cast<std::uint32_t>(Run.ChunkBytes / 2),
                              reinterpret_cast<const std::int16_t*>(FWaveBuffer.get()),
                              FMp3Buffer.get(), &Mp3Bytes);
  if (GLastResult != 0) throw ELameError(LibraryFailure("beEncodeChunk", GLastResult));
  WriteMp3(Mp3Bytes, "beEncodeChunk", "Write Error");

  Run.DoneBytes += Run.ChunkBytes;
  // Extended precision, truncated: 53 of 100 bytes is 52 %, and 100 % only at the end.
  const long double Share =
      static_cast<long double>(Run.DoneBytes) / static_cast<long double>(Run.TotalBytes);
  Run.Percent = static_cast<std::uint16_t>(Share * 100.0L);
  if (OnProgress) OnProgress(this, Run.Percent);
  ProcessMessages();
}

void TLameCoder::WriteMp3(std::uint32_t Count, const char* Function, const char* WriteFailure) {
  // Never read past the buffer, whatever the library claims.
  if (Count > FMp3BufferSize)
    throw ELameError(std::string(Function) + " reported more bytes than its buffer holds");
  if (Count != 0 && FOutStream->Write(FMp3Buffer.get(), Count) != Count)
    throw ELameError(WriteFailure);
}
