#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller/status_texts.h"
#include "gpib/forwarding_driver.h"
#include "service_fixture.h"
#include "service/stage_service.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace service {
namespace {

using namespace std::chrono_literals;
namespace text = controller::status_text;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}


// Passes every call on and notes the thread it came from.
class ThreadNotingDriver : public gpib::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;

  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  int through(const Forwarded& call) override {
    const int result = call();
    std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    return result;
  }
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

// Where a driver call waits until the test lets it through: once let
// through, every later call passes.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    held_ = true;
    signal_.notify_all();
    signal_.wait(lock, [this] { return released_; });
  }
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    signal_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool held_ = false;
  bool released_ = false;
};

// The same, with an ibfind that waits until let through: a bus that does not
// answer yet.
class HeldOpenDriver final : public ThreadNotingDriver {
 public:
  using ThreadNotingDriver::ThreadNotingDriver;
  int ibfind(const std::string& name) override {
    gate_.wait();
    return ThreadNotingDriver::ibfind(name);
  }
  bool held() { return gate_.held(); }
  void release() { gate_.release(); }

 private:
  Gate gate_;
};

// The service on its own threads in real time. The test thread touches the
// simulated bus and controller only before start and after shutdown.
class ThreadedTest : public ::testing::Test {
 protected:
  ThreadedTest() {
    stage->recordReceivedLines();
    bus.attachDevice(0, 7, stage);
    timing.movingRefresh = 20ms;
    timing.restRefresh = 200ms;
    timing.jogKeepAlive = 400ms;
  }

  template <typename Done>
  static bool eventually(Done done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::vector<std::string> commandLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : stage->receivedLines()) {
      if (line.front() != '%' && line.front() != '?') lines.push_back(line);
    }
    return lines;
  }

  timing::SteadyClock clock;
  sim::SimulatedBus bus{clock};
  std::shared_ptr<sim::VirtualController> stage = std::make_shared<sim::VirtualController>(clock);
  ThreadNotingDriver driver{bus};
  ServiceTiming timing;
};

TEST_F(ThreadedTest, DriverCallsOnOneThreadListenersOnAnother) {
  std::mutex mutex;
  std::set<std::thread::id> listenerThreads;
  std::atomic<int> snapshots{0};
  StageService service(driver, 0, 7, clock, timing);
  service.subscribe([&](const AxisSnapshot&) {
    std::lock_guard lock(mutex);
    listenerThreads.insert(std::this_thread::get_id());
    ++snapshots;
  });

  ASSERT_TRUE(service.start());
  EXPECT_FALSE(service.start());
  // The start returns once every axis has been read.
  for (int axis = 1; axis <= 4; ++axis) EXPECT_EQ(service.latest(axis).status, text::kStoppage);
  ASSERT_TRUE(service.startStep(1, kSpeeds, 50));
  ASSERT_TRUE(eventually([&] { return service.latest(1).motion == Motion::kStep; }));
  ASSERT_TRUE(eventually([&] { return service.latest(1).motion == Motion::kNone; }));
  EXPECT_EQ(service.latest(1).position, 50);
  service.shutdown();

  const std::set<std::thread::id> busThreads = driver.threads();
  ASSERT_EQ(busThreads.size(), 1u);
  EXPECT_NE(*busThreads.begin(), std::this_thread::get_id());
  std::lock_guard lock(mutex);
  ASSERT_EQ(listenerThreads.size(), 1u);
  EXPECT_NE(*listenerThreads.begin(), *busThreads.begin());
  EXPECT_NE(*listenerThreads.begin(), std::this_thread::get_id());
  EXPECT_GE(snapshots.load(), 6);
}

// A start that does not wait returns while the device is still being
// opened: the axes read as never refreshed and moves are refused until it is.
TEST_F(ThreadedTest, StartWithoutWaitReturnsWhileTheDeviceOpens) {
  HeldOpenDriver held(bus);
  StageService service(held, 0, 7, clock, timing);
  ASSERT_TRUE(service.start(StageService::OpenWait::kNoWait));
  ASSERT_TRUE(eventually([&] { return held.held(); }));
  const AxisSnapshot opening = service.latest(1);
  EXPECT_FALSE(opening.refreshed || opening.connected || opening.busError);
  EXPECT_EQ(service.startStep(1, kSpeeds, 10).refusal, Refusal::kNotConnected);

  held.release();
  ASSERT_TRUE(eventually([&] { return service.latest(4).refreshed; }));
  EXPECT_TRUE(service.latest(1).connected);
  EXPECT_TRUE(service.startStep(1, kSpeeds, 10));
  service.shutdown();
}

// Shutting down while the device is still being opened waits for that
// opening, then ends in order.
TEST_F(ThreadedTest, ShutdownWhileTheDeviceOpensEndsInOrder) {
  HeldOpenDriver held(bus);
  StageService service(held, 0, 7, clock, timing);
  ASSERT_TRUE(service.start(StageService::OpenWait::kNoWait));
  ASSERT_TRUE(eventually([&] { return held.held(); }));
  std::thread releaser([&] { held.release(); });
  service.shutdown();
  releaser.join();
  EXPECT_FALSE(service.latest(1).connected);
  EXPECT_EQ(service.startStep(1, kSpeeds, 10).refusal, Refusal::kNotRunning);
}

TEST_F(ThreadedTest, StopFromAnotherThreadEndsTheWaitAtOnce) {
  StageService service(driver, 0, 7, clock, timing);
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(service.startStep(2, kSpeeds, 9999999));
  ASSERT_TRUE(eventually([&] { return service.latest(2).status == text::kInOperation; }));

  std::thread([&] { EXPECT_TRUE(service.stop()); }).join();
  ASSERT_TRUE(eventually([&] { return service.latest(2).motion == Motion::kNone; }));
  ASSERT_TRUE(eventually([&] { return !service.latest(2).moving; }));
  service.shutdown();
  EXPECT_EQ(commandLines(), (std::vector<std::string>{"Y1L100R200F1000P9999999UG", "E"}));
  EXPECT_FALSE(stage->moving(1));
}

// Holds the reads that follow a counter setting's write ("S" after the axis
// code) until let through.
class HeldReadBackDriver final : public gpib::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  int ibwrt(int ud, const void* buffer, long count) override {
    const std::string line(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    if (line.size() > 2 && line[2] == 'S') counterWritten_ = true;
    return ForwardingDriver::ibwrt(ud, buffer, count);
  }
  int ibrd(int ud, void* buffer, long count) override {
    if (counterWritten_) gate_.wait();
    return ForwardingDriver::ibrd(ud, buffer, count);
  }
  bool held() { return gate_.held(); }
  void release() { gate_.release(); }

 private:
  std::atomic<bool> counterWritten_{false};
  Gate gate_;
};

// A caller told that the counter setting went out may move from the new
// value at once: it hears so only once the value has been read back.
TEST_F(ThreadedTest, ACounterSettingIsAnsweredOnceItsValueIsReadBack) {
  HeldReadBackDriver held(bus);
  StageService service(held, 0, 7, clock, timing);
  ASSERT_TRUE(service.start());
  const Result set = service.setCounter(1, 90);
  ASSERT_TRUE(set);
  ASSERT_TRUE(eventually([&] { return held.held(); }));
  EXPECT_FALSE(set.verdict().has_value());  // written, not read back yet
  EXPECT_EQ(service.checkStep(1, kSpeeds, 5).refusal, Refusal::kAxisMoving);
  held.release();
  ASSERT_TRUE(set.outcome(5000ms)) << set.outcome(0ms).reason;
  EXPECT_EQ(service.latest(1).position, 90);
  EXPECT_TRUE(service.checkStep(1, kSpeeds, 5));
  service.shutdown();
}

TEST_F(ThreadedTest, JogRunsWhileRenewedFromAnotherThread) {
  StageService service(driver, 0, 7, clock, timing);
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(service.jog(3, kSpeeds, Direction::kMinus));
  std::atomic<bool> renewing{true};
  std::thread client([&] {
    while (renewing) {
      service.jog(3, kSpeeds, Direction::kMinus);
      std::this_thread::sleep_for(30ms);
    }
  });
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(service.latest(3).motion, Motion::kJog);
  EXPECT_TRUE(service.latest(3).moving);
  renewing = false;
  client.join();  // the client goes away
  EXPECT_TRUE(eventually([&] { return service.latest(3).motion == Motion::kNone; }));
  EXPECT_TRUE(eventually([&] { return !service.latest(3).moving; }));
  service.shutdown();
  EXPECT_EQ(commandLines(), (std::vector<std::string>{"Z1L100R200F1000P9999999DG", "E"}));
}

TEST_F(ThreadedTest, ShutdownDuringAMoveStopsItAndTakesTheUnitsOffline) {
  {
    StageService service(driver, 0, 7, clock, timing);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.startOrigin(4, kSpeeds, 2));
    // Under way on the controller, not only taken.
    ASSERT_TRUE(eventually([&] { return service.latest(4).status == text::kInOperation; }));
  }  // the destructor shuts down
  EXPECT_EQ(commandLines(), (std::vector<std::string>{"MW1/12", "W1L100R200F1000", "W1O", "E"}));
  EXPECT_TRUE(bus.openDescriptors().empty());
}

// Several clients at once: each jogs its own axis, reads, subscribes and
// goes; one stops everything. Run under the thread sanitizer.
TEST_F(ThreadedTest, ClientsOnManyThreads) {
  StageService service(driver, 0, 7, clock, timing);
  ASSERT_TRUE(service.start());
  std::atomic<int> calls{0};
  std::vector<std::thread> clients;
  for (int axis = 1; axis <= 4; ++axis) {
    clients.emplace_back([&service, &calls, axis] {
      const int id = service.subscribe([&calls](const AxisSnapshot&) { ++calls; });
      for (int i = 0; i < 20; ++i) {
        service.jog(axis, kSpeeds, axis % 2 == 0 ? Direction::kPlus : Direction::kMinus);
        (void)service.latest(axis);
        (void)service.checkCounter(axis, 1);
        std::this_thread::sleep_for(5ms);
      }
      service.unsubscribe(id);
    });
  }
  for (std::thread& client : clients) client.join();
  service.stop();
  EXPECT_TRUE(eventually([&] {
    for (int axis = 1; axis <= 4; ++axis) {
      if (service.latest(axis).moving) return false;
    }
    return true;
  }));
  EXPECT_GT(calls.load(), 0);
  service.shutdown();
}

// Blocks a read, write or poll while frozen until cancelPending makes it
// give up (ERR), as a back end does on a link that went silent; records the
// lines that went out. Thread-safe.
class FreezingDriver final : public gpib::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;

  void freeze(bool frozen) {
    {
      std::lock_guard lock(mutex_);
      frozen_ = frozen;
    }
    changed_.notify_all();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  int cancels() const { return cancels_.load(); }

  int ibwrt(int ud, const void* buffer, long count) override {
    if (blocked()) return giveUp();
    const int status = ForwardingDriver::ibwrt(ud, buffer, count);
    if (!gpib::HasError(status)) {
      std::string line(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    return status;
  }
  int ibrd(int ud, void* buffer, long count) override {
    return blocked() ? giveUp() : ForwardingDriver::ibrd(ud, buffer, count);
  }
  int ibrsp(int ud, char* spr) override {
    return blocked() ? giveUp() : ForwardingDriver::ibrsp(ud, spr);
  }
  int ibsta() const override { return failed_ ? gpib::kErr : ForwardingDriver::ibsta(); }
  long ibcnt() const override { return failed_ ? 0 : ForwardingDriver::ibcnt(); }
  void cancelPending() override {
    ++cancels_;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    changed_.notify_all();
  }

 private:
  // Waits while frozen; true when the call gave up (cancelled). A cancel
  // when no call waits is forgotten.
  bool blocked() {
    failed_ = false;
    std::unique_lock lock(mutex_);
    cancelled_ = false;
    changed_.wait(lock, [this] { return !frozen_ || cancelled_; });
    return frozen_;
  }
  int giveUp() {
    failed_ = true;
    return gpib::kErr;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool frozen_ = false;
  bool cancelled_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<int> cancels_{0};
  std::vector<std::string> lines_;
};

// The same on a link that can freeze.
class FrozenLinkTest : public ThreadedTest {
 protected:
  FreezingDriver frozen{bus};
};

// The bus thread hangs in a call on a frozen link; the stop makes it give
// up, and its caller hears at once that the stop did not reach the
// controller. After the thaw the stop is the first line.
TEST_F(FrozenLinkTest, StopGetsAVerdictAtOnceAndGoesFirstAfterTheThaw) {
  StageService service(frozen, 0, 7, clock, timing);
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(service.startStep(1, kSpeeds, 9999999).outcome(5000ms));

  frozen.freeze(true);
  std::this_thread::sleep_for(100ms);  // the bus thread is inside a call that hangs
  const auto asked = std::chrono::steady_clock::now();
  const Result verdict = service.stop();
  const auto answered = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(verdict.refusal, Refusal::kStopNotDelivered) << verdict.reason;
  EXPECT_TRUE(Contains(verdict.reason, "stays pending")) << verdict.reason;
  // Bounded by the verdict wait, not by a read's deadline (generous for a
  // loaded machine; the wait itself is 300 ms).
  EXPECT_LT(answered, 5000ms);
  EXPECT_GE(frozen.cancels(), 1);
  EXPECT_EQ(service.startStep(2, kSpeeds, 10).refusal, Refusal::kNoAnswer);

  const std::size_t before = frozen.lines().size();
  frozen.freeze(false);
  ASSERT_TRUE(eventually([&] { return frozen.lines().size() > before; }, 10000ms));
  EXPECT_EQ(frozen.lines()[before], "E");
  // The axis then comes to rest and reads so.
  EXPECT_TRUE(eventually([&] { return !service.latest(1).moving; }));
  EXPECT_FALSE(service.latest(1).busError);
  service.shutdown();
}

// On a live link the stop's verdict is that it went out.
TEST_F(FrozenLinkTest, StopOnALiveLinkIsWritten) {
  StageService service(frozen, 0, 7, clock, timing);
  ASSERT_TRUE(service.start());
  ASSERT_TRUE(service.jog(3, kSpeeds, Direction::kMinus).outcome(5000ms));
  const Result verdict = service.stop();
  EXPECT_TRUE(verdict) << verdict.reason;
  service.shutdown();
  const std::vector<std::string> lines = frozen.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "E"), lines.end());
}

}  // namespace
}  // namespace service
