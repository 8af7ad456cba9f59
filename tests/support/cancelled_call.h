#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "gpib/driver.h"

namespace t55test {

// A driver call made on a thread of its own, as the bus thread makes it,
// while the test's thread may cancel it. The call's own deadline is meant to
// be far longer than any wait here, so that its return at all shows that the
// cancel ended it.
class CancelledCall {
 public:
  // Starts `call`, which returns the status word.
  explicit CancelledCall(std::function<int()> call)
      : thread_([this, call = std::move(call)] {
          const int status = call();
          std::lock_guard<std::mutex> lock(mutex_);
          status_ = status;
          ended_.notify_all();
        }) {}
  ~CancelledCall() { thread_.join(); }
  CancelledCall(const CancelledCall&) = delete;
  CancelledCall& operator=(const CancelledCall&) = delete;

  // The call's status once it has returned, waiting up to `limit`; no value
  // while it still runs.
  std::optional<int> status(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait_for(lock, limit, [this] { return status_.has_value(); });
    return status_;
  }

  // Cancels through `driver` until the call has returned, for up to `limit`
  // (the call may not be waiting yet when the first cancel comes, as a stop
  // may come just before a read); its status, or no value.
  std::optional<int> cancelUntilEnded(gpib::Driver& driver, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      driver.cancelPending();
      const std::optional<int> s = status(std::chrono::milliseconds(1));
      if (s || std::chrono::steady_clock::now() >= until) return s;
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<int> status_;
  std::thread thread_;  // last: it starts once the rest is there
};

// Waits until `done()` holds, looking every millisecond, for up to `limit`.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A limit that a cancelled call returns well within, and a time limit code
// (30 s) for the call itself that it never reaches in a test.
inline constexpr std::chrono::milliseconds kCancelLimit{10000};
inline constexpr int kT30s = 14;

}  // namespace t55test
