// SPDX-License-Identifier: GPL-3.0-or-later
// The files after the one in turn, converted before their turn on worker threads that the run
// keeps for its whole length: each into an MP3 made aside in its output's folder, with a hash
// of every byte it read of its input, so that at its turn the file can be shown from it.
#pragma once

#include "FileConversion.h"

#include <xxhash.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Every byte read of a file, in order, hashed, with where each was read.
class TReadHash final : public TReadWatch {
public:
  TReadHash();
  ~TReadHash();
  TReadHash(const TReadHash&) = delete;
  TReadHash& operator=(const TReadHash&) = delete;

  void Read(std::uint64_t Position, const void* Data, std::size_t Count) override;
  // Whether File holds now, in the same places, the bytes read so far.
  bool Matches(TFileStream& File) const;

private:
  XXH3_state_t* FState;
  // Runs of bytes read one after the other: [first, end).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> FRuns;
};

// A file converted before its turn.
struct TCopy {
  int Index = 0;
  TLameSettings Settings;
  std::string InputName;
  std::string OutputName;
  // The input's size when it was opened: a raw file, or a WAV that runs to the end of the
  // file, is read as far as that.
  std::uint64_t InputSize = 0;
  TReadHash Reads;
  // Null once the copy failed: its MP3 and its room are let go at once.
  std::unique_ptr<TFileConversion> File;
  // Each chunk's percentage, in order; its MP3 bytes are all in the file made aside.
  std::vector<std::uint16_t> Percents;
  // Set by the run: the worker stops after the chunk in hand.
  std::atomic<bool> Stop{false};
};

class TWorkers {
public:
  // Starts up to Count threads; fewer when the system has no more to give.
  explicit TWorkers(unsigned Count);
  // Stops every copy after its chunk in hand and waits for the threads; the copies' files
  // vanish with them.
  ~TWorkers();
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  // Queued for the next free thread.
  void Add(std::unique_ptr<TCopy> Copy);
  // The copy of the file at Index, stopped after its chunk in hand and touched by no thread
  // any more; null when none was made or it failed.
  std::unique_ptr<TCopy> Take(int Index);
  // Stops and drops every copy, so that their room goes back to the disk; true when there
  // was any.
  bool DropAll();

private:
  struct TEntry {
    std::unique_ptr<TCopy> Copy;
    bool Started = false;
    bool Working = false;
  };
  void Work();
  // With the lock held: every copy stopped after its chunk in hand.
  void StopAll(std::unique_lock<std::mutex>& Lock);

  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TEntry> FCopies;
  bool FEnding = false;
  std::vector<std::thread> FThreads;
};
