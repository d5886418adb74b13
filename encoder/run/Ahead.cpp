// SPDX-License-Identifier: GPL-3.0-or-later
#include "Ahead.h"

#include "Forms.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>

void ConvertAhead(TAhead& Ahead) noexcept {
  try {
    auto File = std::make_unique<TFileConversion>();
    File->OnWorkerThread = true;
    File->InputName = Ahead.InputName;
    File->OutputName = Ahead.OutputName;
    FillConfig(Ahead.Settings, File->Config);
    std::uint32_t Result = 0;
    File->Stream = TEncoderStream::Open(File->Config, Result);
    if (!File->Stream) return;
    File->SoundInput = std::make_unique<TFileStream>(Ahead.InputName, TFileStream::TMode::Peek);
    File->SoundInput->SetReadWatch(&Ahead.Reads);
    Ahead.InputSize = File->SoundInput->Size();
    File->ReadSource(File->Stream->Samples());
    Ahead.AsideFolder = SaveFolder(Ahead.OutputName);
    Ahead.AsideFolderIdentity = FileIdentity(Ahead.AsideFolder);
    File->Aside = std::make_unique<TAsideFile>(Ahead.AsideFolder);
    // Finished, it holds only its stream and its MP3 while it waits for its turn.
    File->Convert([&](std::uint16_t Percent) {
      Ahead.Percents.push_back(Percent);
      return !Ahead.Stop;
    });
    Ahead.File = std::move(File);
  } catch (...) {
  }
}

bool AheadStandsFor(const TAhead& Ahead, const TLameSettings& Settings, const TTurnFiles* Turn,
                    std::stop_token Stop) {
  if (!Ahead.File || !(Ahead.Settings == Settings)) return false;
  if (!Turn) return true;
  TFileStream& Input = Turn->Input;
  // One stopped part way reads on through its own open: that must still be this file.
  return Ahead.InputName == Turn->InputName && Ahead.OutputName == Turn->OutputName &&
         Ahead.InputSize == Input.Size() &&
         (!Ahead.File->SoundInput || Ahead.File->SoundInput->Identity() == Input.Identity()) &&
         SaveFolder(Turn->OutputName) == Ahead.AsideFolder &&
         FileIdentity(Ahead.AsideFolder) == Ahead.AsideFolderIdentity &&
         Ahead.Reads.Matches(Input, Stop);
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
// and its own file, after the run has gone.
struct TWorkers::TPool {
  struct TEntry {
    std::shared_ptr<TAhead> Ahead;
    bool Started = false;
    bool Working = false;
  };
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TEntry> Queue;
  bool Ending = false;
  // One per thread: set as its last step, after which joining it cannot wait.
  std::vector<bool> Ended;

  bool Working(int Index) const {
    return std::any_of(Queue.begin(), Queue.end(),
                       [&](const TEntry& E) { return E.Working && E.Ahead->Index == Index; });
  }
  bool AnyWorking() const {
    return std::any_of(Queue.begin(), Queue.end(), [](const TEntry& E) { return E.Working; });
  }
  // With the lock held: every file told to stop after its chunk in hand, and one not started
  // yet never will be.
  void StopAll() {
    for (TEntry& E : Queue) {
      E.Ahead->Stop = true;
      E.Started = true;
    }
  }

  static void Work(const std::shared_ptr<TPool>& Pool, std::size_t Me) {
    std::unique_lock Lock(Pool->Lock);
    for (;;) {
      auto Next = Pool->Queue.end();
      Pool->Changed.wait(Lock, [&] {
        Next = std::find_if(Pool->Queue.begin(), Pool->Queue.end(),
                            [](const TEntry& E) { return !E.Started; });
        return Pool->Ending || Next != Pool->Queue.end();
      });
      if (Pool->Ending) break;
      Next->Started = Next->Working = true;
      std::shared_ptr<TAhead> Ahead = Next->Ahead;
      const int Index = Ahead->Index;
      Lock.unlock();
      ConvertAhead(*Ahead);
      // Let go before it is said to be done: a file dropped meanwhile goes here, and one that
      // is still wanted is never touched by this thread again.
      Ahead.reset();
      Lock.lock();
      for (TEntry& E : Pool->Queue)
        if (E.Ahead->Index == Index) E.Working = false;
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
    Dropped.swap(FPool->Queue);
    Ended = FPool->Ended;
  }
  for (std::size_t I = 0; I < FThreads.size(); ++I) {
    if (Ended[I])
      FThreads[I].join();
    else
      LeaveThread(FThreads[I]);
  }
}

void TWorkers::Add(std::unique_ptr<TAhead> Ahead) {
  if (FThreads.empty()) return;
  std::lock_guard Lock(FPool->Lock);
  FPool->Queue.push_back({std::move(Ahead)});
  FPool->Changed.notify_all();
}

std::shared_ptr<TAhead> TWorkers::Take(int Index, const std::function<bool()>& Abandon,
                                       bool& Abandoned) {
  Abandoned = false;
  std::unique_lock Lock(FPool->Lock);
  auto& Queue = FPool->Queue;
  const auto Found = std::find_if(Queue.begin(), Queue.end(),
                                  [&](const TPool::TEntry& E) { return E.Ahead->Index == Index; });
  if (Found == Queue.end()) return nullptr;
  Found->Ahead->Stop = true;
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
  const auto At = std::find_if(Queue.begin(), Queue.end(),
                               [&](const TPool::TEntry& E) { return E.Ahead->Index == Index; });
  if (At == Queue.end()) return nullptr;
  std::shared_ptr<TAhead> Ahead = std::move(At->Ahead);
  Queue.erase(At);
  Lock.unlock();
  if (!Started || !Ahead->File) return nullptr;
  return Ahead;
}

bool TWorkers::DropAll() {
  std::deque<TPool::TEntry> Dropped;
  {
    std::unique_lock Lock(FPool->Lock);
    if (FPool->Queue.empty()) return false;
    FPool->StopAll();
    FPool->Changed.wait_for(Lock, StopWait, [&] { return !FPool->AnyWorking(); });
    // One still working is let go by its worker once its read comes back.
    Dropped.swap(FPool->Queue);
  }
  return true;
}
