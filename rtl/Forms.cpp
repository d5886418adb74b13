// SPDX-License-Identifier: GPL-3.0-or-later
#include "Forms.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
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

void TAnswering::Pump() {
  ProcessMessages();
  FLast = std::chrono::steady_clock::now();
}

bool RunAnswering(std::function<void(std::stop_token)> Work, const std::function<bool()>& Abandon) {
  // Shared with the thread, which may outlive this call.
  struct TShared {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
    std::exception_ptr Error;
    std::stop_source Stop;
    std::function<void(std::stop_token)> Work;
  };
  auto Shared = std::make_shared<TShared>();
  Shared->Work = std::move(Work);
  std::thread Thread;
  try {
    Thread = std::thread([Shared] {
      std::exception_ptr Error;
      try {
        Shared->Work(Shared->Stop.get_token());
      } catch (...) {
        Error = std::current_exception();
      }
      // What Work holds goes here, on its own thread, whether or not anyone still waits.
      Shared->Work = nullptr;
      std::lock_guard Lock(Shared->Lock);
      Shared->Error = Error;
      Shared->Done = true;
      Shared->Ended.notify_all();
    });
  } catch (const std::system_error&) {
    std::exchange(Shared->Work, nullptr)(Shared->Stop.get_token());
    return true;
  }
  const auto LeaveIt = [&] {
    Shared->Stop.request_stop();
    Thread.detach();
  };
  TAnswering Answering;
  std::unique_lock Lock(Shared->Lock);
  while (!Shared->Ended.wait_until(Lock, Answering.Due(), [&] { return Shared->Done; })) {
    Lock.unlock();
    try {
      Answering.Pump();
      if (Abandon && Abandon()) {
        LeaveIt();
        return false;
      }
    } catch (...) {
      // A handler's exception leaves through the caller; the work is not waited for.
      LeaveIt();
      throw;
    }
    Lock.lock();
  }
  Lock.unlock();
  // Done: the thread only has its return left.
  Thread.join();
  if (Shared->Error) std::rethrow_exception(Shared->Error);
  return true;
}
