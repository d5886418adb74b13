// SPDX-License-Identifier: GPL-3.0-or-later
// A step run on a thread of its own while the calling thread keeps the pump going.
#include "Forms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct PumpCount {
  int Passes = 0;
  PumpCount() {
    SetMessagePump([this] { ++Passes; });
  }
  ~PumpCount() { SetMessagePump(nullptr); }
};

TEST(RunAnswering, AQuickStepShowsNoPassAndItsFailureComesOut) {
  const PumpCount Pump;
  bool Ran = false;
  EXPECT_TRUE(RunAnswering([&](std::stop_token) { Ran = true; }, nullptr));
  EXPECT_TRUE(Ran);
  EXPECT_THROW(RunAnswering([](std::stop_token) { throw std::runtime_error("refused"); }, nullptr),
               std::runtime_error);
  EXPECT_EQ(Pump.Passes, 0);
}

// The step waits until the pump has run three times: it can only end if the calling thread
// pumps while it waits.
TEST(RunAnswering, ALongStepIsWaitedForWithThePumpGoing) {
  struct TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    int Passes = 0;
    std::vector<bool> Waiting;
  };
  auto Shared = std::make_shared<TShared>();
  SetMessagePump([Shared] {
    std::lock_guard Lock(Shared->Lock);
    ++Shared->Passes;
    Shared->Waiting.push_back(WaitingPass());
    Shared->Changed.notify_all();
  });
  const auto Start = std::chrono::steady_clock::now();
  const bool Ended = RunAnswering(
      [Shared](std::stop_token) {
        std::unique_lock Lock(Shared->Lock);
        Shared->Changed.wait_for(Lock, 30s, [&] { return Shared->Passes >= 3; });
      },
      [] { return false; });
  // A pass of its own is no waiting pass.
  ProcessMessages();
  SetMessagePump(nullptr);
  EXPECT_TRUE(Ended);
  EXPECT_GE(Shared->Passes, 4);
  // Every pass of the wait is told apart from the one of its own.
  std::vector<bool> Expected(Shared->Waiting.size(), true);
  Expected.back() = false;
  EXPECT_EQ(Shared->Waiting, Expected);
  // Passes fall due at intervals, not at once.
  EXPECT_GE(std::chrono::steady_clock::now() - Start, 3 * AnswerInterval);
}

// Abandoned after its second pass: the call returns while the step still runs, and the step,
// told through its stop token, ends on its own.
TEST(RunAnswering, AnAbandonedStepIsToldToStopAndEndsOnItsOwn) {
  struct TShared {
    std::mutex Lock;
    std::condition_variable_any Changed;
    bool Ended = false;
  };
  auto Shared = std::make_shared<TShared>();
  const PumpCount Pump;
  const bool Ended = RunAnswering(
      [Shared](std::stop_token Stop) {
        std::unique_lock Lock(Shared->Lock);
        Shared->Changed.wait(Lock, Stop, [] { return false; });
        Shared->Ended = true;
        Shared->Changed.notify_all();
      },
      [&] { return Pump.Passes == 2; });
  EXPECT_FALSE(Ended);
  EXPECT_EQ(Pump.Passes, 2);
  std::unique_lock Lock(Shared->Lock);
  EXPECT_TRUE(Shared->Changed.wait_for(Lock, 30s, [&] { return Shared->Ended; }));
}

} // namespace
