// Several controllers on one bus, served by its one bus thread: a stop of one
// goes ahead of the work of all of them, even while another does not answer,
// and controllers come and go while the others run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller/axis_status.h"
#include "controller/command_set.h"
#include "gpib/constants.h"
#include "gpib/forwarding_driver.h"
#include "service/bus_thread.h"
#include "service/stage_service.h"
#include "sim/simulated_bus.h"
#include "sim/stub_device.h"
#include "sim/virtual_controller.h"
#include "timing/clock.h"

namespace service {
namespace {

using namespace std::chrono_literals;

constexpr int kSilentPad = 8;
constexpr int kAbsentPad = 12;  // no device answers there
const SpeedProfile kSpeeds{100, 200, 1000};

template <typename Done>
bool eventually(Done done, std::chrono::milliseconds limit = 10000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The bus as the bus thread calls it: every write noted with its device, and
// the reads of the controller at kSilentPad, which takes every line and
// answers none, failing at once, or, held, waiting until let go or (when the
// back end can cut a read short) cancelled: a read waiting for its deadline,
// for as long as a test needs.
class SilentReads final : public gpib::ForwardingDriver {
 public:
  struct Entry {
    int ud;
    std::string what;  // the line written, or the end of a read
  };
  static constexpr const char* kHeldReadEnd = "held read given up";
  static constexpr const char* kListenerProbe = "listener probe";

  SilentReads(gpib::Driver& inner, bool cancellable)
      : ForwardingDriver(inner), cancellable_(cancellable) {}

  int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) override {
    const int ud = ForwardingDriver::ibdev(boardIndex, pad, sad, tmo, eot, eos);
    std::lock_guard lock(mutex_);
    uds_[pad] = ud;
    return ud;
  }
  int ibwrt(int ud, const void* buffer, long count) override {
    std::chrono::milliseconds failAfter{0};
    {
      std::lock_guard lock(mutex_);
      log_.push_back({ud, std::string(static_cast<const char*>(buffer),
                                      static_cast<std::size_t>(count))});
      if (ud == udLocked(kSilentPad)) failAfter = writesFailAfter_;
    }
    if (failAfter == std::chrono::milliseconds(0)) {
      return ForwardingDriver::ibwrt(ud, buffer, count);
    }
    std::this_thread::sleep_for(failAfter);
    silentLast_ = true;
    return gpib::kErr | gpib::kTimo;
  }
  int ibrd(int ud, void* buffer, long count) override {
    std::unique_lock lock(mutex_);
    if (ud != udLocked(kSilentPad)) {
      lock.unlock();
      return ForwardingDriver::ibrd(ud, buffer, count);
    }
    threads_.insert(std::this_thread::get_id());
    const bool held = waitWhileHeld(lock);
    log_.push_back({ud, held ? kHeldReadEnd : "read given up"});
    silentLast_ = true;
    return gpib::kErr | gpib::kTimo;
  }
  // The listener probes of the absent controller are noted and held as its
  // reads are.
  int ibln(int ud, int pad, int sad, short* listen) override {
    if (pad == kAbsentPad) {
      std::unique_lock lock(mutex_);
      waitWhileHeld(lock);
      log_.push_back({ud, kListenerProbe});
    }
    return ForwardingDriver::ibln(ud, pad, sad, listen);
  }
  int ibsta() const override {
    return silentLast_ ? gpib::kErr | gpib::kTimo : ForwardingDriver::ibsta();
  }
  long ibcnt() const override { return silentLast_ ? 0 : ForwardingDriver::ibcnt(); }
  void cancelPending() override {
    {
      std::lock_guard lock(mutex_);
      if (cancellable_ && inRead_) cancelled_ = true;
    }
    changed_.notify_all();
    ForwardingDriver::cancelPending();
  }

  // From now on the silent controller's writes fail, each after `wait` (a
  // dead link's time limit, short).
  void failWritesAfter(std::chrono::milliseconds wait) {
    std::lock_guard lock(mutex_);
    writesFailAfter_ = wait;
  }
  // Holds the silent controller's reads from now on, or lets them fail at once.
  void hold(bool held) {
    {
      std::lock_guard lock(mutex_);
      holding_ = held;
    }
    changed_.notify_all();
  }
  // Until a read is held; false when none came within the limit.
  bool waitForHeldRead() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return inRead_; });
  }
  std::vector<Entry> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  int ud(int pad) const {
    std::lock_guard lock(mutex_);
    return udLocked(pad);
  }
  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  int through(const Forwarded& call) override {
    silentLast_ = false;
    {
      std::lock_guard lock(mutex_);
      threads_.insert(std::this_thread::get_id());
    }
    return call();
  }
  // Waits while calls are held, until let go or cancelled; whether it was.
  bool waitWhileHeld(std::unique_lock<std::mutex>& lock) {
    if (!holding_) return false;
    inRead_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_ || cancelled_; });
    cancelled_ = false;
    inRead_ = false;
    return true;
  }
  int udLocked(int pad) const {
    const auto it = uds_.find(pad);
    return it == uds_.end() ? -1 : it->second;
  }

  const bool cancellable_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, int> uds_;
  std::vector<Entry> log_;
  std::set<std::thread::id> threads_;
  bool holding_ = false;
  bool inRead_ = false;
  bool cancelled_ = false;
  std::chrono::milliseconds writesFailAfter_{0};
  bool silentLast_ = false;  // the bus thread's: the last call was a silent read
};

// A clock that only the test moves on, safe across threads.
class HeldClock final : public timing::Clock {
 public:
  Duration now() const override { return Duration(now_.load()); }
  void sleepFor(Duration d) override { advance(d); }
  void advance(Duration d) { now_ += d.count(); }

 private:
  std::atomic<Duration::rep> now_{0};
};

// Virtual controllers at 7 and 9 and the silent one at kSilentPad, on one
// simulated bus in real time (or on `held`) and its one bus thread.
struct OneBus {
  explicit OneBus(bool cancellable, HeldClock* held = nullptr)
      : clock(held ? static_cast<timing::Clock&>(*held) : steady),
        bus(clock),
        driver(bus, cancellable),
        thread(driver, clock) {
    for (int pad : {7, 9}) {
      controllers[pad] = std::make_shared<sim::VirtualController>(clock);
      bus.attachDevice(0, pad, controllers[pad]);
    }
    bus.attachDevice(0, kSilentPad, std::make_shared<sim::StubDevice>());
  }

  // A started service for the controller at `pad`; the silent one's is not
  // waited for, and reads its axes again and again.
  std::unique_ptr<StageService> serve(int pad, ServiceTiming timing = {}) {
    if (pad == kSilentPad) timing.restRefresh = 5ms;
    auto service = std::make_unique<StageService>(thread, 0, pad, timing);
    service->start(pad == kSilentPad ? StageService::OpenWait::kNoWait
                                     : StageService::OpenWait::kWait);
    return service;
  }

  timing::SteadyClock steady;
  timing::Clock& clock;
  sim::SimulatedBus bus;
  SilentReads driver;
  BusThread thread;
  std::map<int, std::shared_ptr<sim::VirtualController>> controllers;
};

std::string line(const std::string& command) { return command + "\r\n"; }

// Where in `log` the first write of `what` to `ud` stands (the log's size
// when there is none).
std::size_t firstWrite(const std::vector<SilentReads::Entry>& log, int ud,
                       const std::string& what) {
  const auto it = std::find_if(log.begin(), log.end(), [&](const SilentReads::Entry& e) {
    return e.ud == ud && e.what == what;
  });
  return static_cast<std::size_t>(it - log.begin());
}

// The controller at 9 does not answer: its read waits while the one at 7 is
// stopped, and the counter settings of 7 and of the third controller are
// queued behind that read. The stop command goes first: through the cancel
// of the read in progress, or, on a back end that cannot cut it short, as
// the next line on the bus once the read has given up.
TEST(BusThread, AStopGoesAheadOfEveryControllersWorkBesideASilentOne) {
  struct Case {
    const char* name;
    bool cancellable;
  };
  for (const Case& c : {Case{"the read is cancelled", true},
                        Case{"the read waits for its deadline", false}}) {
    SCOPED_TRACE(c.name);
    OneBus bus(c.cancellable);
    ServiceTiming stopping;
    // A stop not written within this is reported as pending; the held read
    // lasts until the test lets it go.
    stopping.stopVerdictWait = c.cancellable ? 10000ms : 50ms;
    auto stopped = bus.serve(7, stopping);
    auto other = bus.serve(9);
    auto silent = bus.serve(kSilentPad);
    ASSERT_TRUE(eventually([&] { return silent->latest(1).refreshed; }));

    bus.driver.hold(true);
    ASSERT_TRUE(bus.driver.waitForHeldRead());
    ASSERT_TRUE(stopped->setCounter(1, 123));
    ASSERT_TRUE(other->setCounter(1, 456));
    const Result stop = stopped->stop();
    if (c.cancellable) {
      // The held read ends only by the cancel: the stop went out before it.
      EXPECT_TRUE(stop) << stop.reason;
    } else {
      EXPECT_EQ(stop.refusal, Refusal::kStopNotDelivered) << stop.reason;
      const auto held = bus.driver.log();
      EXPECT_EQ(firstWrite(held, bus.driver.ud(7), line("E")), held.size())
          << "the stop went out while the bus thread was in the read";
    }
    bus.driver.hold(false);

    const int ud7 = bus.driver.ud(7);
    const int ud9 = bus.driver.ud(9);
    const std::string counter7 = line(controller::PositionSetCommand(1, 123));
    const std::string counter9 = line(controller::PositionSetCommand(1, 456));
    std::vector<SilentReads::Entry> log;
    ASSERT_TRUE(eventually([&] {
      log = bus.driver.log();
      return firstWrite(log, ud7, counter7) < log.size() &&
             firstWrite(log, ud9, counter9) < log.size();
    }));
    const std::size_t stopAt = firstWrite(log, ud7, line("E"));
    ASSERT_LT(stopAt, log.size());
    EXPECT_LT(stopAt, firstWrite(log, ud7, counter7));
    EXPECT_LT(stopAt, firstWrite(log, ud9, counter9));
    // Nothing else went over the bus between the read that waited and the
    // stop.
    const auto heldEnd = std::find_if(log.begin(), log.end(), [](const SilentReads::Entry& e) {
      return e.what == SilentReads::kHeldReadEnd;
    });
    ASSERT_NE(heldEnd, log.end());
    EXPECT_EQ(static_cast<std::size_t>(heldEnd - log.begin()) + 1, stopAt)
        << "lines went out between the read that waited and the stop";
    EXPECT_EQ(bus.driver.threads().size(), 1u) << "more than one thread called the driver";
  }
}

// The silent controller's stop cannot be written, and each try takes longer
// than the time between tries: the other controller's work still gets its
// turns.
TEST(BusThread, AStopTriedAgainOnADeadLinkLeavesTheOthersTheirTurn) {
  OneBus bus(true);
  auto live = bus.serve(7);
  ServiceTiming dead;
  dead.stopRetry = 1ms;
  auto silent = bus.serve(kSilentPad, dead);
  ASSERT_TRUE(eventually([&] { return silent->latest(1).refreshed; }));
  bus.driver.failWritesAfter(5ms);
  EXPECT_EQ(silent->stop().refusal, Refusal::kStopNotDelivered);
  for (std::int32_t value : {11, 22, 33}) {
    const Result set = live->setCounter(1, value).outcome(10000ms);
    EXPECT_TRUE(set) << set.reason;
  }
}

// A jog's keep-alive runs out while the bus thread waits in a read of the
// silent controller, whose other axes are due too: the jog's stop goes out
// next, ahead of the rest of that controller's reads.
TEST(BusThread, AnExpiredJogStopsBetweenAnotherControllersReads) {
  HeldClock clock;
  OneBus bus(true, &clock);
  auto jogging = bus.serve(7);
  auto silent = bus.serve(kSilentPad);
  ASSERT_TRUE(eventually([&] { return silent->latest(4).refreshed; }));
  const Result jog = jogging->jog(1, kSpeeds, Direction::kPlus, 100ms).outcome(10000ms);
  ASSERT_TRUE(jog) << jog.reason;

  bus.driver.hold(true);
  clock.advance(10ms);  // the silent controller's axes fall due, the jog's not
  ASSERT_TRUE(bus.driver.waitForHeldRead());
  clock.advance(1000ms);  // the jog is not renewed
  bus.driver.hold(false);

  const int ud7 = bus.driver.ud(7);
  std::vector<SilentReads::Entry> log;
  ASSERT_TRUE(eventually([&] {
    log = bus.driver.log();
    return firstWrite(log, ud7, line("E")) < log.size();
  }));
  const auto heldEnd = std::find_if(log.begin(), log.end(), [](const SilentReads::Entry& e) {
    return e.what == SilentReads::kHeldReadEnd;
  });
  ASSERT_NE(heldEnd, log.end());
  EXPECT_EQ(static_cast<std::size_t>(heldEnd - log.begin()) + 1, firstWrite(log, ud7, line("E")))
      << "the silent controller's reads went on before the expired jog's stop";
}

// A controller that is not there is opened (its listener probed again and
// again, with a pause between) while another's move runs: the other's stop
// goes out at the next pause, not after the probe.
TEST(BusThread, AStopGoesOutWhileAnotherControllerIsProbedFor) {
  OneBus bus(true);
  auto moving = bus.serve(7);
  ASSERT_TRUE(moving->startStep(1, kSpeeds, 9999999).outcome(10000ms));
  bus.driver.hold(true);
  StageService absent(bus.thread, 0, kAbsentPad);
  absent.start(StageService::OpenWait::kNoWait);
  ASSERT_TRUE(bus.driver.waitForHeldRead());
  moving->stop();  // its cancel lets the held probe go
  bus.driver.hold(false);

  const int ud7 = bus.driver.ud(7);
  std::vector<SilentReads::Entry> log;
  ASSERT_TRUE(eventually([&] {
    log = bus.driver.log();
    return firstWrite(log, ud7, line("E")) < log.size() && absent.latest(1).busError;
  }));
  const auto stopAt = log.begin() + static_cast<std::ptrdiff_t>(firstWrite(log, ud7, line("E")));
  const auto probes = [](auto from, auto to) {
    return std::count_if(from, to, [](const SilentReads::Entry& e) {
      return e.what == SilentReads::kListenerProbe;
    });
  };
  EXPECT_EQ(probes(log.begin(), stopAt), 1) << "the stop waited for the listener probe";
  EXPECT_GT(probes(stopAt, log.end()), 0);
}

// A controller joins the bus while another's move runs, is served, and
// leaves; the move runs on, read as before, and stops. With the last service
// gone the thread ends, and the next service starts it again.
TEST(BusThread, ControllersComeAndGoWhileAnotherMoves) {
  OneBus bus(true);
  auto moving = bus.serve(7);
  ASSERT_TRUE(moving->startStep(1, kSpeeds, 9999999));
  // The controllers are read through their services only: the bus thread
  // drives them.
  ASSERT_TRUE(eventually([&] {
    return moving->latest(1).axisStatus == controller::AxisStatus::kInOperation;
  }));
  EXPECT_EQ(bus.thread.attached(), 1u);

  auto joined = bus.serve(9);
  EXPECT_EQ(bus.thread.attached(), 2u);
  EXPECT_TRUE(joined->latest(1).refreshed);
  ASSERT_TRUE(joined->setCounter(2, 77).outcome(10000ms));
  EXPECT_TRUE(eventually([&] { return joined->latest(2).position == 77; }));
  joined->shutdown();
  EXPECT_EQ(bus.thread.attached(), 1u);

  const std::uint64_t before = moving->latest(1).sequence;
  EXPECT_TRUE(eventually([&] { return moving->latest(1).sequence > before + 2; }))
      << "the moving axis is no longer read";
  EXPECT_TRUE(moving->latest(1).moving);
  EXPECT_TRUE(moving->stop());
  EXPECT_TRUE(eventually([&] { return !moving->latest(1).moving; }));
  moving->shutdown();
  EXPECT_EQ(bus.thread.attached(), 0u);

  auto again = bus.serve(9);
  EXPECT_TRUE(again->latest(1).refreshed);
  EXPECT_EQ(bus.thread.attached(), 1u);
}

}  // namespace
}  // namespace service
