// TLameCoder: the encoder settings, the input and output file lists, the events, and the
// conversion run that turns WAV files of any common format, or raw 16-bit files, into MP3
// files through liblame_enc.
#pragma once

#include "LameError.h"
#include "Lame_dll.h"
#include "rtl/Classes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum TLameMode : std::int32_t { STEREO = 0, JSTEREO = 1, DUALCHANNEL = 2, MONO = 3 };

// 32-bit boolean as the encoder library takes it: 0 is false, anything else true.
using LongBool = std::int32_t;
inline constexpr LongBool LongTrue = -1;

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TProgressEvent = std::function<void(TObject* Sender, std::uint16_t PercentComplete)>;
using TProcessFileEvent =
    std::function<void(TObject* Sender, std::uint16_t Num, const std::string& FileName)>;

class TSoundFile;
class TSoundConverter;

class TLameVersion final : public TPersistent {
public:
  // Reads the version from the encoder library.
  TLameVersion();
  std::string ClassName() const override { return "TLameVersion"; }
  void Assign(const TPersistent* Source) override;

  std::uint8_t DLLMajorVersion() const { return FRecord[0]; }
  std::uint8_t DLLMinorVersion() const { return FRecord[1]; }
  std::uint8_t MajorVersion() const { return FRecord[2]; }
  std::uint8_t MinorVersion() const { return FRecord[3]; }
  void SetDLLMajorVersion(std::uint8_t V) { FRecord[0] = V; }
  void SetDLLMinorVersion(std::uint8_t V) { FRecord[1] = V; }
  void SetMajorVersion(std::uint8_t V) { FRecord[2] = V; }
  void SetMinorVersion(std::uint8_t V) { FRecord[3] = V; }

private:
  std::array<std::uint8_t, LAME_VERSION_RECORD_SIZE> FRecord{};
};

class TLameCoder final : public TComponent {
public:
  explicit TLameCoder(TComponent* AOwner);
  ~TLameCoder() override;
  std::string ClassName() const override { return "TLameCoder"; }

  // Copies the twelve encoder settings of another TLameCoder; any other source raises
  // EConvertError.
  void Assign(const TPersistent* Source) override;

  std::uint32_t SampleRate() const { return FSampleRate; }
  void SetSampleRate(std::uint32_t Value) { FSampleRate = Value; }
  std::uint32_t Bitrate() const { return FBitrate; }
  void SetBitrate(std::uint32_t Value) { FBitrate = Value; }
  std::uint32_t MaxBitrate() const { return FMaxBitrate; }
  void SetMaxBitrate(std::uint32_t Value) { FMaxBitrate = Value; }
  MPEG_QUALITY Quality() const { return FQuality; }
  void SetQuality(MPEG_QUALITY Value) { FQuality = Value; }
  LongBool Private() const { return FPrivate; }
  void SetPrivate(LongBool Value) { FPrivate = Value; }
  LongBool CRC() const { return FCRC; }
  void SetCRC(LongBool Value) { FCRC = Value; }
  TLameMode Mode() const { return static_cast<TLameMode>(FMode); }
  void SetMode(TLameMode Value) { FMode = static_cast<std::int32_t>(Value); }
  LongBool Copyright() const { return FCopyright; }
  void SetCopyright(LongBool Value) { FCopyright = Value; }
  LongBool Original() const { return FOriginal; }
  void SetOriginal(LongBool Value) { FOriginal = Value; }
  LongBool WriteVBRHeader() const { return FWriteVBRHeader; }
  void SetWriteVBRHeader(LongBool Value) { FWriteVBRHeader = Value; }
  LongBool EnableVBR() const { return FEnableVBR; }
  // Also sets WriteVBRHeader to the same value.
  void SetEnableVBR(LongBool Value);
  std::int32_t VBRQuality() const { return FVBRQuality; }
  void SetVBRQuality(std::int32_t Value) { FVBRQuality = Value; }

  // The component's own lists; callers may edit them line by line.
  TStrings* InputFiles() const { return FInputFiles.get(); }
  // Copies the lines and derives OutputFiles from them with DefaultExt.
  void SetInputFiles(const TStrings* Value);
  TStrings* OutputFiles() const { return FOutputFiles.get(); }
  void SetOutputFiles(const TStrings* Value);

  TLameVersion* LameVersion() const { return FLameVersion.get(); }
  const std::string& DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const std::string& Value) { FDefaultExt = Value; }
  const std::string& Mp3FileName() const { return FMp3FileName; }
  void SetMp3FileName(const std::string& Value) { FMp3FileName = Value; }

  TNotifyEvent OnBeginProcess;
  TProcessFileEvent OnBeginFile;
  TProcessFileEvent OnEndFile;
  TNotifyEvent OnEndProcess;
  TProgressEvent OnProgress;

  // Asks a running Process to stop after the chunk in hand.
  void Cancel() { FCancel = true; }
  // Converts InputFiles[i] into OutputFiles[i] for every i, in order.
  void Process();

  // Stream steps of the run.
  std::uint32_t InitStream();
  std::uint32_t DeinitStream(std::uint8_t* Buffer, std::uint32_t* Count);
  std::uint32_t CloseStream();

  // What the latest InitStream sent to the library, and what the library answered.
  const TLameConfig& Config() const { return FConfig; }
  std::uint32_t Samples() const { return FSamples; }
  std::uint32_t Mp3BufferSize() const { return FMp3BufferSize; }
  const std::uint8_t* Mp3Buffer() const { return FMp3Buffer.get(); }
  // The first 44 bytes of the latest input, zero past its end when it was shorter.
  const std::array<std::uint8_t, 44>& WaveHeader() const { return FWaveHeader; }

private:
  struct TRun;
  class TFileScope;
  // False when the file ended by Cancel.
  bool ProcessFile(TRun& Run, int Index);
  // Reads the header and judges the input: either it is left at its first sample byte, to go
  // to the encoder as it is, or a converter is set up to bring it to the stream's format.
  void ReadSource(TRun& Run);
  // Both return false when the run was cancelled.
  bool EncodeBytes(TRun& Run);
  bool EncodeConverted();
  void EncodePcm(const std::uint8_t* Pcm, std::uint32_t Values);
  // Progress, then the message pump; true when the run goes on.
  bool Report(std::uint16_t Percent);
  void WriteMp3(std::uint32_t Count, const char* Function, const char* WriteFailure);
  // Releases the wave buffer with the decoder, the input and the output, in that order;
  // false when closing the output failed.
  bool CleanUp() noexcept;

  std::uint32_t FSampleRate = 44100;
  std::int32_t FMode = STEREO;
  std::uint32_t FBitrate = 128;
  std::uint32_t FMaxBitrate = 320;
  MPEG_QUALITY FQuality = NORMAL_QUALITY;
  LongBool FPrivate = 0;
  LongBool FCRC = LongTrue;
  LongBool FCopyright = 0;
  LongBool FOriginal = 0;
  LongBool FWriteVBRHeader = 0;
  LongBool FEnableVBR = 0;
  std::int32_t FVBRQuality = 4;
  std::unique_ptr<TStringList> FInputFiles;
  std::unique_ptr<TStringList> FOutputFiles;
  std::unique_ptr<TLameVersion> FLameVersion;
  std::string FDefaultExt;
  std::string FMp3FileName;
  TLameConfig FConfig{};
  std::uint32_t FStream = 0;
  std::uint32_t FSamples = 0;
  std::uint32_t FMp3BufferSize = 0;
  std::unique_ptr<std::uint8_t[]> FMp3Buffer;
  std::unique_ptr<TFileStream> FOutStream;
  std::unique_ptr<TFileStream> FInStream;
  // Both read from FInStream, so they go before it.
  std::unique_ptr<TSoundFile> FSound;
  std::unique_ptr<TSoundConverter> FConverter;
  std::unique_ptr<std::uint8_t[]> FWaveBuffer;
  bool FCancel = false;
  std::array<std::uint8_t, 44> FWaveHeader{};
};

// The settings of every conversion the main window starts, pushed in this order: 44.1 kHz
// stereo, variable bit rate from Bitrate, the given quality, CRC and original on, copyright
// off. MaxBitrate, VBRQuality and Private keep what the component holds.
void ApplyConversionSettings(TLameCoder& Coder, std::uint32_t Bitrate, MPEG_QUALITY Quality);

// The library's answer to the latest stream opening or chunk encoding, program-wide.
std::uint32_t LastLameResult();
