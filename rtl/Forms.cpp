// SPDX-License-Identifier: GPL-3.0-or-later
#include "Forms.h"

#include <utility>

namespace {
TMessagePump& Pump() {
  static TMessagePump Installed;
  return Installed;
}
} // namespace

void SetMessagePump(TMessagePump NewPump) {
  Pump() = std::move(NewPump);
}

void ProcessMessages() {
  if (Pump()) Pump()();
}
