#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "gpib/forwarding_driver.h"

namespace bench {

// Passes every call on and notes when the stop command is written. The note
// may be taken on another thread than the one that writes.
class StopWatchDriver final : public gpib::ForwardingDriver {
 public:
  using Clock = std::chrono::steady_clock;

  using ForwardingDriver::ForwardingDriver;

  // When the first stop command since the last forget() went out.
  std::optional<Clock::time_point> stopWritten() const {
    std::lock_guard lock(mutex_);
    return stopWritten_;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    stopWritten_.reset();
  }
  // SRQ tests made: one per pass of a wait.
  std::atomic<long> srqTests{0};

  int ibwrt(int ud, const void* buffer, long count) override {
    if (count == 3 && std::memcmp(buffer, "E\r\n", 3) == 0) {
      std::lock_guard lock(mutex_);
      if (!stopWritten_) stopWritten_ = Clock::now();
    }
    return ForwardingDriver::ibwrt(ud, buffer, count);
  }
  int ibwait(int ud, int mask) override {
    srqTests.fetch_add(1);
    return ForwardingDriver::ibwait(ud, mask);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> stopWritten_;
};

}  // namespace bench
