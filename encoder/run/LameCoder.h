// SPDX-License-Identifier: GPL-3.0-or-later
// TLameCoder: the encoder settings, the input and output file lists, the events, and the
// conversion run that turns WAV files of any common format, or raw 16-bit files, into MP3
// files through liblame_enc.
#pragma once

#include "Classes.h"
#include "EncoderStream.h"
#include "LameError.h"
#include "Lame_dll.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TProgressEvent = std::function<void(TObject* Sender, std::uint16_t PercentComplete)>;
using TProcessFileEvent =
    std::function<void(TObject* Sender, std::uint16_t Num, const std::string& FileName)>;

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

struct TAhead;
struct TFileConversion;

class TLameCoder final : public TComponent {
public:
  explicit TLameCoder(TComponent* AOwner);
  ~TLameCoder() override;
  std::string ClassName() const override { return "TLameCoder"; }

  // Copies the twelve encoder settings of another TLameCoder; any other source raises
  // EConvertError.
  void Assign(const TPersistent* Source) override;

  const TLameSettings& Settings() const { return FSettings; }
  void SetSettings(const TLameSettings& Value) { FSettings = Value; }
  std::uint32_t SampleRate() const { return FSettings.SampleRate; }
  void SetSampleRate(std::uint32_t Value) { FSettings.SampleRate = Value; }
  std::uint32_t Bitrate() const { return FSettings.Bitrate; }
  void SetBitrate(std::uint32_t Value) { FSettings.Bitrate = Value; }
  std::uint32_t MaxBitrate() const { return FSettings.MaxBitrate; }
  void SetMaxBitrate(std::uint32_t Value) { FSettings.MaxBitrate = Value; }
  MPEG_QUALITY Quality() const { return FSettings.Quality; }
  void SetQuality(MPEG_QUALITY Value) { FSettings.Quality = Value; }
  LongBool Private() const { return FSettings.Private; }
  void SetPrivate(LongBool Value) { FSettings.Private = Value; }
  LongBool CRC() const { return FSettings.CRC; }
  void SetCRC(LongBool Value) { FSettings.CRC = Value; }
  TLameMode Mode() const { return static_cast<TLameMode>(FSettings.Mode); }
  void SetMode(TLameMode Value) { FSettings.Mode = static_cast<std::int32_t>(Value); }
  LongBool Copyright() const { return FSettings.Copyright; }
  void SetCopyright(LongBool Value) { FSettings.Copyright = Value; }
  LongBool Original() const { return FSettings.Original; }
  void SetOriginal(LongBool Value) { FSettings.Original = Value; }
  LongBool WriteVBRHeader() const { return FSettings.WriteVBRHeader; }
  void SetWriteVBRHeader(LongBool Value) { FSettings.WriteVBRHeader = Value; }
  LongBool EnableVBR() const { return FSettings.EnableVBR; }
  // Also sets WriteVBRHeader to the same value.
  void SetEnableVBR(LongBool Value);
  std::int32_t VBRQuality() const { return FSettings.VBRQuality; }
  void SetVBRQuality(std::int32_t Value) { FSettings.VBRQuality = Value; }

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
  // How many files a run converts at once: the file in turn, and up to Jobs - 1 of the files
  // after it converted before their turn on threads of their own. Whatever the count, the run
  // shows what a run of one shows and leaves the same files; 0 counts as 1.
  unsigned Jobs() const { return FJobs; }
  void SetJobs(unsigned Value) { FJobs = Value; }

  TNotifyEvent OnBeginProcess;
  TProcessFileEvent OnBeginFile;
  TProcessFileEvent OnEndFile;
  TNotifyEvent OnEndProcess;
  TProgressEvent OnProgress;

  // Asks a running Process to stop after the chunk in hand.
  void Cancel() { FCancel = true; }
  // Converts InputFiles[i] into OutputFiles[i] for every i, in order. Raises ELameError
  // while any run is under way: the run's state is program-wide.
  void Process();
  // Whether a Process, of any component, is under way.
  static bool Running();

  // Stream steps on the component's own stream. A run's files own theirs: the file in turn
  // takes the stream InitStream opened for it at once, a file converted ahead opens its own
  // on its worker; so these calls from a handler during a run never reach a file's stream.
  std::uint32_t InitStream();
  std::uint32_t DeinitStream(std::uint8_t* Buffer, std::uint32_t* Count);
  std::uint32_t CloseStream();

  // What the latest InitStream sent to the library, and what the library answered: of the
  // current file's stream during a run.
  const TLameConfig& Config() const { return FConfig; }
  std::uint32_t Samples() const { return Stream() ? Stream()->Samples() : 0; }
  std::uint32_t Mp3BufferSize() const { return Stream() ? Stream()->BufferSize() : 0; }
  const std::uint8_t* Mp3Buffer() const { return Stream() ? Stream()->Buffer() : nullptr; }

private:
  struct TRun;
  const TEncoderStream* Stream() const { return FRunStream ? FRunStream : FStream.get(); }
  // False when the file ended by Cancel.
  bool ProcessFile(TRun& Run, int Index);
  // Hands the files after the one in turn to the workers, as many as Jobs leaves room for.
  void StartAhead(TRun& Run, int Index);
  // InitStream's steps, with Settings, into Stream.
  std::uint32_t OpenStream(const TLameSettings& Settings, std::unique_ptr<TEncoderStream>& Stream);
  // The file in turn's own stream, which it owns from then on: a refusal raises. None when
  // Ahead's stream stands for it.
  std::unique_ptr<TEncoderStream> OpenFileStream(const TLameSettings& Settings,
                                                 const TAhead* Ahead = nullptr);
  // The file at its turn, opened, checked against what was converted ahead, and read.
  std::shared_ptr<TFileConversion> OpenAtTurn(const TLameSettings& Settings,
                                              const std::string& InputName,
                                              const std::string& OutputName,
                                              std::shared_ptr<TAhead>& Ahead,
                                              std::unique_ptr<TEncoderStream>& OwnStream);
  // The progress event, then the message pump.
  void ShowProgress(std::uint16_t Percent);

  TLameSettings FSettings;
  std::unique_ptr<TStringList> FInputFiles;
  std::unique_ptr<TStringList> FOutputFiles;
  std::unique_ptr<TLameVersion> FLameVersion;
  std::string FDefaultExt;
  std::string FMp3FileName;
  unsigned FJobs = 1;
  TLameConfig FConfig{};
  std::unique_ptr<TEncoderStream> FStream;
  const TEncoderStream* FRunStream = nullptr;
  bool FCancel = false;
};

// 44.1 kHz stereo, variable bit rate from Bitrate at the given quality, CRC and original on,
// copyright off, pushed through the setters in that order. MaxBitrate, VBRQuality and Private
// keep what the component holds.
void ApplyStereoVbrPreset(TLameCoder& Coder, std::uint32_t Bitrate, MPEG_QUALITY Quality);
