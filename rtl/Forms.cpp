// SPDX-License-Identifier: GPL-3.0-or-later
#include "Forms.h"

#include <condition_variable>
#include <cstdlib>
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
// Threads from StartThread still running.
struct TLive {
  std::mutex Lock;
  std::condition_variable Changed;
  long Count = 0;
};

TLive& Live() {
  // Never destroyed: a thread left may end after every static has gone.
  static TLive* L = new TLive;
  return *L;
}

void WaitForLeftThreads() {
  TLive& L = Live();
  std::unique_lock Lock(L.Lock);
  L.Changed.wait_for(Lock, std::chrono::milliseconds(200), [&] { return L.Count == 0; });
}

} // namespace

std::thread StartThread(std::function<void()> Body) {
  TLive& L = Live();
  {
    std::lock_guard Lock(L.Lock);
    ++L.Count;
  }
  try {
    return std::thread([Body = std::move(Body)]() mutable {
      Body();
      Body = nullptr;
      TLive& L = Live();
      std::lock_guard Lock(L.Lock);
      --L.Count;
      L.Changed.notify_all();
    });
  } catch (...) {
    std::lock_guard Lock(L.Lock);
    --L.Count;
    throw;
  }
}

void LeaveThread(std::thread& Thread) {
  // Registered once a thread is first left, after the libraries it uses have set up their
  // statics, so that it runs before those go.
  static std::once_flag Registered;
  std::call_once(Registered, [] { std::atexit(WaitForLeftThreads); });
  Thread.detach();
}

void SetMessagePump(TMessagePump NewPump) {
  Pump() = std::move(NewPump);
}

void ProcessMessages() {
  if (Pump()) Pump()();
}

namespace {
thread_local bool GWaitingPass = false;
} // namespace

bool WaitingPass() {
  return GWaitingPass;
}

void TAnswering::Pump() {
  struct TMark {
    bool Was = std::exchange(GWaitingPass, true);
    ~TMark() { GWaitingPass = Was; }
  } Mark;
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
    Thread = StartThread([Shared] {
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
    LeaveThread(Thread);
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
