#include "stand_in_bench.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gpib/constants.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"
#include "stand_in_export.h"

namespace stand_in {
namespace {

// Real time by default, so the program sees motion at real speed; tests switch
// to a manual clock.
class StandInClock final : public timing::Clock {
 public:
  explicit StandInClock(bool manual) : manual_(manual) {}
  Duration now() const override { return manual_ ? manualClock_.now() : steadyClock_.now(); }
  void sleepFor(Duration d) override {
    if (manual_) {
      manualClock_.sleepFor(d);
    } else {
      steadyClock_.sleepFor(d);
    }
  }
  bool realTime() const override { return !manual_; }
  void advance(Duration d) { manualClock_.advance(d); }

 private:
  bool manual_;
  timing::SteadyClock steadyClock_;
  timing::ManualClock manualClock_;
};

struct Bench {
  explicit Bench(bool manualClock)
      : clock(manualClock),
        bus(clock),
        controller(std::make_shared<sim::VirtualController>(clock)) {
    bus.attachDevice(0, 7, controller);
    controller->recordReceivedLines();
  }
  StandInClock clock;
  sim::SimulatedBus bus;
  std::shared_ptr<sim::VirtualController> controller;
};

std::mutex& benchLock() {
  static std::mutex lock;
  return lock;
}

// Callers hold benchLock().
std::unique_ptr<Bench>& benchSlot() {
  static std::unique_ptr<Bench> bench;
  return bench;
}

Bench& bench() {
  std::unique_ptr<Bench>& slot = benchSlot();
  if (!slot) slot = std::make_unique<Bench>(false);
  return *slot;
}

thread_local int threadStatus = 0;
thread_local long threadCount = 0;

int onBus(const std::function<int(sim::SimulatedBus&)>& call) {
  const std::lock_guard<std::mutex> hold(benchLock());
  sim::SimulatedBus& bus = bench().bus;
  const int result = call(bus);
  threadStatus = bus.ibsta();
  threadCount = bus.ibcnt();
  return result;
}

// Results that the next ibfind and the next ibdev return without reaching
// the bus (callers hold benchLock()).
std::optional<int> scriptedIbfind;
std::optional<int> scriptedIbdev;

// The scripted result when there is one, with ERR when it is negative, as a
// driver reports a failed open; otherwise the call on the bus.
int scriptedOrOnBus(std::optional<int>& scripted,
                    const std::function<int(sim::SimulatedBus&)>& call) {
  {
    const std::lock_guard<std::mutex> hold(benchLock());
    if (scripted) {
      const int result = *scripted;
      scripted.reset();
      threadStatus = result < 0 ? gpib::kErr : gpib::kCmpl;
      threadCount = 0;
      return result;
    }
  }
  return onBus(call);
}

}  // namespace

int ibfind(const char* name) {
  return scriptedOrOnBus(scriptedIbfind, [&](sim::SimulatedBus& bus) {
    return bus.ibfind(name != nullptr ? name : "");
  });
}
int ibconfig(int ud, int option, int value) {
  return onBus([&](sim::SimulatedBus& bus) { return bus.ibconfig(ud, option, value); });
}
int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  return scriptedOrOnBus(scriptedIbdev, [&](sim::SimulatedBus& bus) {
    return bus.ibdev(board, pad, sad, tmo, eot, eos);
  });
}
int ibln(int ud, int pad, int sad, short* listen) {
  return onBus([&](sim::SimulatedBus& bus) { return bus.ibln(ud, pad, sad, listen); });
}
int ibonl(int ud, int v) {
  return onBus([&](sim::SimulatedBus& bus) { return bus.ibonl(ud, v); });
}
int ibwrt(int ud, const void* buffer, long count) {
  return onBus([&](sim::SimulatedBus& bus) { return bus.ibwrt(ud, buffer, count); });
}
int ibrd(int ud, void* buffer, long count) {
  return onBus([&](sim::SimulatedBus& bus) { return bus.ibrd(ud, buffer, count); });
}
int ibrsp(int ud, char* spr) {
  return onBus([&](sim::SimulatedBus& bus) { return bus.ibrsp(ud, spr); });
}
int ibwait(int ud, int mask) {
  return onBus([&](sim::SimulatedBus& bus) { return bus.ibwait(ud, mask); });
}
int ibclr(int ud) {
  return onBus([&](sim::SimulatedBus& bus) { return bus.ibclr(ud); });
}

int threadIbsta() { return threadStatus; }
long threadIbcnt() { return threadCount; }

}  // namespace stand_in

// Control entry points for tests.
STAND_IN_EXPORT void standInReset(int manualClock) {
  const std::lock_guard<std::mutex> hold(stand_in::benchLock());
  stand_in::benchSlot() = std::make_unique<stand_in::Bench>(manualClock != 0);
  stand_in::scriptedIbfind.reset();
  stand_in::scriptedIbdev.reset();
}
// The next ibfind (ibdev) returns `result` and leaves the bus alone.
STAND_IN_EXPORT void standInNextIbfind(int result) {
  const std::lock_guard<std::mutex> hold(stand_in::benchLock());
  stand_in::scriptedIbfind = result;
}
STAND_IN_EXPORT void standInNextIbdev(int result) {
  const std::lock_guard<std::mutex> hold(stand_in::benchLock());
  stand_in::scriptedIbdev = result;
}
// The next read fails; the controller keeps the reply it was to give.
STAND_IN_EXPORT void standInFailNextRead() {
  const std::lock_guard<std::mutex> hold(stand_in::benchLock());
  stand_in::bench().bus.failNextCall(sim::SimulatedBus::Call::kIbrd);
}
STAND_IN_EXPORT void standInAdvanceMilliseconds(long ms) {
  const std::lock_guard<std::mutex> hold(stand_in::benchLock());
  stand_in::bench().clock.advance(std::chrono::milliseconds(ms));
}
// The last command line the controller received ("" for none); valid until
// the next call.
STAND_IN_EXPORT const char* standInLastLine() {
  static std::string last;
  const std::lock_guard<std::mutex> hold(stand_in::benchLock());
  const std::vector<std::string>& lines = stand_in::bench().controller->receivedLines();
  last = lines.empty() ? std::string() : lines.back();
  return last.c_str();
}
STAND_IN_EXPORT std::int32_t standInPosition(int axis) {
  const std::lock_guard<std::mutex> hold(stand_in::benchLock());
  return stand_in::bench().controller->position(axis);
}
