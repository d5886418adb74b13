// SPDX-License-Identifier: GPL-3.0-or-later
// Stands in for a slow or stalled network share under one file: the reads of it that this
// program's own code and the static libraries linked into it make (read() and pread() are
// wrapped at link time, slow_share's -Wl,--wrap) take as long as they would at a chosen speed,
// or wait until the test lets them go, from whatever thread they come.
#pragma once

#include <chrono>
#include <string>

namespace testsupport {

class SlowShare {
public:
  // The file at Path, whatever name reaches it later. One at a time.
  explicit SlowShare(const std::string& Path);
  // Lets every held read go; later reads go at full speed.
  ~SlowShare();
  SlowShare(const SlowShare&) = delete;
  SlowShare& operator=(const SlowShare&) = delete;

  // Bytes per second from now on; 0 for no delay.
  void SetSpeed(double BytesPerSecond);
  // From now on every read of the file waits until Release().
  void Stall();
  void Release();
  // Waits until a read of the file is held, at most Timeout; whether one is.
  bool WaitForHeldRead(std::chrono::milliseconds Timeout);
  // Reads of the file started so far, held or not, and those still inside the stand-in.
  long Reads() const;
  long ReadsUnderWay() const;
  // Waits until no read of the file is under way, at most Timeout; whether none is.
  bool WaitForNoRead(std::chrono::milliseconds Timeout);
};

} // namespace testsupport
