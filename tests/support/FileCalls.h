// SPDX-License-Identifier: GPL-3.0-or-later
// The calls a program makes to put a file in place, seen from outside it: linked into a test
// program (file_calls' -Wl,--wrap options), it can refuse unnamed files (O_TMPFILE) as FUSE
// file systems do, and record the flushes, links and renames in their order. Like CloseWatch
// it reaches the test program's own code and the static libraries linked into it.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// True while O_TMPFILE opens fail with EOPNOTSUPP: from the start of the program when
// SONORET_REFUSE_TMPFILE=1 is in its environment, or while a RefuseTmpfile lives.
bool TmpfileRefused();

class RefuseTmpfile {
public:
  RefuseTmpfile();
  ~RefuseTmpfile();
  RefuseTmpfile(const RefuseTmpfile&) = delete;
  RefuseTmpfile& operator=(const RefuseTmpfile&) = delete;

private:
  bool FBefore;
};

// Records, while it lives, "fsync file", "fsync folder", "link" and "rename" as they are made.
class FileCallLog {
public:
  FileCallLog();
  ~FileCallLog();
  FileCallLog(const FileCallLog&) = delete;
  FileCallLog& operator=(const FileCallLog&) = delete;
  std::vector<std::string> calls() const;
};

} // namespace testsupport
