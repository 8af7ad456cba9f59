// A read that waits for a silent device at the gateway ends when another
// thread cancels it: through the gateway's abort channel, which keeps the
// connection, or, where that channel does not answer or the gateway is
// frozen, by giving the wait up here, which loses the connection for the next
// write to make again. The stop written after it reaches the controller
// wherever the gateway serves it.
#include <functional>

#include "gateway_rig.h"
#include "gpib/constants.h"
#include "gpib/vxi11/messages.h"
#include "tests/support/cancelled_call.h"

namespace vxi11test {
namespace {

namespace v = gpib::vxi11;
using t55test::CancelledCall;
using t55test::kCancelLimit;

class GatewayCancel : public GatewayRig {
 protected:
  // A board and a device with a limit (30 s) no test waits out; the
  // controller records the lines it receives. `abortMs`: how long the abort
  // channel is given, generous where it answers, so that a loaded machine
  // does not turn the abort into giving up.
  void open(sim::gateway::GatewayConfig config = {}, int abortMs = 5000) {
    startGateway(config);
    v::GatewayOptions options;
    options.host = "127.0.0.1";
    options.port = gateway->port();
    options.abortMs = abortMs;
    options.label = url();
    driver = std::make_unique<v::Vxi11Driver>(
        options, [this](const std::string& line) { notices.push_back(line); });
    monitor = std::make_unique<gpib::TracingDriver>(*driver, trace);
    ASSERT_GT(monitor->ibfind("GPIB0"), 0);
    ud = monitor->ibdev(0, 7, 0, t55test::kT30s, 1, gpib::kBin | gpib::kReos | '\n');
    ASSERT_GT(ud, 0);
    gateway->inspect(
        [](sim::VirtualController& c, sim::SimulatedBus&) { c.recordReceivedLines(); });
  }

  // Reads from the controller, asked nothing, so that it has nothing to say,
  // and cancels once `waiting()` holds; the read's status.
  std::optional<int> cancelledRead(const std::function<bool()>& waiting) {
    CancelledCall read([this] { return driver->ibrd(ud, buffer, sizeof buffer); });
    EXPECT_TRUE(t55test::WaitFor(waiting, kCancelLimit));
    monitor->cancelPending();
    return read.status(kCancelLimit);
  }

  std::vector<std::string> received() {
    std::vector<std::string> lines;
    gateway->inspect(
        [&lines](sim::VirtualController& c, sim::SimulatedBus&) { lines = c.receivedLines(); });
    return lines;
  }

  int ud = 0;
  char buffer[16] = {};
};

TEST_F(GatewayCancel, TheAbortChannelEndsTheReadAndTheStopGoesOnTheSameConnection) {
  open();
  gateway->startRecord();
  const std::optional<int> status = cancelledRead([this] { return gateway->waitingForDevice(); });
  ASSERT_TRUE(status.has_value()) << "the read did not end";
  EXPECT_EQ(*status & (gpib::kErr | gpib::kTimo), gpib::kErr);
  EXPECT_FALSE(gpib::HasError(driver->ibwrt(ud, "E\r\n", 3)));
  const std::vector<sim::gateway::Served> record = gateway->takeRecord();
  ASSERT_EQ(procedures(record), (std::vector<std::uint32_t>{v::kDeviceRead, v::kDeviceWrite}));
  EXPECT_EQ(record[0].error, v::kAbort);
  EXPECT_EQ(received(), std::vector<std::string>{"E"});
  EXPECT_TRUE(notices.empty()) << notices.front();
  // The link reads as before.
  EXPECT_FALSE(gpib::HasError(driver->ibwrt(ud, "?X1\r\n", 5)));
  EXPECT_EQ(driver->ibrd(ud, buffer, sizeof buffer) & gpib::kErr, 0);
}

TEST_F(GatewayCancel, AnAbortChannelThatNeverAnswersGivesTheReadUpHere) {
  sim::gateway::GatewayConfig config;
  config.abortAnswers = false;
  open(config, 150);
  const std::optional<int> status = cancelledRead([this] { return gateway->waitingForDevice(); });
  ASSERT_TRUE(status.has_value()) << "the read did not end";
  EXPECT_EQ(*status & (gpib::kErr | gpib::kTimo), gpib::kErr);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("a call given up"), std::string::npos) << notices[0];
  // This gateway serves one call at a time and is still waiting for the
  // device: the next write finds no answer and fails, and no call waits
  // longer than a reconnection.
  EXPECT_EQ(driver->ibwrt(ud, "E\r\n", 3) & gpib::kErr, gpib::kErr);
}

TEST_F(GatewayCancel, AFrozenGatewayIsGivenUpAndTheNextCallsFailAtOnce) {
  open({}, 150);
  gateway->freeze(true);
  // Frozen, the gateway shows nothing: the test cancels until the read ends.
  CancelledCall read([this] { return driver->ibrd(ud, buffer, sizeof buffer); });
  const std::optional<int> status = read.cancelUntilEnded(*monitor, kCancelLimit);
  ASSERT_TRUE(status.has_value()) << "the read did not end";
  EXPECT_EQ(*status & gpib::kErr, gpib::kErr);
  EXPECT_EQ(driver->ibwrt(ud, "E\r\n", 3) & gpib::kErr, gpib::kErr);
  EXPECT_EQ(driver->ibrd(ud, buffer, sizeof buffer) & gpib::kErr, gpib::kErr);
}

TEST_F(GatewayCancel, ACancelBetweenCallsChangesNothing) {
  open();
  monitor->cancelPending();
  EXPECT_FALSE(gpib::HasError(driver->ibwrt(ud, "?X1\r\n", 5)));
  EXPECT_EQ(driver->ibrd(ud, buffer, sizeof buffer) & gpib::kErr, 0);
  EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace vxi11test
