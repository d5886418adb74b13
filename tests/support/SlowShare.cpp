// SPDX-License-Identifier: GPL-3.0-or-later
#include "SlowShare.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

// Makes reads of one file slow, or holds them until released. The three wrappers share Through,
// which sends reads of other files straight on; for the watched file it counts the read, holds it
// during a stall, makes it, then sleeps for as long as the bytes take at the set speed. A
// SlowShare object steers this through one shared state under one mutex. The same condition
// variable wakes held reads and tests that wait for reads to arrive or finish.
extern "C" ssize_t __real_read(int Fd, void* Buffer, size_t Count);
extern "C" ssize_t __real_pread(int Fd, void* Buffer, size_t Count, off_t Offset);
extern "C" ssize_t __real_pread64(int Fd, void* Buffer, size_t Count, off_t Offset);

namespace testsupport {

namespace {

// Never destroyed: a read left held by a thread the test let go may come back after the
// share and even the test are gone.
struct TState {
  std::atomic<bool> Active{false};
  std::mutex Lock;
  std::condition_variable Changed;
  dev_t Device = 0;
  ino_t Inode = 0;
  double Speed = 0;
  bool Stalled = false;
  // Held and UnderWay are not reset for a new share: a read left over from an earlier one still
  // takes itself off both counts.
  long Held = 0;
  long Reads = 0;
  long UnderWay = 0;
};

TState& State() {
  // Built on first use, so even a read made during static initialisation finds it ready.
  static TState* S = new TState;
  return *S;
}

bool Watched(int Fd) {
  TState& S = State();
  if (!S.Active) return false;
  struct stat St {};
  if (::fstat(Fd, &St) != 0) return false;
  std::lock_guard Lock(S.Lock);
  // Active is checked again because the share may have ended since the first look. Device and
  // inode match the file under whatever name it was opened.
  return S.Active && St.st_dev == S.Device && St.st_ino == S.Inode;
}

template <class TRead> ssize_t Through(int Fd, TRead Read) {
  if (!Watched(Fd)) return Read();
  TState& S = State();
  double Speed = 0;
  {
    // The lock is let go before the real read and the sleep, so other reads and the test's own
    // calls can go on meanwhile.
    std::unique_lock Lock(S.Lock);
    ++S.Reads;
    ++S.UnderWay;
    if (S.Stalled) {
      ++S.Held;
      S.Changed.notify_all();
      S.Changed.wait(Lock, [&] { return !S.Stalled; });
      --S.Held;
    }
    // Taken after the wait, so a speed set during a stall applies to the reads it held.
    Speed = S.Speed;
  }
  const ssize_t Got = Read();
  // 1,000,000 bytes at 500,000 a second sleep for 2 seconds. Speed 0 means no delay, and reads in
  // parallel each sleep for their own bytes.
  if (Got > 0 && Speed > 0)
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(Got) / Speed));
  std::lock_guard Lock(S.Lock);
  // Counted down after the sleep, so a slowed read is under way until its delay is over.
  --S.UnderWay;
  S.Changed.notify_all();
  return Got;
}

} // namespace

SlowShare::SlowShare(const std::string& Path) {
  TState& S = State();
  struct stat St {};
  if (::stat(Path.c_str(), &St) != 0) throw std::runtime_error("no file " + Path);
  std::lock_guard Lock(S.Lock);
  if (S.Active) throw std::logic_error("a share already stands in");
  S.Device = St.st_dev;
  S.Inode = St.st_ino;
  S.Speed = 0;
  S.Stalled = false;
  S.Reads = 0;
  S.Active = true;
}

SlowShare::~SlowShare() {
  TState& S = State();
  std::lock_guard Lock(S.Lock);
  S.Active = false;
  // Ending the stall frees held reads, but the destructor does not wait for them to finish.
  S.Stalled = false;
  S.Speed = 0;
  S.Changed.notify_all();
}

void SlowShare::SetSpeed(double BytesPerSecond) {
  std::lock_guard Lock(State().Lock);
  State().Speed = BytesPerSecond;
}

// Holds reads that arrive from now on; one already past the check in Through runs to its end.
void SlowShare::Stall() {
  std::lock_guard Lock(State().Lock);
  State().Stalled = true;
}

void SlowShare::Release() {
  std::lock_guard Lock(State().Lock);
  State().Stalled = false;
  State().Changed.notify_all();
}

bool SlowShare::WaitForHeldRead(std::chrono::milliseconds Timeout) {
  TState& S = State();
  std::unique_lock Lock(S.Lock);
  return S.Changed.wait_for(Lock, Timeout, [&] { return S.Held > 0; });
}

// A held read is also under way, so during a stall this can time out until Release is called.
bool SlowShare::WaitForNoRead(std::chrono::milliseconds Timeout) {
  TState& S = State();
  std::unique_lock Lock(S.Lock);
  return S.Changed.wait_for(Lock, Timeout, [&] { return S.UnderWay == 0; });
}

long SlowShare::Reads() const {
  std::lock_guard Lock(State().Lock);
  return State().Reads;
}

long SlowShare::ReadsUnderWay() const {
  std::lock_guard Lock(State().Lock);
  return State().UnderWay;
}

} // namespace testsupport

extern "C" ssize_t __wrap_read(int Fd, void* Buffer, size_t Count) {
  return testsupport::Through(Fd, [&] { return __real_read(Fd, Buffer, Count); });
}

extern "C" ssize_t __wrap_pread(int Fd, void* Buffer, size_t Count, off_t Offset) {
  return testsupport::Through(Fd, [&] { return __real_pread(Fd, Buffer, Count, Offset); });
}

extern "C" ssize_t __wrap_pread64(int Fd, void* Buffer, size_t Count, off_t Offset) {
  return testsupport::Through(Fd, [&] { return __real_pread64(Fd, Buffer, Count, Offset); });
}
