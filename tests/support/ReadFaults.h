// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the reads of one file fail as a bad sector, a dropped share or another program that
// cuts the file makes them fail. read() and pread() are wrapped at link time (read_faults'
// -Wl,--wrap=read,--wrap=pread), so this reaches every read made by the test program's own
// code and the static libraries linked into it, on any thread, not those of shared libraries.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

class ReadFault {
public:
  enum class Kind {
    // Byte `at` cannot be read: a read that covers it gets the bytes before it, and one
    // that starts there fails with EIO. Bytes past it read as ever.
    Error,
    // The file is cut to `at` bytes just before the `nth` read that covers byte `at`.
    Cut,
    // Every read gets a few bytes at most, as some network file systems give them.
    Short,
  };

  // One at a time, set up before the reads it is meant for start.
  ReadFault(const std::string& path, Kind kind, std::uint64_t at = 0, int nth = 1);
  ~ReadFault();
  ReadFault(const ReadFault&) = delete;
  ReadFault& operator=(const ReadFault&) = delete;

  // Reads of the file that met the fault so far.
  int hits() const;
};

} // namespace testsupport
