// SPDX-License-Identifier: GPL-3.0-or-later
// The message pump that long runs call between steps. The program installs the window
// system's pump at start-up; without one, ProcessMessages does nothing.
#pragma once

#include <functional>

using TMessagePump = std::function<void()>;

void SetMessagePump(TMessagePump Pump);
void ProcessMessages();
