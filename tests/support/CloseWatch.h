// SPDX-License-Identifier: GPL-3.0-or-later
// Counts the closes of chosen files and can make them fail the way network and FUSE file
// systems report a lost write: the handle is released, EIO is reported. close() is wrapped
// at link time (close_watch's -Wl,--wrap=close), so this reaches every close made by the
// test program's own code and the static libraries linked into it, not those of shared
// libraries.
#pragma once

#include <string>

namespace testsupport {

class CloseWatch {
public:
  // Watches the file at `path`, or everything under it when it is a folder. One at a time.
  CloseWatch(const std::string& path, bool fail);
  ~CloseWatch();
  CloseWatch(const CloseWatch&) = delete;
  CloseWatch& operator=(const CloseWatch&) = delete;

  // Closes of watched files so far.
  int calls() const;
};

} // namespace testsupport
