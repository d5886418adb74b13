// SPDX-License-Identifier: GPL-3.0-or-later
// A full disk for chosen files: write() and pwrite() are wrapped at link time (disk_full's
// -Wl,--wrap options), so this reaches the writes of the test program's own code and the
// static libraries linked into it, not those of shared libraries. Unlike a file-size limit
// it fails as a full disk does, with ENOSPC, which a program may answer by making room.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

class DiskFull {
public:
  // Files under the folder `path` grow no further than `limit` bytes: a write that would
  // reach further stops there, and one that starts there fails with ENOSPC. One at a time.
  DiskFull(const std::string& path, std::uint64_t limit);
  ~DiskFull();
  DiskFull(const DiskFull&) = delete;
  DiskFull& operator=(const DiskFull&) = delete;

  // Lets the files grow `bytes` further.
  void makeRoom(std::uint64_t bytes);
};

} // namespace testsupport
