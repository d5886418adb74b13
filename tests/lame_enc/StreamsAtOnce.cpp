// SPDX-License-Identifier: GPL-3.0-or-later
// Four streams opened at the same moment on four threads, each coding the same sound: every
// one must give the bytes one stream alone gives. Small on purpose, so that it also runs
// under valgrind's helgrind, which sees into libmp3lame where ThreadSanitizer cannot:
//
//   valgrind --tool=helgrind --error-exitcode=1 lame_enc_streams_at_once 1
//
// The argument is the number of rounds (default 20).
#include "Lame_dll.h"
#include "MainWindowConfig.h"

#include "WavBuilder.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int Threads = 4;

// Lets the threads go when all have arrived. A mutex and a condition, which helgrind
// understands: it takes std::barrier's atomics for races of their own.
class TStartGate {
public:
  void ArriveAndWait() {
    std::unique_lock Lock(FMutex);
    if (++FArrived == Threads) FAll.notify_all();
    FAll.wait(Lock, [this] { return FArrived == Threads; });
  }

private:
  std::mutex FMutex;
  std::condition_variable FAll;
  int FArrived = 0;
};

// Opens a stream (after `Start`, when given), codes the sound, closes it; the MP3 bytes, or
// nothing when a call failed.
wavgen::Bytes Encode(const std::vector<std::int16_t>& Pcm, TStartGate* Start) {
  TLameConfig Config = mainWindowConfig();
  std::uint32_t Samples = 0, BufferSize = 0, Handle = 0;
  if (Start) Start->ArriveAndWait();
  if (beInitStream(&Config, &Samples, &BufferSize, &Handle) != LAME_ENC_OK) return {};
  wavgen::Bytes Mp3, Out(BufferSize);
  bool Ok = true;
  for (std::size_t At = 0; Ok && At < Pcm.size(); At += Samples) {
    const auto N = static_cast<std::uint32_t>(std::min<std::size_t>(Samples, Pcm.size() - At));
    std::uint32_t Bytes = 0;
    Ok = beEncodeChunk(Handle, N, Pcm.data() + At, Out.data(), &Bytes) == LAME_ENC_OK;
    Mp3.insert(Mp3.end(), Out.begin(), Out.begin() + Bytes);
  }
  std::uint32_t Bytes = 0;
  Ok = Ok && beDeinitStream(Handle, Out.data(), &Bytes) == LAME_ENC_OK;
  Mp3.insert(Mp3.end(), Out.begin(), Out.begin() + Bytes);
  beCloseStream(Handle);
  return Ok ? Mp3 : wavgen::Bytes{};
}

} // namespace

int main(int Argc, char** Argv) {
  const int Rounds = Argc > 1 ? std::atoi(Argv[1]) : 20;
  const auto Pcm = wavgen::stereoSweep(200, 8000, 0.5, 44100, 44100 / 4);
  const wavgen::Bytes Alone = Encode(Pcm, nullptr);
  if (Alone.empty()) {
    std::fprintf(stderr, "a stream alone failed\n");
    return 1;
  }
  int Failures = 0;
  for (int Round = 0; Round < Rounds; ++Round) {
    TStartGate Start;
    std::vector<wavgen::Bytes> Mp3(Threads);
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T)
      Workers.emplace_back([&, T] { Mp3[T] = Encode(Pcm, &Start); });
    for (auto& W : Workers)
      W.join();
    for (int T = 0; T < Threads; ++T)
      if (Mp3[T] != Alone) {
        std::fprintf(stderr, "round %d, thread %d: %zu bytes, not those of a stream alone\n", Round,
                     T, Mp3[T].size());
        ++Failures;
      }
  }
  std::printf("%d rounds of %d streams, %d differed\n", Rounds, Threads, Failures);
  return Failures == 0 ? 0 : 1;
}
