// SPDX-License-Identifier: GPL-3.0-or-later
#include "CloseWatch.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <stdexcept>
#include <string>

// Wraps close so that a descriptor whose path matches the watched one is counted and, on request,
// reported as failed although it really was closed. One global record carries the path, mode and
// count from the constructor to the wrapper, and the destructor resets it.
extern "C" int __real_close(int fd);

namespace testsupport {

namespace {

struct Watch {
  bool active = false;
  std::string path;
  bool fail = false;
  int calls = 0;
};

Watch watch;

// The descriptor's file as the kernel names it: canonical, so it compares with the watched
// path made canonical too.
bool watched(int fd) {
  char link[PATH_MAX];
  const ssize_t length =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
  if (length <= 0) return false;
  const std::string file(link, static_cast<std::size_t>(length));
  // The slash keeps a watch on /tmp/a from matching /tmp/ab, while /tmp/a/b matches.
  return file == watch.path || file.starts_with(watch.path + "/");
}

} // namespace

CloseWatch::CloseWatch(const std::string& path, bool fail) {
  if (watch.active) throw std::logic_error("closes are already watched");
  watch = {true, std::filesystem::weakly_canonical(path).string(), fail, 0};
}

CloseWatch::~CloseWatch() {
  watch = {};
}

int CloseWatch::calls() const {
  return watch.calls;
}

} // namespace testsupport

extern "C" int __wrap_close(int fd) {
  using testsupport::watch;
  // The path must be looked up before the real close, which removes the descriptor's /proc entry.
  if (!watch.active || !testsupport::watched(fd)) return __real_close(fd);
  ++watch.calls;
  const int result = __real_close(fd);
  if (!watch.fail) return result;
  errno = EIO;
  return -1;
}
