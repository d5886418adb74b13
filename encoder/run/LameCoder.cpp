// SPDX-License-Identifier: GPL-3.0-or-later
#include "LameCoder.h"

#include "Ahead.h"
#include "FileConversion.h"
#include "Forms.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>

namespace {

// Program-wide: a nested run would tear down files and buffers that the outer run still uses,
// whichever component it belongs to.
std::atomic<bool> GRunning{false};

} // namespace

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
  return OpenStream(FSettings, FStream);
}

std::uint32_t TLameCoder::OpenStream(const TLameSettings& Settings,
                                     std::unique_ptr<TEncoderStream>& Stream) {
  FillConfig(Settings, FConfig);
  // A stream still open from an earlier InitStream goes first.
  FStream.reset();
  std::uint32_t Result = 0;
  Stream = TEncoderStream::Open(FConfig, Result);
  NoteLameResult(Result);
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

// What spans the files of a run: each output written so far, with the input it was written
// from, and the workers with the files they convert ahead of their turn.
struct TLameCoder::TRun {
  std::map<TFileIdentity, TFileIdentity> Written;
  // Hidden files that killed runs left go from a folder before this run writes there.
  TAbandonedFiles Abandoned;
  int Count = 0;
  int Started = 0;
  // Declared last: every way out of the run stops the workers first.
  std::optional<TWorkers> Workers;

  // The file's output held for its name, after the checks a run on one core makes.
  void HoldOutput(TFileConversion& File) {
    const TFileIdentity& InputIdentity =
        (File.InputLock ? File.InputLock : File.SoundInput)->Identity();
    // Two inputs of one run that name the same output (x.wav and x.WAV): the second would
    // silently replace the first MP3. The same input twice writes the same bytes again.
    if (const auto Output = FileIdentity(File.OutputName)) {
      const auto Found = Written.find(*Output);
      if (Found != Written.end() && Found->second != InputIdentity)
        throw EFCreateError::ForFile(File.OutputName);
    }
    Abandoned.ClearFor(File.OutputName);
    File.Save = std::make_unique<TSaveFile>(File.OutputName, std::move(File.Aside));
    Written[File.Save->Identity()] = InputIdentity;
    // A full disk is met where a run on one core meets it: the files converted ahead give their
    // room first.
    File.MakeRoom = [this] { return Workers && Workers->DropAll(); };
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
  if (const long Others = std::min<long>(std::max(FJobs, 1u) - 1L, Count - 1L); Others > 0)
    Run.Workers.emplace(static_cast<unsigned>(Others));
  for (int I = 0; I < Count; ++I)
    if (!ProcessFile(Run, I)) return;
  if (OnEndProcess) OnEndProcess(this);
}

void TLameCoder::StartAhead(TRun& Run, int Index) {
  if (!Run.Workers) return;
  Run.Started = std::max(Run.Started, Index + 1);
  const long Last = std::min<long>(Run.Count, static_cast<long>(Index) + std::max(FJobs, 1u));
  for (; Run.Started < Last; ++Run.Started) {
    const int J = Run.Started;
    // A file the lists no longer name fails, or is skipped, in its turn.
    if (J >= FInputFiles->Count() || J >= FOutputFiles->Count()) continue;
    auto Ahead = std::make_unique<TAhead>();
    Ahead->Index = J;
    Ahead->Settings = FSettings;
    Ahead->InputName = FInputFiles->Get(J);
    Ahead->OutputName = FOutputFiles->Get(J);
    Run.Abandoned.ClearFor(Ahead->OutputName);
    Run.Workers->Add(std::move(Ahead));
  }
}

std::unique_ptr<TEncoderStream> TLameCoder::OpenFileStream(const TLameSettings& Settings,
                                                           const TAhead* Ahead) {
  std::unique_ptr<TEncoderStream> Stream;
  if (Ahead) {
    // Its stream stands for this one: the component tells what InitStream would have.
    FillConfig(Settings, FConfig);
    NoteLameResult(0);
  } else if (const std::uint32_t Result = OpenStream(Settings, Stream); Result != 0)
    throw ELameError(LibraryFailure("beInitStream", Result));
  return Stream;
}

// Opened, checked against what was converted ahead and read for its format and tags off this
// thread: a slow or stalled share holds only that thread. A refused input must leave an
// existing output as it was, so it is judged before the output is touched. Null when a cancel
// ended the wait.
std::shared_ptr<TFileConversion>
TLameCoder::OpenAtTurn(const TLameSettings& Settings, const std::string& InputName,
                       const std::string& OutputName, std::shared_ptr<TAhead>& Ahead,
                       std::unique_ptr<TEncoderStream>& OwnStream) {
  const auto Cancelled = [this] { return FCancel; };
  const auto NewFile = [&] {
    auto New = std::make_shared<TFileConversion>();
    New->Config = FConfig;
    New->InputName = InputName;
    New->OutputName = OutputName;
    return New;
  };
  std::shared_ptr<TFileConversion> File = Ahead ? nullptr : NewFile();
  struct TOpened {
    std::unique_ptr<TFileStream> Input;
    bool AheadStands = false;
  };
  auto Opened = std::make_shared<TOpened>();
  const std::uint32_t Samples = OwnStream ? OwnStream->Samples() : 0;
  if (!RunAnswering(
          [Opened, Ahead, File, Settings, InputName, OutputName, Samples](std::stop_token Stop) {
            Opened->Input = std::make_unique<TFileStream>(InputName, TFileStream::TMode::OpenRead);
            if (Ahead) {
              const TTurnFiles Turn{InputName, OutputName, *Opened->Input};
              Opened->AheadStands = AheadStandsFor(*Ahead, Settings, &Turn, Stop);
            } else {
              File->SoundInput = std::move(Opened->Input);
              File->ReadSource(Samples);
            }
          },
          Cancelled))
    return nullptr;
  if (Ahead && !Opened->AheadStands) {
    // The file is converted now, as on one core.
    FRunStream = nullptr;
    Ahead.reset();
    OwnStream = OpenFileStream(Settings);
    FRunStream = OwnStream.get();
    File = NewFile();
    File->SoundInput = std::move(Opened->Input);
    if (!RunAnswering(
            [File, Samples = OwnStream->Samples()](std::stop_token) { File->ReadSource(Samples); },
            Cancelled))
      return nullptr;
  }
  if (!Ahead) {
    File->Stream = std::move(OwnStream);
    return File;
  }
  File = std::move(Ahead->File);
  File->OnWorkerThread = false;
  if (File->SoundInput) File->SoundInput->SetReadWatch(nullptr);
  File->InputLock = std::move(Opened->Input);
  return File;
}

bool TLameCoder::ProcessFile(TRun& Run, int Index) {
  StartAhead(Run, Index);
  // Every wait of the file's turn keeps the window answering, and a cancel asked meanwhile
  // ends the run there: whatever is still under way is left to end on its own.
  bool Abandoned = false;
  std::shared_ptr<TAhead> Ahead = Run.Workers ? Run.Workers->Take(
                                                    Index, [this] { return FCancel; }, Abandoned)
                                              : nullptr;
  if (Abandoned) return false;
  // What was converted ahead with the settings the file's stream is opened with stands for
  // that stream; otherwise the file opens its own first, as on one core, so that a refusal
  // comes where it comes there.
  const TLameSettings Settings = FSettings;
  if (Ahead && !AheadStandsFor(*Ahead, Settings)) Ahead.reset();
  std::unique_ptr<TEncoderStream> OwnStream = OpenFileStream(Settings, Ahead.get());
  // The component shows the file's stream until the file ends, however it ends.
  FRunStream = Ahead ? Ahead->File->Stream.get() : OwnStream.get();
  struct TShown {
    const TEncoderStream*& Shown;
    ~TShown() { Shown = nullptr; }
  } Shown{FRunStream};

  const auto Num = static_cast<std::uint16_t>(Index);
  if (OnBeginFile) OnBeginFile(this, Num, std::string(FInputFiles->Get(Index)));
  // Taken after the event: a handler may edit the lists while it holds the name.
  const auto File =
      OpenAtTurn(Settings, FInputFiles->Get(Index), FOutputFiles->Get(Index), Ahead, OwnStream);
  if (!File) return false;
  Run.HoldOutput(*File);

  const auto Progress = [this](std::uint16_t Percent) {
    ShowProgress(Percent);
    return !FCancel;
  };
  // The chunks converted ahead, one by one, as the window would have seen them coded.
  if (Ahead)
    for (const std::uint16_t Percent : Ahead->Percents)
      if (!Progress(Percent)) return false;
  if (!File->Convert(Progress)) return false;
  File->PutInPlace();
  if (OnEndFile) OnEndFile(this, Num, std::string(FOutputFiles->Get(Index)));
  return true;
}

void TLameCoder::ShowProgress(std::uint16_t Percent) {
  if (OnProgress) OnProgress(this, Percent);
  ProcessMessages();
}
