// A read or serial poll of the simulated bus that waits out its time limit on
// the real clock ends when another thread cancels it; a call made later
// waits as usual, and what is written after the cancel reaches the device.
#include <gtest/gtest.h>

#include <memory>

#include "gpib/constants.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"
#include "tests/support/cancelled_call.h"

namespace sim {
namespace {

using std::chrono::milliseconds;
using t55test::CancelledCall;
using t55test::kCancelLimit;

class BusCancel : public ::testing::Test {
 protected:
  void SetUp() override {
    bus.attachDevice(0, 7, controller);
    controller->recordReceivedLines();
    // A controller asked nothing has nothing to say: a read waits its limit.
    ud = bus.ibdev(0, 7, 0, t55test::kT30s, 1, gpib::kBin | gpib::kReos | '\n');
    ASSERT_GT(ud, 0);
  }

  timing::SteadyClock clock;
  SimulatedBus bus{clock};
  std::shared_ptr<VirtualController> controller = std::make_shared<VirtualController>(clock);
  int ud = 0;
  char buffer[16] = {};
};

TEST_F(BusCancel, AWaitingReadOrPollEndsWithErrAndTheStopReachesTheController) {
  char spr = 0;
  struct Case {
    const char* name;
    std::function<int()> call;
    bool silent;  // a poll waits only on a device that does not answer
  };
  const Case cases[] = {
      {"read", [this] { return bus.ibrd(ud, buffer, sizeof buffer); }, false},
      {"poll", [this, &spr] { return bus.ibrsp(ud, &spr); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus.setDeviceSilent(0, 7, c.silent);
    const long before =
        bus.callCount(c.name[0] == 'r' ? SimulatedBus::Call::kIbrd : SimulatedBus::Call::kIbrsp);
    CancelledCall blocked(c.call);
    const std::optional<int> status = blocked.cancelUntilEnded(bus, kCancelLimit);
    ASSERT_TRUE(status.has_value()) << "the call did not end";
    EXPECT_GT(
        bus.callCount(c.name[0] == 'r' ? SimulatedBus::Call::kIbrd : SimulatedBus::Call::kIbrsp),
        before);
    EXPECT_EQ(*status & (gpib::kErr | gpib::kTimo), gpib::kErr | gpib::kTimo);
    bus.setDeviceSilent(0, 7, false);
    EXPECT_FALSE(gpib::HasError(bus.ibwrt(ud, "E\r\n", 3)));
  }
  ASSERT_EQ(controller->receivedLines().size(), 2u);
  EXPECT_EQ(controller->receivedLines().back(), "E");
}

TEST_F(BusCancel, ACancelWithNoCallWaitingLeavesTheNextReadItsLimit) {
  bus.cancelPending();
  const int shortLimit = bus.ibdev(0, 7, 0, 7 /* 10 ms */, 1, 0);
  ASSERT_GT(shortLimit, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bus.ibrd(shortLimit, buffer, sizeof buffer), gpib::kErr | gpib::kTimo);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(10));
}

TEST(ManualBusCancel, NothingWaitsOnAManualClockSoACancelHasNothingToEnd) {
  timing::ManualClock clock;
  SimulatedBus bus(clock);
  bus.attachDevice(0, 7, std::make_shared<VirtualController>(clock));
  const int ud = bus.ibdev(0, 7, 0, t55test::kT30s, 1, 0);
  bus.cancelPending();
  char buffer[4];
  EXPECT_EQ(bus.ibrd(ud, buffer, sizeof buffer), gpib::kErr | gpib::kTimo);
  EXPECT_EQ(clock.now(), std::chrono::seconds(30));
}

}  // namespace
}  // namespace sim
