// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

extern "C" {
// Stands between the program and five file calls: the linker sends callers to the __wrap_
// functions, and the __real_ names reach the originals. The two open wrappers consult a flag and
// may refuse an O_TMPFILE open; the other three note their call in a list, then pass it on. The
// list grows only while a FileCallLog lives, and one mutex guards both it and its switch.
int __real_open(const char* path, int flags, ...);
int __real_openat(int folder, const char* path, int flags, ...);
int __real_fsync(int fd);
int __real_linkat(int from_folder, const char* from, int to_folder, const char* to, int flags);
int __real_renameat(int from_folder, const char* from, int to_folder, const char* to);
}

namespace testsupport {

namespace {

// Read during static initialisation; a value other than exactly "1" refuses nothing.
bool refused = [] {
  const char* setting = std::getenv("SONORET_REFUSE_TMPFILE");
  return setting && std::strcmp(setting, "1") == 0;
}();

std::mutex guard;
bool logging = false;
std::vector<std::string> log;

void note(const std::string& call) {
  const std::lock_guard lock(guard);
  if (logging) log.push_back(call);
}

bool isTmpfile(int flags) {
  // On Linux O_TMPFILE includes the O_DIRECTORY bit, so a test for any common bit would also match
  // the plain opening of a folder.
  return (flags & O_TMPFILE) == O_TMPFILE;
}

bool needsMode(int flags) {
  return (flags & O_CREAT) != 0 || isTmpfile(flags);
}

} // namespace

bool TmpfileRefused() {
  return refused;
}

// Keeps the earlier value, so that the end of an inner object does not lift a refusal set by an
// outer one or by the environment.
RefuseTmpfile::RefuseTmpfile() : FBefore(refused) {
  refused = true;
}

RefuseTmpfile::~RefuseTmpfile() {
  refused = FBefore;
}

FileCallLog::FileCallLog() {
  const std::lock_guard lock(guard);
  if (logging) throw std::logic_error("calls are already logged");
  logging = true;
  log.clear();
}

FileCallLog::~FileCallLog() {
  const std::lock_guard lock(guard);
  logging = false;
}

std::vector<std::string> FileCallLog::calls() const {
  const std::lock_guard lock(guard);
  return log;
}

} // namespace testsupport

namespace {

mode_t modeOf(int flags, va_list& rest) {
  // Callers pass a mode only with these flags; reading an argument that was not passed is
  // undefined.
  return testsupport::needsMode(flags) ? static_cast<mode_t>(va_arg(rest, unsigned)) : 0;
}

bool refuse(int flags) {
  if (!testsupport::refused || !testsupport::isTmpfile(flags)) return false;
  errno = EOPNOTSUPP;
  return true;
}

} // namespace

extern "C" int __wrap_open(const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = modeOf(flags, rest);
  va_end(rest);
  return refuse(flags) ? -1 : __real_open(path, flags, mode);
}

extern "C" int __wrap_openat(int folder, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = modeOf(flags, rest);
  va_end(rest);
  return refuse(flags) ? -1 : __real_openat(folder, path, flags, mode);
}

extern "C" int __wrap_fsync(int fd) {
  struct stat st {};
  // fsync gets just a descriptor, so fstat tells a folder from a file; if fstat fails, the call is
  // noted as a file.
  const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  testsupport::note(folder ? "fsync folder" : "fsync file");
  return __real_fsync(fd);
}

extern "C" int __wrap_linkat(int from_folder, const char* from, int to_folder, const char* to,
                             int flags) {
  testsupport::note("link");
  return __real_linkat(from_folder, from, to_folder, to, flags);
}

extern "C" int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to) {
  testsupport::note("rename");
  return __real_renameat(from_folder, from, to_folder, to);
}
