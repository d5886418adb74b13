// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the ffprobe program on a file.
#pragma once

#include <string>

namespace testsupport {

struct ProbeResult {
  double durationSeconds = -1;    // -1 when ffprobe printed no duration
  bool durationEstimated = false; // ffprobe warned that it guessed the duration from the bit rate
  int exitCode = -1;
  std::string errors; // everything ffprobe wrote on stderr
};

// Throws std::runtime_error when ffprobe cannot be started.
ProbeResult ffprobe(const std::string& path);

} // namespace testsupport
