// SPDX-License-Identifier: GPL-3.0-or-later
#include "Copies.h"

#include <algorithm>
#include <new>
#include <system_error>

namespace {

// A worker's whole work on one file. Everything it does stays in the copy; a failure is
// never reported from here: the file is converted again in its turn, and meets it there.
void Convert(TCopy& Copy) noexcept {
  try {
    auto File = std::make_unique<TFileConversion>();
    File->Early = true;
    File->InputName = Copy.InputName;
    File->OutputName = Copy.OutputName;
    FillConfig(Copy.Settings, File->Config);
    std::uint32_t Result = 0;
    File->Stream = TEncoderStream::Open(File->Config, Result);
    if (!File->Stream) return;
    File->In = std::make_unique<TFileStream>(Copy.InputName, TFileStream::TMode::Peek);
    File->In->SetReadWatch(&Copy.Reads);
    Copy.InputSize = File->In->Size();
    File->ReadSource();
    File->Aside =
        std::make_unique<TFileStream>(SaveFolder(Copy.OutputName), TFileStream::TMode::Aside);
    File->WriteTag();
    const auto Keep = [&](std::uint32_t Mp3Bytes, std::uint16_t Percent) {
      File->WriteMp3(Mp3Bytes, "beEncodeChunk", "Write Error");
      Copy.Percents.push_back(Percent);
      return !Copy.Stop;
    };
    if (File->Encode(Keep)) {
      File->Finish();
      // While it waits for its turn, a finished file holds only its stream and its MP3.
      File->ReleaseSound();
    }
    Copy.File = std::move(File);
  } catch (...) {
  }
}

} // namespace

TReadHash::TReadHash() : FState(XXH3_createState()) {
  if (!FState) throw std::bad_alloc();
  XXH3_128bits_reset(FState);
}

TReadHash::~TReadHash() {
  XXH3_freeState(FState);
}

void TReadHash::Read(std::uint64_t Position, const void* Data, std::size_t Count) {
  XXH3_128bits_update(FState, Data, Count);
  if (!FRuns.empty() && FRuns.back().second == Position)
    FRuns.back().second += Count;
  else
    FRuns.emplace_back(Position, Position + Count);
}

bool TReadHash::Matches(TFileStream& File) const {
  XXH3_state_t* Again = XXH3_createState();
  if (!Again) return false;
  XXH3_128bits_reset(Again);
  std::vector<std::uint8_t> Block(1u << 16);
  bool Same = true;
  for (auto [At, End] : FRuns) {
    while (Same && At < End) {
      const auto Count = static_cast<std::size_t>(std::min<std::uint64_t>(Block.size(), End - At));
      Same = File.ReadAt(At, Block.data(), Count) == Count;
      XXH3_128bits_update(Again, Block.data(), Count);
      At += Count;
    }
  }
  Same = Same && XXH128_isEqual(XXH3_128bits_digest(Again), XXH3_128bits_digest(FState));
  XXH3_freeState(Again);
  return Same;
}

TWorkers::TWorkers(unsigned Count) {
  for (unsigned I = 0; I < Count; ++I) {
    try {
      FThreads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the files wait for their turn, or for the threads there are.
      break;
    }
  }
}

TWorkers::~TWorkers() {
  {
    std::unique_lock Lock(FLock);
    StopAll(Lock);
    FEnding = true;
    // Under the lock, as helgrind wants every signal.
    FChanged.notify_all();
  }
  for (std::thread& T : FThreads)
    T.join();
}

void TWorkers::Add(std::unique_ptr<TCopy> Copy) {
  if (FThreads.empty()) return;
  std::lock_guard Lock(FLock);
  FCopies.push_back({std::move(Copy)});
  FChanged.notify_all();
}

void TWorkers::Work() {
  std::unique_lock Lock(FLock);
  for (;;) {
    auto Next = FCopies.end();
    FChanged.wait(Lock, [&] {
      Next =
          std::find_if(FCopies.begin(), FCopies.end(), [](const TEntry& E) { return !E.Started; });
      return FEnding || Next != FCopies.end();
    });
    if (FEnding) return;
    Next->Started = Next->Working = true;
    // Entries stay where they are while they are worked on: the deque only loses others.
    TCopy& Copy = *Next->Copy;
    Lock.unlock();
    Convert(Copy);
    Lock.lock();
    for (TEntry& E : FCopies)
      if (E.Copy.get() == &Copy) E.Working = false;
    FChanged.notify_all();
  }
}

void TWorkers::StopAll(std::unique_lock<std::mutex>& Lock) {
  for (TEntry& E : FCopies) {
    E.Copy->Stop = true;
    // One not started yet never will be.
    E.Started = true;
  }
  FChanged.wait(Lock, [&] {
    return std::none_of(FCopies.begin(), FCopies.end(), [](const TEntry& E) { return E.Working; });
  });
}

std::unique_ptr<TCopy> TWorkers::Take(int Index) {
  std::unique_lock Lock(FLock);
  const auto Found = std::find_if(FCopies.begin(), FCopies.end(),
                                  [&](const TEntry& E) { return E.Copy->Index == Index; });
  if (Found == FCopies.end()) return nullptr;
  Found->Copy->Stop = true;
  const bool Started = Found->Started;
  Found->Started = true;
  TCopy* const Wanted = Found->Copy.get();
  FChanged.wait(Lock, [&] {
    return std::none_of(FCopies.begin(), FCopies.end(),
                        [&](const TEntry& E) { return E.Copy.get() == Wanted && E.Working; });
  });
  // Found may have moved while the lock was let go: others can only have been taken out.
  const auto At = std::find_if(FCopies.begin(), FCopies.end(),
                               [&](const TEntry& E) { return E.Copy.get() == Wanted; });
  std::unique_ptr<TCopy> Copy = std::move(At->Copy);
  FCopies.erase(At);
  if (!Started || !Copy->File) return nullptr;
  return Copy;
}

bool TWorkers::DropAll() {
  std::unique_lock Lock(FLock);
  if (FCopies.empty()) return false;
  StopAll(Lock);
  FCopies.clear();
  return true;
}
