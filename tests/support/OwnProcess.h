// SPDX-License-Identifier: GPL-3.0-or-later
// What this process holds and does, read from /proc, and a wait on a condition: for tests that
// watch a run under way from a handler or another thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace testsupport {

inline long Threads() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/task"), {});
}

// Whether every thread of this process but the calling one is asleep.
inline bool OthersAsleep() {
  const std::string Self = std::to_string(::gettid());
  for (const auto& Task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (Task.path().filename() == Self) continue;
    std::ifstream Stat(Task.path() / "stat");
    std::string Line;
    std::getline(Stat, Line);
    // The state follows the name, which is in brackets and may hold anything.
    const auto Name = Line.rfind(')');
    if (Name == std::string::npos || Line.compare(Name, 3, ") S") != 0) return false;
  }
  return true;
}

// Whether any handle of this process reaches the file.
inline bool HeldOpen(const std::string& Name) {
  const auto Target = std::filesystem::canonical(Name);
  for (const auto& Fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code Error;
    if (std::filesystem::read_symlink(Fd.path(), Error) == Target) return true;
  }
  return false;
}

// Checks Condition until it holds, for at most Timeout of the clock; whether it held.
template <class TCondition> bool WaitFor(TCondition Condition, std::chrono::seconds Timeout) {
  const auto Until = std::chrono::steady_clock::now() + Timeout;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > Until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

} // namespace testsupport
