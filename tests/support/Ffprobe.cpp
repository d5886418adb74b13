// SPDX-License-Identifier: GPL-3.0-or-later
#include "Ffprobe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

// Runs ffprobe as a child process with its standard output and errors sent to two temporary files,
// waits for it to end, then reads both files back to fill a ProbeResult. With files instead of
// pipes the child cannot block on a full pipe while the parent sits in waitpid.
extern char** environ;

namespace testsupport {

namespace {

// A temporary file, removed when it goes out of scope.
struct TempFile {
  std::string path;
  TempFile() {
    // mkstemp writes the final name over the Xs in place, so it needs a buffer it may change.
    std::string pattern = "/tmp/ffprobe-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path = pattern;
  }
  ~TempFile() { std::remove(path.c_str()); }
  std::string read() const {
    std::ifstream f(path);
    return {std::istreambuf_iterator<char>(f), {}};
  }
};

} // namespace

ProbeResult ffprobe(const std::string& path) {
  TempFile out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // No O_CREAT, hence mode 0: TempFile has already made the file.
  posix_spawn_file_actions_addopen(&actions, 1, out.path.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.path.c_str(), O_WRONLY | O_TRUNC, 0);
  std::vector<std::string> args = {"ffprobe",
                                   "-v",
                                   "warning",
                                   "-show_entries",
                                   "format=duration",
                                   "-of",
                                   "default=noprint_wrappers=1:nokey=1",
                                   path};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change until the spawn is done.
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "ffprobe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start ffprobe");
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid failed");

  ProbeResult result;
  // A child ended by a signal has no exit code and gives -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.errors = err.read();
  result.durationEstimated =
      result.errors.find("Estimating duration from bitrate") != std::string::npos;
  const std::string text = out.read();
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  // strtod leaves end at the start when it finds no number, as with empty output; durationSeconds
  // then keeps its -1.
  if (end != text.c_str()) result.durationSeconds = d;
  return result;
}

} // namespace testsupport
