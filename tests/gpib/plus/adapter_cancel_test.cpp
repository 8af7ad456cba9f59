// A read that waits for a device with nothing to say ends at once when
// another thread cancels it; the stop written next goes out at once and
// reaches the controller once the adapter's own wait has run out (no "++"
// firmware ends a read early on a byte from the host), and the next call
// that needs the adapter's answer waits that out first, so that nothing the
// adapter sent late is taken for an answer.
#include <gtest/gtest.h>

#include "adapter_rig.h"
#include "gpib/constants.h"
#include "tests/support/cancelled_call.h"

namespace adapter_test {
namespace {

using t55test::CancelledCall;
using t55test::kCancelLimit;

// Starts `rig`, has its controller record the lines it receives, and opens
// the controller with a limit (30 s) that no test waits out; its descriptor,
// or -1.
int openController(AdapterRig& rig) {
  std::string error;
  if (!rig.start(error)) {
    ADD_FAILURE() << error;
    return -1;
  }
  rig.with([](sim::PlusAdapter&, sim::VirtualController& c) { c.recordReceivedLines(); });
  if (rig.driver->ibfind("GPIB0") < 0) return -1;
  return rig.driver->ibdev(0, 7, 0, t55test::kT30s, 1, gpib::kBin | gpib::kReos | '\n');
}

// Whether the controller comes to have received just the stop command.
bool stopReceived(AdapterRig& rig) {
  return t55test::WaitFor(
      [&rig] {
        return rig.with([](sim::PlusAdapter&, sim::VirtualController& c) {
          return c.receivedLines() == std::vector<std::string>{"E"};
        });
      },
      kCancelLimit);
}

TEST(AdapterCancel, AWaitingReadEndsAndTheStopReachesTheControllerOnEitherTransport) {
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "pty");
    RigConfig config;
    config.tcp = tcp;
    AdapterRig rig(config);
    const int ud = openController(rig);
    ASSERT_GT(ud, 0);
    gpib::Driver& d = *rig.driver;
    char buffer[16] = {};
    // The controller, asked nothing, has nothing to say: the host would wait
    // 30 s. Cancelled until it ends, as the read may not have begun yet.
    CancelledCall read([&] { return d.ibrd(ud, buffer, sizeof buffer); });
    const std::optional<int> status = read.cancelUntilEnded(d, kCancelLimit);
    ASSERT_TRUE(status.has_value()) << "the read did not end";
    EXPECT_EQ(*status & (gpib::kErr | gpib::kTimo), gpib::kErr);
    EXPECT_FALSE(gpib::HasError(d.ibwrt(ud, "E\r\n", 3)));
    EXPECT_TRUE(stopReceived(rig));
    // A query after it gets its own answer, and the link was never lost.
    EXPECT_FALSE(gpib::HasError(d.ibwrt(ud, "?X1\r\n", 5)));
    EXPECT_EQ(d.ibrd(ud, buffer, sizeof buffer) & gpib::kErr, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(d.ibcnt())), "0\r\n");
    EXPECT_TRUE(rig.notices.empty()) << rig.notices.front();
    d.ibonl(ud, 0);
  }
}

// Frozen, the adapter takes the stop into its input and answers nothing: the
// write is not taken for delivered, the link counts as lost, and once the
// adapter answers again the next write reaches the controller.
TEST(AdapterCancel, AStopToAFrozenAdapterFailsAndGoesOutWhenItAnswersAgain) {
  AdapterRig rig(RigConfig{});
  const int ud = openController(rig);
  ASSERT_GT(ud, 0);
  gpib::Driver& d = *rig.driver;
  rig.server->setFault(sim::AdapterFault::kSilent);
  char buffer[16] = {};
  CancelledCall read([&] { return d.ibrd(ud, buffer, sizeof buffer); });
  ASSERT_TRUE(read.cancelUntilEnded(d, kCancelLimit).has_value()) << "the read did not end";
  EXPECT_EQ(d.ibwrt(ud, "E\r\n", 3) & gpib::kErr, gpib::kErr);
  ASSERT_EQ(rig.notices.size(), 1u);
  EXPECT_NE(rig.notices[0].find("stopped answering"), std::string::npos) << rig.notices[0];
  rig.server->setFault(sim::AdapterFault::kNone);
  EXPECT_FALSE(gpib::HasError(d.ibwrt(ud, "E\r\n", 3)));
  EXPECT_TRUE(stopReceived(rig));
}

}  // namespace
}  // namespace adapter_test
