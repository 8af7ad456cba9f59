// A driver library with the call set's C entry points, backed by the simulated
// bus with a virtual stage controller at board 0, primary address 7. It stands
// in for a real driver wherever the program loads one at run time: the tests
// load it through the program's loading code, and the program itself runs on
// it with --gpib-library.
//
// How the status of a call is offered is chosen when the library is built:
//   STAND_IN_STATUS_THREAD   ThreadIbsta/ThreadIbcnt/ThreadIbcntl, plus global
//                            variables that always read ERR, which a caller
//                            must not prefer over the per-thread functions;
//   STAND_IN_STATUS_GLOBALS  the global ibsta/ibcnt/ibcntl variables only;
//   STAND_IN_STATUS_RETURN   nothing but each call's return value.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

#define STAND_IN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Real time by default, so the program sees motion at real speed; tests switch
// to a manual clock.
class StandInClock final : public sim::Clock {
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
  void advance(Duration d) { manualClock_.advance(d); }

 private:
  bool manual_;
  sim::SteadyClock steadyClock_;
  sim::ManualClock manualClock_;
};

struct Bench {
  explicit Bench(bool manualClock)
      : clock(manualClock),
        bus(clock),
        controller(std::make_shared<sim::VirtualController>(clock)) {
    bus.attachDevice(0, 7, controller);
  }
  StandInClock clock;
  sim::SimulatedBus bus;
  std::shared_ptr<sim::VirtualController> controller;
};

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

}  // namespace

#define STAND_IN_EXPORT_DATA __attribute__((visibility("default")))

#if defined(STAND_IN_STATUS_THREAD)
extern "C" {
STAND_IN_EXPORT_DATA volatile int ibsta = 0x8000;
STAND_IN_EXPORT_DATA volatile int ibcnt = -1;
STAND_IN_EXPORT_DATA volatile long ibcntl = -1;
}
STAND_IN_EXPORT int ThreadIbsta() { return threadStatus; }
STAND_IN_EXPORT int ThreadIbcnt() { return static_cast<int>(threadCount); }
STAND_IN_EXPORT long ThreadIbcntl() { return threadCount; }
#elif defined(STAND_IN_STATUS_GLOBALS)
extern "C" {
STAND_IN_EXPORT_DATA volatile int ibsta = 0;
STAND_IN_EXPORT_DATA volatile int ibcnt = 0;
STAND_IN_EXPORT_DATA volatile long ibcntl = 0;
}
#elif !defined(STAND_IN_STATUS_RETURN)
#error "choose how the stand-in offers the status"
#endif

namespace {

// Leaves the bus's status where this build offers it; returns `result`.
int offer(int result) {
  threadStatus = bench().bus.ibsta();
  threadCount = bench().bus.ibcnt();
#if defined(STAND_IN_STATUS_GLOBALS)
  ibsta = threadStatus;
  ibcnt = static_cast<int>(threadCount);
  ibcntl = threadCount;
#endif
  return result;
}

// Results that the next ibfind and the next ibdev return without reaching
// the bus.
std::optional<int> scriptedIbfind;
std::optional<int> scriptedIbdev;

template <typename Open>
int openUnit(std::optional<int>& scripted, Open&& open) {
  if (!scripted) return offer(open());
  const int result = *scripted;
  scripted.reset();
  return offer(result);
}

}  // namespace

// Control entry points for tests.
STAND_IN_EXPORT void standInReset(int manualClock) {
  benchSlot() = std::make_unique<Bench>(manualClock != 0);
  scriptedIbfind.reset();
  scriptedIbdev.reset();
}
// The next ibfind (ibdev) returns `result` and leaves the bus alone.
STAND_IN_EXPORT void standInNextIbfind(int result) { scriptedIbfind = result; }
STAND_IN_EXPORT void standInNextIbdev(int result) { scriptedIbdev = result; }
STAND_IN_EXPORT void standInAdvanceMilliseconds(long ms) {
  bench().clock.advance(std::chrono::milliseconds(ms));
}
STAND_IN_EXPORT std::int32_t standInPosition(int axis) {
  return bench().controller->position(axis);
}

// The call set.
STAND_IN_EXPORT int ibfind(const char* name) {
  return openUnit(scriptedIbfind, [&] { return bench().bus.ibfind(name != nullptr ? name : ""); });
}
STAND_IN_EXPORT int ibconfig(int ud, int option, int value) {
  return offer(bench().bus.ibconfig(ud, option, value));
}
STAND_IN_EXPORT int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  return openUnit(scriptedIbdev, [&] { return bench().bus.ibdev(board, pad, sad, tmo, eot, eos); });
}
STAND_IN_EXPORT int ibln(int ud, int pad, int sad, short* listen) {
  return offer(bench().bus.ibln(ud, pad, sad, listen));
}
STAND_IN_EXPORT int ibonl(int ud, int v) { return offer(bench().bus.ibonl(ud, v)); }
STAND_IN_EXPORT int ibwrt(int ud, const void* buffer, long count) {
  return offer(bench().bus.ibwrt(ud, buffer, count));
}
STAND_IN_EXPORT int ibrd(int ud, void* buffer, long count) {
  return offer(bench().bus.ibrd(ud, buffer, count));
}
STAND_IN_EXPORT int ibrsp(int ud, char* spr) { return offer(bench().bus.ibrsp(ud, spr)); }
STAND_IN_EXPORT int ibwait(int ud, int mask) { return offer(bench().bus.ibwait(ud, mask)); }
