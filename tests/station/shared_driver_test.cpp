#include "station/shared_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "bus/failing_driver.h"
#include "gpib/constants.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"
#include "tests/support/cancelled_call.h"

namespace station {
namespace {

// Counts the callers inside it at once; its status word is the last call's,
// as a driver that keeps one for the whole process would have it.
class OneAtATime final : public gpib::Driver {
 public:
  int ibfind(const std::string&) override { return enter(); }
  int ibconfig(int, int, int) override { return enter(); }
  int ibdev(int, int, int, int, int, int) override { return enter(); }
  int ibln(int, int, int, short*) override { return enter(); }
  int ibonl(int, int) override { return enter(); }
  int ibwrt(int, const void*, long count) override {
    cnt_ = count;
    return enter();
  }
  int ibrd(int, void*, long) override { return enter(); }
  int ibrsp(int, char*) override { return enter(); }
  int ibwait(int, int) override { return enter(); }
  int ibclr(int) override { return enter(); }
  int ibsta() const override { return sta_; }
  long ibcnt() const override { return cnt_; }

  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

 private:
  int enter() {
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    inside.fetch_sub(1);
    return 0;
  }
  int sta_ = 0;
  long cnt_ = 0;
};

TEST(SharedDriver, CallsOfSeveralThreadsRunOneAtATime) {
  OneAtATime inner;
  SharedDriver shared(inner, std::make_shared<std::mutex>());
  auto caller = [&shared] {
    char byte = 0;
    for (int i = 0; i < 5000; ++i) {
      shared.ibwrt(1, "X1\r\n", 4);
      shared.ibrsp(1, &byte);
    }
  };
  std::thread a(caller);
  std::thread b(caller);
  std::thread c(caller);
  a.join();
  b.join();
  c.join();
  EXPECT_FALSE(inner.overlapped);
}

TEST(SharedDriver, EachThreadReadsTheStatusItsOwnCallLeft) {
  timing::ManualClock clock;
  sim::SimulatedBus bus(clock);
  SharedDriver shared(bus, std::make_shared<std::mutex>());

  // One thread's call fails (no board 9), then another's succeeds: the first
  // still reads ERR, the second does not.
  std::promise<void> failed;
  std::promise<void> succeeded;
  int firstStatus = 0;
  std::thread first([&] {
    shared.ibfind("GPIB9");
    failed.set_value();
    succeeded.get_future().wait();
    firstStatus = shared.ibsta();
  });
  failed.get_future().wait();
  std::thread second([&] {
    EXPECT_GT(shared.ibfind("GPIB0"), 0);
    EXPECT_FALSE(gpib::HasError(shared.ibsta()));
  });
  second.join();
  succeeded.set_value();
  first.join();
  EXPECT_TRUE(gpib::HasError(firstStatus));
}

TEST(SharedDriver, KeepsTheByteCountPerThread) {
  OneAtATime inner;
  SharedDriver shared(inner, std::make_shared<std::mutex>());
  shared.ibwrt(1, "E\r\n", 3);
  long other = -1;
  std::thread t([&] {
    shared.ibwrt(1, "X1L100R200F1000\r\n", 17);
    other = shared.ibcnt();
  });
  t.join();
  EXPECT_EQ(shared.ibcnt(), 3);
  EXPECT_EQ(other, 17);
}

// The call in progress holds the lock: a cancel that waited for it would wait
// out the read it is meant to end.
TEST(SharedDriver, ACancelReachesTheDriverWhileAnotherThreadIsInsideACall) {
  timing::SteadyClock clock;
  sim::SimulatedBus bus(clock);
  bus.attachDevice(0, 7, std::make_shared<sim::VirtualController>(clock));
  SharedDriver shared(bus, std::make_shared<std::mutex>());
  const int ud = shared.ibdev(0, 7, 0, t55test::kT30s, 1, 0);
  char buffer[8];
  // The controller was asked nothing: the read waits 30 s unless cancelled.
  t55test::CancelledCall read([&] { return shared.ibrd(ud, buffer, sizeof buffer); });
  std::optional<int> status;
  while (!status) {
    t55test::CancelledCall cancel([&] {
      shared.cancelPending();
      return 0;
    });
    ASSERT_TRUE(cancel.status(t55test::kCancelLimit).has_value()) << "the cancel waited";
    status = read.status(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(gpib::HasError(*status));
}

TEST(SharedDriver, AThreadThatCalledNothingReadsNoStatus) {
  bus::FailingDriver inner;
  SharedDriver shared(inner, std::make_shared<std::mutex>());
  shared.ibfind("GPIB0");
  EXPECT_TRUE(gpib::HasError(shared.ibsta()));
  int status = -1;
  std::thread t([&] { status = shared.ibsta(); });
  t.join();
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace station
