// SPDX-License-Identifier: GPL-3.0-or-later
// The files after the one in turn, converted ahead of their turn on worker threads that the
// run keeps for its whole length: each into an MP3 made aside in its output's folder, with a
// hash of every byte it read of its input, so that at its turn the file can be shown from it.
#pragma once

#include "FileConversion.h"

#include <xxhash.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

// Every byte read of a file, in order, hashed, with where each was read.
class TReadHash final : public TReadWatch {
public:
  TReadHash();
  ~TReadHash();
  TReadHash(const TReadHash&) = delete;
  TReadHash& operator=(const TReadHash&) = delete;

  void Read(std::uint64_t Position, const void* Data, std::size_t Count) override;
  // Whether File holds now, in the same places, the bytes read so far; false as well once
  // Stop is asked.
  bool Matches(TFileStream& File, std::stop_token Stop = {}) const;

private:
  XXH3_state_t* FState;
  // Runs of bytes read one after the other: [first, end).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> FRuns;
};

// A file converted ahead of its turn, on a worker thread.
struct TAhead {
  int Index = 0;
  TLameSettings Settings;
  std::string InputName;
  std::string OutputName;
  // The input's size when it was opened: a raw file, or a WAV that runs to the end of the
  // file, is read as far as that.
  std::uint64_t InputSize = 0;
  TReadHash Reads;
  // The folder its MP3 was made aside in, as SaveFolder gave it, and which folder that was.
  std::string AsideFolder;
  std::optional<TFileIdentity> AsideFolderIdentity;
  // Null once the conversion failed: its MP3 and its room are let go at once.
  std::unique_ptr<TFileConversion> File;
  // Each chunk's percentage, in order; its MP3 bytes are all in the file made aside.
  std::vector<std::uint16_t> Percents;
  // Set by the run: the worker stops after the chunk in hand.
  std::atomic<bool> Stop{false};
};

// The file at its turn: its names as its events left them, and its input, opened.
struct TTurnFiles {
  std::string InputName;
  std::string OutputName;
  TFileStream& Input;
};

// The one rule for a file converted ahead of its turn: it stands for the file only when its
// conversion did not fail, made with the Settings the file's stream is opened with, for the
// same input and output names, from an input of the same size (one that grew would be read
// short), through an open of the same file where it stopped part way, aside in the folder
// the output's name leads to now and that is still the same folder (a rename or a link across
// file systems cannot take it there), and from the bytes the input holds now. Before the
// file's turn, with no Turn, it says whether the conversion ahead may still stand, as far as
// the settings tell. With a Turn it reads the input again, so the run asks it off the
// window's thread.
bool AheadStandsFor(const TAhead& Ahead, const TLameSettings& Settings,
                    const TTurnFiles* Turn = nullptr, std::stop_token Stop = {});

// A worker's whole work on one file. Everything it does stays in Ahead; a failure is never
// reported from here: the file is converted again in its turn, and meets it there.
void ConvertAhead(TAhead& Ahead) noexcept;

class TWorkers {
public:
  // Starts up to Count threads; fewer when the system has no more to give.
  explicit TWorkers(unsigned Count);
  // Stops every conversion ahead after its chunk in hand and waits a moment for the threads;
  // their files vanish with them. A worker still busy then, held in a read that does not
  // return, is left to end on its own with its file, which is never put in place.
  ~TWorkers();
  TWorkers(const TWorkers&) = delete;
  TWorkers& operator=(const TWorkers&) = delete;

  // Queued for the next free thread.
  void Add(std::unique_ptr<TAhead> Ahead);
  // The conversion ahead of the file at Index, stopped after its chunk in hand and touched by no
  // thread any more; null when none was made or it failed. The window keeps answering while its
  // worker finishes the chunk; when Abandon says so after a pass of the pump, it is left
  // to its worker, Abandoned is set and null comes back.
  std::shared_ptr<TAhead> Take(int Index, const std::function<bool()>& Abandon, bool& Abandoned);
  // Stops and drops every conversion ahead, so that their room goes back to the disk; true when
  // there was any.
  bool DropAll();

private:
  struct TPool;
  std::shared_ptr<TPool> FPool;
  std::vector<std::thread> FThreads;
};
