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

TEST(AdapterCancel, AWaitingReadEndsAndTheStopReachesTheControllerOnEitherTransport) {
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "pty");
    RigConfig config;
    config.tcp = tcp;
    AdapterRig rig(config);
    std::string error;
    ASSERT_TRUE(rig.start(error)) << error;
    rig.with([](sim::PlusAdapter&, sim::VirtualController& c) { c.recordReceivedLines(); });
    gpib::Driver& d = *rig.driver;
    ASSERT_GT(d.ibfind("GPIB0"), 0);
    const int ud = d.ibdev(0, 7, 0, t55test::kT30s, 1, gpib::kBin | gpib::kReos | '\n');
    ASSERT_GT(ud, 0);
    char buffer[16] = {};
    // The controller, asked nothing, has nothing to say: the host would wait
    // 30 s. Cancelled until it ends, as the read may not have begun yet.
    CancelledCall read([&] { return d.ibrd(ud, buffer, sizeof buffer); });
    const std::optional<int> status = read.cancelUntilEnded(d, kCancelLimit);
    ASSERT_TRUE(status.has_value()) << "the read did not end";
    EXPECT_EQ(*status & (gpib::kErr | gpib::kTimo), gpib::kErr);
    EXPECT_FALSE(gpib::HasError(d.ibwrt(ud, "E\r\n", 3)));
    const auto received = [&rig] {
      return rig.with(
          [](sim::PlusAdapter&, sim::VirtualController& c) { return c.receivedLines(); });
    };
    EXPECT_TRUE(t55test::WaitFor([&] { return received() == std::vector<std::string>{"E"}; },
                                 kCancelLimit));
    // A query after it gets its own answer, and the link was never lost.
    EXPECT_FALSE(gpib::HasError(d.ibwrt(ud, "?X1\r\n", 5)));
    EXPECT_EQ(d.ibrd(ud, buffer, sizeof buffer) & gpib::kErr, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(d.ibcnt())), "0\r\n");
    EXPECT_TRUE(rig.notices.empty()) << rig.notices.front();
    d.ibonl(ud, 0);
  }
}

}  // namespace
}  // namespace adapter_test
