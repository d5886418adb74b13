// SPDX-License-Identifier: GPL-3.0-or-later
// The message pump that long runs call between steps. The program installs the window
// system's pump at start-up; without one, ProcessMessages does nothing.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

using TMessagePump = std::function<void()>;

void SetMessagePump(TMessagePump Pump);
void ProcessMessages();

// Keeps the window answering through a wait on its thread: a pass of the pump falls due once
// AnswerInterval has gone by since the wait began or since the wait's last pass, so a wait
// that ends sooner shows no pass at all.
inline constexpr std::chrono::milliseconds AnswerInterval{60};

// Whether the pass of the pump under way is one that a wait makes. Such passes come only when
// a wait lasts, so how many there are depends on the machine; a log of the run's passes can
// leave them out.
bool WaitingPass();

class TAnswering {
public:
  TAnswering() = default;
  std::chrono::steady_clock::time_point Due() const { return FLast + AnswerInterval; }
  // A pass of the pump; the next is due one interval from now.
  void Pump();

private:
  std::chrono::steady_clock::time_point FLast = std::chrono::steady_clock::now();
};

// Starts Body on a thread of its own that may later be left to end alone. Body must not throw;
// what it holds goes before the thread counts as ended.
std::thread StartThread(std::function<void()> Body);
// Detaches a thread from StartThread. At the program's end, threads left that still run are
// waited for a moment, so that the libraries' statics do not go while they use them; one held
// for ever by a read is not waited for longer.
void LeaveThread(std::thread& Thread);

// Runs Work on a thread of its own while this thread keeps answering, and raises here what
// Work raised. After each pass of the pump Abandon is asked: when it says so, false is
// returned at once and Work is left to end on its own thread, told through its stop token.
// Work must therefore own everything it touches. Where no thread can be had, Work runs here.
bool RunAnswering(std::function<void(std::stop_token)> Work, const std::function<bool()>& Abandon);
