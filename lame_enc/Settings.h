// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the configuration record: what is refused, and how the rest maps onto libmp3lame.
#pragma once

#include "Lame_dll.h"

#include <lame/lame.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include <pthread.h>

namespace lame_enc {

constexpr std::uint32_t kFramesPerChunk = 1152; // one MPEG-1 Layer III frame per channel
// The largest Layer III frame: 320 kbit/s at 32 kHz, padded.
constexpr std::size_t kMaxFrameBytes = 1441;

// libmp3lame's documented bound on the output of encoding `frames` sample frames; the
// flush needs at most its constant part.
constexpr std::uint32_t worstCaseBytes(std::uint64_t frames) {
  return static_cast<std::uint32_t>((5 * frames + 3) / 4 + 7200);
}

struct LameClose {
  void operator()(lame_t gfp) const { lame_close(gfp); }
};
// A libmp3lame encoder, closed with its owner.
using LameHandle = std::unique_ptr<lame_global_flags, LameClose>;

// What a stream needs beyond libmp3lame's own state.
struct StreamShape {
  int channels = 2;
  bool infoFrame = false; // WriteVBRHeader: a Xing/Info frame starts the MP3
};

// Checks the record; returns LAME_ENC_OK or the code of the first fault found.
std::uint32_t checkConfig(const TLameConfig& config);

// libmp3lame's set-up (lame_init, lame_init_params) fills tables that every encoder in the
// process shares and that coding reads, with no lock of its own. Set-up holds this lock alone;
// every other call on an encoder holds it shared, so streams still code side by side. A
// waiting set-up goes before new coding calls: busy streams never hold back a new one.
class SetupLock {
public:
  SetupLock();
  ~SetupLock();
  SetupLock(const SetupLock&) = delete;
  SetupLock& operator=(const SetupLock&) = delete;
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

private:
  pthread_rwlock_t lock_;
};

// The process's one set-up lock.
SetupLock& setupLock();

// Sets up `gfp` from a checked record and runs lame_init_params, under setupLock(). Returns
// LAME_ENC_OK, or LAME_ENC_BAD_SETTING when libmp3lame refuses the settings or would change
// one of them.
std::uint32_t configure(lame_t gfp, const TLameConfig& config, StreamShape& shape);

} // namespace lame_enc
