// SPDX-License-Identifier: GPL-3.0-or-later
// Makes writes past a number of bytes fail, for as long as it lives, as the file-size limit
// of the whole process (RLIMIT_FSIZE): with EFBIG, the signal ignored.
#pragma once

#include <csignal>
#include <sys/resource.h>

namespace testsupport {

class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t Limit) {
    // The write then fails with EFBIG instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit New = FOld;
    New.rlim_cur = Limit;
    ::setrlimit(RLIMIT_FSIZE, &New);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &FOld); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit FOld{};
};

} // namespace testsupport
