#pragma once

#include <chrono>

namespace timing {

// Time source of the buses, their devices and the services on them. The
// steady clock runs the program at real speed; a manual clock lets tests run
// without real waiting.
class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  virtual ~Clock() = default;
  // Time since an arbitrary, fixed start.
  virtual Duration now() const = 0;
  // Lets `d` pass (a real sleep, or an advance of a manual clock).
  virtual void sleepFor(Duration d) = 0;
  // Whether time passes by itself, so that a wait on it can be cut short
  // from another thread; a manual clock's waits end at once anyway.
  virtual bool realTime() const { return false; }
};

class SteadyClock final : public Clock {
 public:
  Duration now() const override;
  void sleepFor(Duration d) override;
  bool realTime() const override { return true; }
};

class ManualClock final : public Clock {
 public:
  Duration now() const override { return now_; }
  void sleepFor(Duration d) override { now_ += d; }
  void advance(Duration d) { now_ += d; }

 private:
  Duration now_{0};
};

}  // namespace timing
