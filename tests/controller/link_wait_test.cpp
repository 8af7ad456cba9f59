#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "controller/command_set.h"

namespace controller {
namespace {

using Calls = std::vector<std::string>;
using Call = sim::SimulatedBus::Call;

constexpr int kOtherAddress = 5;
const std::string kSrqTest = "ibwait(0, 0x0000)";
const SpeedTexts kSpeeds{"100", "200", "1000"};

// Splits a wait's trace into its passes: each begins with its pump.
std::vector<Calls> passes(const Calls& calls) {
  std::vector<Calls> all;
  for (const std::string& call : calls) {
    if (call.rfind("# pump", 0) == 0) all.emplace_back();
    if (!all.empty()) all.back().push_back(call);
  }
  return all;
}

bool endsTheMove(const std::string& poll) {
  const std::size_t at = poll.find("spr=0x");
  return at != std::string::npos && (std::stoi(poll.substr(at + 6, 2), nullptr, 16) & 0x40) != 0;
}

class WaitMotionEndTest : public BusFixture {
 public:
  void startStep(const std::string& amount = "100") {
    link.SendCommand(StepDriveCommand(1, kSpeeds, amount, 0));
    takeCalls();
  }
  Calls waitForMotionEnd() {
    EXPECT_NO_THROW(link.WaitMotionEnd());
    EXPECT_EQ(host.closeEnabled, (std::vector<bool>{false, true}));
    for (const auto& wait : host.pumpWaits) EXPECT_EQ(wait, std::chrono::milliseconds(1));
    return takeCalls();
  }
  void pressStopOnPump(int pump) {
    host.onPump(pump, [this] {
      link.SendCommand(StopCommand());
      host.bStop = true;
    });
  }
};

TEST_F(WaitMotionEndTest, EndsOnTheControllersRequestWithBitSix) {
  connect();
  startStep();

  const Calls calls = waitForMotionEnd();

  const std::vector<Calls> all = passes(calls);
  ASSERT_GE(all.size(), 2u);
  // Every pass but the last: the pump and one SRQ test that found none.
  for (std::size_t i = 0; i + 1 < all.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(all[i].size(), 2u);
    EXPECT_EQ(all[i][1], kSrqTest);
  }
  // The last: the SRQ, then the poll of the controller that answers bit 6.
  const Calls& last = all.back();
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[1], kSrqTest + " SRQI");
  EXPECT_EQ(last[2].rfind("ibrsp(D) spr=0x", 0), 0u);
  EXPECT_TRUE(endsTheMove(last[2]));
  EXPECT_FALSE(stage->moving(0));
  EXPECT_EQ(stage->position(0), 100);
}

struct WaitCase {
  const char* name;
  std::function<void(WaitMotionEndTest&)> arrange;
  Calls lastPass;  // the calls of the pass the wait ended in
  int pumps;       // 0: not fixed by the case
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitEndsTest : public WaitMotionEndTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitEndsTest, EndsInThePassItShould) {
  const WaitCase& c = GetParam();
  connect();
  c.arrange(*this);

  const std::vector<Calls> all = passes(waitForMotionEnd());

  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), c.lastPass);
  if (c.pumps != 0) {
    EXPECT_EQ(static_cast<int>(all.size()), c.pumps);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitEndsTest,
                         ::testing::Values(
                             // STOP's handler runs inside the pump; the wait makes no further call.
                             WaitCase{"StopDuringTheMove",
                                      [](WaitMotionEndTest& f) {
                                        f.startStep("9999999");
                                        f.pressStopOnPump(3);
                                      },
                                      {"# pump 3", "ibwrt(D, \"E\\r\\n\", 3)"},
                                      3},
                             WaitCase{"StopWithSrqPending",
                                      [](WaitMotionEndTest& f) {
                                        f.attachStub(kOtherAddress)->requestService(0x41, true);
                                        f.pressStopOnPump(2);
                                      },
                                      {"# pump 2", "ibwrt(D, \"E\\r\\n\", 3)"},
                                      2},
                             WaitCase{"BoardErrorEndsTheWait",
                                      [](WaitMotionEndTest& f) {
                                        f.startStep("9999999");
                                        f.host.onPump(4,
                                                      [&f] { f.bus.failEveryCall(Call::kIbwait); });
                                      },
                                      {"# pump 4", kSrqTest + " ERR"},
                                      4},
                             WaitCase{"BoardErrorWithSrqPending",
                                      [](WaitMotionEndTest& f) {
                                        f.attachStub(kOtherAddress)->requestService(0x41, true);
                                        f.bus.failNextCall(Call::kIbwait);
                                      },
                                      {"# pump 1", kSrqTest + " ERR"},
                                      1},
                             // An SRQ test on a board that is not there reports ERR at once.
                             WaitCase{"BoardNotFitted",
                                      [](WaitMotionEndTest& f) { f.host.boardItemData = 4; },
                                      {"# pump 1", "ibwait(4, 0x0000) ERR"},
                                      1}),
                         [](const ::testing::TestParamInfo<WaitCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(WaitMotionEndTest, AnotherDevicesRequestKeepsThePollsGoing) {
  auto other = attachStub(kOtherAddress);
  other->requestService(0x41, true);
  connect();
  startStep();

  const std::vector<Calls> all = passes(waitForMotionEnd());

  ASSERT_GE(all.size(), 2u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(all[i].size(), 3u);
    EXPECT_EQ(all[i][1], kSrqTest + " SRQI");
    EXPECT_EQ(all[i][2].rfind("ibrsp(D) spr=0x", 0), 0u);
    // Only the last poll of the controller carries bit 6.
    EXPECT_EQ(endsTheMove(all[i][2]), i + 1 == all.size());
  }
  EXPECT_EQ(other->pollCount(), 0);
  EXPECT_FALSE(stage->moving(0));
}

// The controller itself requests service with status bytes that lack bit 6
// (another event it reports); only a byte with bit 6 ends the wait.
struct StatusBytesCase {
  const char* name;
  std::vector<std::uint8_t> bytes;  // one request per pass; the last alone has bit 6
};

void PrintTo(const StatusBytesCase& c, std::ostream* os) { *os << c.name; }

class StatusByteTest : public WaitMotionEndTest,
                       public ::testing::WithParamInterface<StatusBytesCase> {};

TEST_P(StatusByteTest, OnlyBitSixEndsTheWait) {
  const StatusBytesCase& c = GetParam();
  auto device = connectFreshStub(kControllerAddress);
  for (std::size_t i = 0; i < c.bytes.size(); ++i) {
    const std::uint8_t byte = c.bytes[i];
    host.onPump(static_cast<int>(i) + 1, [device, byte] { device->requestService(byte); });
  }

  const std::vector<Calls> all = passes(waitForMotionEnd());

  ASSERT_EQ(all.size(), c.bytes.size());
  EXPECT_EQ(device->pollCount(), static_cast<int>(c.bytes.size()));
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(all[i].size(), 3u);
    EXPECT_EQ(all[i][1], kSrqTest + " SRQI");
    EXPECT_EQ(endsTheMove(all[i][2]), i + 1 == all.size()) << all[i][2];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, StatusByteTest,
    ::testing::Values(StatusBytesCase{"LowBitThenBitSix", {0x01, 0x40}},
                      StatusBytesCase{"TopBitThenBitSix", {0x80, 0x40}},
                      StatusBytesCase{"AllButBitSixThenAll", {0xBF, 0x3F, 0xFF}},
                      StatusBytesCase{"BitSixWithOthers", {0x20, 0x41}},
                      StatusBytesCase{"BitSixWithTopBit", {0x9F, 0xC0}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(WaitMotionEndTest, WithoutDeviceNothingIsPolled) {
  attachStub(kOtherAddress)->requestService(0x41, true);
  link.OpenDevice(0, 9);  // nothing there: the board stays open, no device
  ASSERT_EQ(link.iDevice, 0);
  ASSERT_NE(link.iBoard, 0);
  takeCalls();
  host.onPump(5, [this] { host.bStop = true; });

  const Calls calls = waitForMotionEnd();

  EXPECT_EQ(CountPrefix(calls, "ibrsp"), 0);
  EXPECT_EQ(CountPrefix(calls, kSrqTest + " SRQI"), 4);
  EXPECT_EQ(calls.back(), "# pump 5");
}

TEST_F(WaitMotionEndTest, FailedPollHandsBackThePreviousByte) {
  auto other = attachStub(kOtherAddress);
  connect();
  startStep();
  waitForMotionEnd();  // its last poll answered with bit 6
  host.closeEnabled.clear();

  // A new wait whose poll fails tests the byte it handed back.
  other->requestService(0x01, true);
  bus.failEveryCall(Call::kIbrsp);
  const std::vector<Calls> all = passes(waitForMotionEnd());
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0].size(), 3u);
  EXPECT_EQ(all[0][1], kSrqTest + " SRQI");
  EXPECT_TRUE(endsTheMove(all[0][2]));
  EXPECT_NE(all[0][2].find(" ERR"), std::string::npos);
}

TEST_F(WaitMotionEndTest, RefreshInsideThePumpLeavesTheRequestPending) {
  connect();
  startStep();
  host.onPump(2, [this] { RefreshDisplay(link, 1); });

  const std::vector<Calls> all = passes(waitForMotionEnd());

  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[1].size(), 6u);  // pump, the two queries and their reads, SRQ test
  EXPECT_TRUE(endsTheMove(all.back().back()));
  EXPECT_FALSE(stage->moving(0));
}

}  // namespace
}  // namespace controller
