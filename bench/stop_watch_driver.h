#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "gpib/driver.h"

namespace bench {

// Passes every call on and notes when the stop command is written. The note
// may be taken on another thread than the one that writes.
class StopWatchDriver final : public gpib::Driver {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StopWatchDriver(gpib::Driver& inner) : inner_(inner) {}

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

  int ibfind(const std::string& name) override { return inner_.ibfind(name); }
  int ibconfig(int ud, int option, int value) override {
    return inner_.ibconfig(ud, option, value);
  }
  int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) override {
    return inner_.ibdev(boardIndex, pad, sad, tmo, eot, eos);
  }
  int ibln(int ud, int pad, int sad, short* listen) override {
    return inner_.ibln(ud, pad, sad, listen);
  }
  int ibonl(int ud, int v) override { return inner_.ibonl(ud, v); }
  int ibwrt(int ud, const void* buffer, long count) override {
    if (count == 3 && std::memcmp(buffer, "E\r\n", 3) == 0) {
      std::lock_guard lock(mutex_);
      if (!stopWritten_) stopWritten_ = Clock::now();
    }
    return inner_.ibwrt(ud, buffer, count);
  }
  int ibrd(int ud, void* buffer, long count) override { return inner_.ibrd(ud, buffer, count); }
  int ibrsp(int ud, char* spr) override { return inner_.ibrsp(ud, spr); }
  int ibwait(int ud, int mask) override {
    srqTests.fetch_add(1);
    return inner_.ibwait(ud, mask);
  }
  int ibclr(int ud) override { return inner_.ibclr(ud); }
  int ibsta() const override { return inner_.ibsta(); }
  long ibcnt() const override { return inner_.ibcnt(); }
  void cancelPending() override { inner_.cancelPending(); }

 private:
  gpib::Driver& inner_;
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> stopWritten_;
};

}  // namespace bench
