// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReadFaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <stdexcept>

// Changes the outcome of read and pread on one chosen file while a ReadFault lives. The
// constructor fills a single global fault and switches it on. Each wrapper then asks watched()
// whether the descriptor leads to that file, and allowed() how many bytes it may request, and
// makes the real call with that count or fails with EIO. Other reads pass through unchanged.
extern "C" ssize_t __real_read(int fd, void* buffer, size_t count);
extern "C" ssize_t __real_pread(int fd, void* buffer, size_t count, off_t offset);

namespace testsupport {

namespace {

struct Fault {
  std::atomic<bool> active{false};
  std::string path;
  ReadFault::Kind kind = ReadFault::Kind::Error;
  std::uint64_t at = 0;
  int nth = 1;
  std::atomic<int> reached{0};
  std::atomic<int> hits{0};
};

Fault fault;

constexpr std::size_t shortRead = 7;

// Compares the path the kernel shows for the descriptor, so it does not matter how or when the
// file was opened. readlink adds no terminating zero, hence the explicit length.
bool watched(int fd) {
  char link[PATH_MAX];
  const ssize_t length =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
  return length > 0 && std::string(link, static_cast<std::size_t>(length)) == fault.path;
}

// The count a read from `position` may ask for, -1 when it must fail; the cut is made here.
ssize_t allowed(std::uint64_t position, std::size_t count) {
  // True when position <= at < position + count, written as a subtraction so that the sum cannot
  // overflow.
  const bool covers = count > 0 && position <= fault.at && fault.at - position < count;
  switch (fault.kind) {
  case ReadFault::Kind::Short:
    ++fault.hits;
    return static_cast<ssize_t>(std::min(count, shortRead));
  case ReadFault::Kind::Error:
    if (!covers) return static_cast<ssize_t>(count);
    ++fault.hits;
    // With at = 100, a read of 50 bytes from 80 gets 20, and the next one, from 100, fails.
    if (position == fault.at) return -1;
    return static_cast<ssize_t>(fault.at - position);
  case ReadFault::Kind::Cut:
    // Only covering reads are counted, and the equality lets the cut happen once, even with
    // several threads reading.
    if (covers && ++fault.reached == fault.nth) {
      ++fault.hits;
      if (::truncate(fault.path.c_str(), static_cast<off_t>(fault.at)) != 0)
        throw std::runtime_error("cannot cut " + fault.path);
    }
    return static_cast<ssize_t>(count);
  }
  return static_cast<ssize_t>(count);
}

} // namespace

ReadFault::ReadFault(const std::string& path, Kind kind, std::uint64_t at, int nth) {
  if (fault.active) throw std::logic_error("reads are already made to fail");
  // Resolves links and relative parts, since watched() compares with the kernel's absolute path.
  fault.path = std::filesystem::weakly_canonical(path).string();
  fault.kind = kind;
  fault.at = at;
  fault.nth = nth;
  fault.reached = 0;
  fault.hits = 0;
  // Set last: a thread that sees active true also sees the fields written before it.
  fault.active = true;
}

ReadFault::~ReadFault() {
  fault.active = false;
}

int ReadFault::hits() const {
  return fault.hits;
}

} // namespace testsupport

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t count) {
  using testsupport::fault;
  if (!fault.active || !testsupport::watched(fd)) return __real_read(fd, buffer, count);
  // read() takes no offset, so the current one is asked for; this does not move it.
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  const ssize_t allowed = testsupport::allowed(static_cast<std::uint64_t>(position), count);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return __real_read(fd, buffer, static_cast<size_t>(allowed));
}

extern "C" ssize_t __wrap_pread(int fd, void* buffer, size_t count, off_t offset) {
  using testsupport::fault;
  if (!fault.active || !testsupport::watched(fd)) return __real_pread(fd, buffer, count, offset);
  const ssize_t allowed = testsupport::allowed(static_cast<std::uint64_t>(offset), count);
  if (allowed < 0) {
    errno = EIO;
    return -1;
  }
  return __real_pread(fd, buffer, static_cast<size_t>(allowed), offset);
}
