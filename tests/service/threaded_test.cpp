#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller/status_texts.h"
#include "service/stage_service.h"
#include "sim/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace service {
namespace {

using namespace std::chrono_literals;
namespace text = controller::status_text;

const SpeedProfile kSpeeds{100, 200, 1000};

// Passes every call on and notes the thread it came from.
class ThreadNotingDriver final : public gpib::Driver {
 public:
  explicit ThreadNotingDriver(gpib::Driver& inner) : inner_(inner) {}
  int ibfind(const std::string& name) override { return note(inner_.ibfind(name)); }
  int ibconfig(int ud, int option, int value) override {
    return note(inner_.ibconfig(ud, option, value));
  }
  int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) override {
    return note(inner_.ibdev(board, pad, sad, tmo, eot, eos));
  }
  int ibln(int ud, int pad, int sad, short* listen) override {
    return note(inner_.ibln(ud, pad, sad, listen));
  }
  int ibonl(int ud, int v) override { return note(inner_.ibonl(ud, v)); }
  int ibwrt(int ud, const void* buffer, long count) override {
    return note(inner_.ibwrt(ud, buffer, count));
  }
  int ibrd(int ud, void* buffer, long count) override {
    return note(inner_.ibrd(ud, buffer, count));
  }
  int ibrsp(int ud, char* spr) override { return note(inner_.ibrsp(ud, spr)); }
  int ibwait(int ud, int mask) override { return note(inner_.ibwait(ud, mask)); }
  int ibsta() const override { return inner_.ibsta(); }
  long ibcnt() const override { return inner_.ibcnt(); }
  void cancelPending() override { inner_.cancelPending(); }

  std::set<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  int note(int result) {
    std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    return result;
  }
  gpib::Driver& inner_;
  mutable std::mutex mutex_;
  std::set<std::thread::id> threads_;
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

  sim::SteadyClock clock;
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

}  // namespace
}  // namespace service
