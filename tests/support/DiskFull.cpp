// SPDX-License-Identifier: GPL-3.0-or-later
#include "DiskFull.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>

extern "C" {
ssize_t __real_write(int fd, const void* buffer, size_t count);
ssize_t __real_pwrite(int fd, const void* buffer, size_t count, off_t offset);
ssize_t __real_pwrite64(int fd, const void* buffer, size_t count, off_t offset);
}

namespace testsupport {

namespace {

// The limit applies to offsets within each file, not to a total: two files under the path can each
// grow up to it.
struct Disk {
  std::atomic<bool> active{false};
  std::string path;
  std::atomic<std::uint64_t> limit{0};
};

Disk disk;

bool watched(int fd) {
  struct stat st {};
  // Pipes, sockets and terminals are never limited.
  if (!disk.active || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char link[PATH_MAX];
  const ssize_t length =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
  if (length <= 0) return false;
  return std::string(link, static_cast<std::size_t>(length)).starts_with(disk.path + "/");
}

// How much of a write of `count` bytes at `offset` fits; -1 with ENOSPC when nothing does.
ssize_t fitting(int fd, size_t count, off_t offset) {
  // A pipe has no position, so lseek gives -1 and the write passes through at full length.
  if (count == 0 || offset < 0 || !watched(fd)) return static_cast<ssize_t>(count);
  // Read once, so a concurrent makeRoom cannot change it between the comparisons and the
  // subtraction.
  const std::uint64_t limit = disk.limit;
  const auto at = static_cast<std::uint64_t>(offset);
  if (at + count <= limit) return static_cast<ssize_t>(count);
  if (at >= limit) {
    errno = ENOSPC;
    return -1;
  }
  // With a limit of 100, 40 bytes at offset 80 are cut to 20; at offset 100 they fail.
  return static_cast<ssize_t>(limit - at);
}

} // namespace

DiskFull::DiskFull(const std::string& path, std::uint64_t limit) {
  if (disk.active) throw std::logic_error("a disk is already full");
  disk.path = std::filesystem::weakly_canonical(path).string();
  disk.limit = limit;
  // Set last, because a thread that sees the flag goes on to read the path and limit.
  disk.active = true;
}

DiskFull::~DiskFull() {
  disk.active = false;
}

void DiskFull::makeRoom(std::uint64_t bytes) {
  disk.limit += bytes;
}

} // namespace testsupport

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
  const ssize_t fits = testsupport::fitting(fd, count, ::lseek(fd, 0, SEEK_CUR));
  // A cut count makes an ordinary short write; the caller's retry with the rest then starts at the
  // limit and gets ENOSPC.
  return fits < 0 ? -1 : __real_write(fd, buffer, static_cast<size_t>(fits));
}

extern "C" ssize_t __wrap_pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  const ssize_t fits = testsupport::fitting(fd, count, offset);
  return fits < 0 ? -1 : __real_pwrite(fd, buffer, static_cast<size_t>(fits), offset);
}

// Wrapping goes by symbol name, so calls to pwrite64 need a wrapper of their own.
extern "C" ssize_t __wrap_pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  const ssize_t fits = testsupport::fitting(fd, count, offset);
  return fits < 0 ? -1 : __real_pwrite64(fd, buffer, static_cast<size_t>(fits), offset);
}
