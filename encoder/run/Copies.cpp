// SPDX-License-Identifier: GPL-3.0-or-later
#include "Copies.h"

#include "Forms.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>

void ConvertAhead(TCopy& Copy) noexcept {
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
    File->ReadSource(File->Stream->Samples());
    Copy.AsideFolder = SaveFolder(Copy.OutputName);
    Copy.AsideFolderIdentity = FileIdentity(Copy.AsideFolder);
    File->Aside = std::make_unique<TFileStream>(Copy.AsideFolder, TFileStream::TMode::Aside);
    // Finished, it holds only its stream and its MP3 while it waits for its turn.
    File->Convert([&](std::uint16_t Percent) {
      Copy.Percents.push_back(Percent);
      return !Copy.Stop;
    });
    Copy.File = std::move(File);
  } catch (...) {
  }
}

bool AheadStandsFor(const TCopy& Copy, const TTurn& Turn, TFileStream& Input,
                    std::stop_token Stop) {
  // A copy stopped part way reads on through its own open: that must still be this file.
  return Copy.File && Copy.Settings == Turn.Settings && Copy.InputName == Turn.InputName &&
         Copy.OutputName == Turn.OutputName && Copy.InputSize == Input.Size() &&
         (!Copy.File->In || Copy.File->In->Identity() == Input.Identity()) &&
         SaveFolder(Turn.OutputName) == Copy.AsideFolder &&
         FileIdentity(Copy.AsideFolder) == Copy.AsideFolderIdentity &&
         Copy.Reads.Matches(Input, Stop);
}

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

bool TReadHash::Matches(TFileStream& File, std::stop_token Stop) const {
  XXH3_state_t* Again = XXH3_createState();
  if (!Again) return false;
  XXH3_128bits_reset(Again);
  std::vector<std::uint8_t> Block(1u << 16);
  bool Same = true;
  for (auto [At, End] : FRuns) {
    while (Same && At < End) {
      if (Stop.stop_requested()) {
        Same = false;
        break;
      }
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

// What the run and its workers share. A worker that never comes back from a read keeps it,
// and its own copy, after the run has gone.
struct TWorkers::TPool {
  struct TEntry {
    std::shared_ptr<TCopy> Copy;
    bool Started = false;
    bool Working = false;
  };
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TEntry> Copies;
  bool Ending = false;
  // One per thread: set as its last step, after which joining it cannot wait.
  std::vector<bool> Ended;

  bool Working(int Index) const {
    return std::any_of(Copies.begin(), Copies.end(),
                       [&](const TEntry& E) { return E.Working && E.Copy->Index == Index; });
  }
  bool AnyWorking() const {
    return std::any_of(Copies.begin(), Copies.end(), [](const TEntry& E) { return E.Working; });
  }
  // With the lock held: every copy told to stop after its chunk in hand, and one not started
  // yet never will be.
  void StopAll() {
    for (TEntry& E : Copies) {
      E.Copy->Stop = true;
      E.Started = true;
    }
  }

  static void Work(const std::shared_ptr<TPool>& Pool, std::size_t Me) {
    std::unique_lock Lock(Pool->Lock);
    for (;;) {
      auto Next = Pool->Copies.end();
      Pool->Changed.wait(Lock, [&] {
        Next = std::find_if(Pool->Copies.begin(), Pool->Copies.end(),
                            [](const TEntry& E) { return !E.Started; });
        return Pool->Ending || Next != Pool->Copies.end();
      });
      if (Pool->Ending) break;
      Next->Started = Next->Working = true;
      std::shared_ptr<TCopy> Copy = Next->Copy;
      const int Index = Copy->Index;
      Lock.unlock();
      ConvertAhead(*Copy);
      // Let go before it is said to be done: a copy dropped meanwhile goes here, and one that
      // is still wanted is never touched by this thread again.
      Copy.reset();
      Lock.lock();
      for (TEntry& E : Pool->Copies)
        if (E.Copy->Index == Index) E.Working = false;
      Pool->Changed.notify_all();
    }
    Pool->Ended[Me] = true;
    Pool->Changed.notify_all();
  }
};

namespace {

// How long the run waits, without the pump, for workers to stop after their chunk in hand:
// a chunk takes a few milliseconds; a worker held longer is left to end on its own.
constexpr std::chrono::milliseconds StopWait{100};

} // namespace

TWorkers::TWorkers(unsigned Count) : FPool(std::make_shared<TPool>()) {
  for (unsigned I = 0; I < Count; ++I) {
    try {
      FPool->Ended.push_back(false);
      FThreads.push_back(StartThread([Pool = FPool, I] { TPool::Work(Pool, I); }));
    } catch (const std::system_error&) {
      // No thread to be had: the files wait for their turn, or for the threads there are.
      FPool->Ended.pop_back();
      break;
    }
  }
}

TWorkers::~TWorkers() {
  std::deque<TPool::TEntry> Dropped;
  std::vector<bool> Ended;
  {
    std::unique_lock Lock(FPool->Lock);
    FPool->StopAll();
    FPool->Ending = true;
    // Under the lock, as helgrind wants every signal.
    FPool->Changed.notify_all();
    FPool->Changed.wait_for(Lock, StopWait, [&] {
      return std::all_of(FPool->Ended.begin(), FPool->Ended.end(), [](bool E) { return E; });
    });
    Dropped.swap(FPool->Copies);
    Ended = FPool->Ended;
  }
  for (std::size_t I = 0; I < FThreads.size(); ++I) {
    if (Ended[I])
      FThreads[I].join();
    else
      LeaveThread(FThreads[I]);
  }
}

void TWorkers::Add(std::unique_ptr<TCopy> Copy) {
  if (FThreads.empty()) return;
  std::lock_guard Lock(FPool->Lock);
  FPool->Copies.push_back({std::move(Copy)});
  FPool->Changed.notify_all();
}

std::shared_ptr<TCopy> TWorkers::Take(int Index, const std::function<bool()>& Abandon,
                                      bool& Abandoned) {
  Abandoned = false;
  std::unique_lock Lock(FPool->Lock);
  auto& Copies = FPool->Copies;
  const auto Found = std::find_if(Copies.begin(), Copies.end(),
                                  [&](const TPool::TEntry& E) { return E.Copy->Index == Index; });
  if (Found == Copies.end()) return nullptr;
  Found->Copy->Stop = true;
  const bool Started = Found->Started;
  Found->Started = true;
  TAnswering Answering;
  while (
      !FPool->Changed.wait_until(Lock, Answering.Due(), [&] { return !FPool->Working(Index); })) {
    Lock.unlock();
    Answering.Pump();
    if (Abandon && Abandon()) {
      Abandoned = true;
      return nullptr;
    }
    Lock.lock();
  }
  // Found may have moved while the lock was let go: others can only have been taken out.
  const auto At = std::find_if(Copies.begin(), Copies.end(),
                               [&](const TPool::TEntry& E) { return E.Copy->Index == Index; });
  if (At == Copies.end()) return nullptr;
  std::shared_ptr<TCopy> Copy = std::move(At->Copy);
  Copies.erase(At);
  Lock.unlock();
  if (!Started || !Copy->File) return nullptr;
  return Copy;
}

bool TWorkers::DropAll() {
  std::deque<TPool::TEntry> Dropped;
  {
    std::unique_lock Lock(FPool->Lock);
    if (FPool->Copies.empty()) return false;
    FPool->StopAll();
    FPool->Changed.wait_for(Lock, StopWait, [&] { return !FPool->AnyWorking(); });
    // One still working is let go by its worker once its read comes back.
    Dropped.swap(FPool->Copies);
  }
  return true;
}
