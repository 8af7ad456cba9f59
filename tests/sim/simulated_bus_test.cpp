#include "sim/simulated_bus.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "gpib/constants.h"
#include "sim/stub_device.h"
#include "tests/support/device_at_seven.h"

namespace sim {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

using t55test::kEos;

class BusTest : public t55test::DeviceAtSeven<StubDevice> {
 protected:
  // Reads into a buffer preset with '#' and returns what the buffer holds.
  std::string read(long count, long bufferSize = 16) {
    std::string buffer(static_cast<std::size_t>(bufferSize), '#');
    bus.ibrd(ud, buffer.data(), count);
    return buffer;
  }
};

// The bus's limits: boards GPIB0 to GPIB<kBoardCount - 1>, addresses 0 to
// kMaxAddress, and nothing past either.
TEST(BusOpen, ServesTheHighestBoardAndAddressAndNothingPast) {
  timing::ManualClock clock;
  SimulatedBus bus(clock);
  for (int index = 0; index <= gpib::kBoardCount; ++index) bus.setBoardFitted(index, true);
  const int last = gpib::kBoardCount - 1;
  EXPECT_GT(bus.ibfind("GPIB" + std::to_string(last)), 0);
  EXPECT_LT(bus.ibfind("GPIB" + std::to_string(last + 1)), 0);
  bus.attachDevice(last, gpib::kMaxAddress, std::make_shared<StubDevice>());
  EXPECT_GT(bus.ibdev(last, gpib::kMaxAddress, 0, gpib::kT1s, 1, kEos), 0);
  EXPECT_LT(bus.ibdev(last, gpib::kMaxAddress + 1, 0, gpib::kT1s, 1, kEos), 0);
  EXPECT_LT(bus.ibdev(last + 1, 0, 0, gpib::kT1s, 1, kEos), 0);
  const int highestSecondary = gpib::kSecondaryBase + gpib::kMaxAddress;
  EXPECT_GT(bus.ibdev(last, gpib::kMaxAddress, highestSecondary, gpib::kT1s, 1, kEos), 0);
  EXPECT_LT(bus.ibdev(last, gpib::kMaxAddress, highestSecondary + 1, gpib::kT1s, 1, kEos), 0);
}

TEST(BusOpen, BoardLookupByName) {
  struct Case {
    const char* name;
    bool found;
  };
  const Case cases[] = {
      {"GPIB0", true},  {"GPIB2", true},   {"GPIB1", false},  {"GPIB", false},   {"GPIB00", false},
      {"gpib0", false}, {"GPIB-1", false}, {"GPIB0x", false}, {"GPIB99", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timing::ManualClock clock;
    SimulatedBus bus(clock);
    bus.setBoardFitted(2, true);
    const int ud = bus.ibfind(c.name);
    if (c.found) {
      EXPECT_GT(ud, 0);
      EXPECT_EQ(bus.ibsta(), gpib::kCmpl);
      ASSERT_TRUE(bus.unit(ud));
      EXPECT_TRUE(bus.unit(ud)->isBoard);
    } else {
      EXPECT_EQ(ud, -1);
      EXPECT_TRUE(gpib::HasError(bus.ibsta()));
      EXPECT_TRUE(bus.openDescriptors().empty());
    }
  }
}

TEST(BusOpen, DeviceOpenChecksItsArguments) {
  struct Case {
    const char* what;
    int board, pad, sad, tmo, eos;
    bool opens;
  };
  const Case cases[] = {
      {"program's settings", 0, 7, 0, gpib::kT1s, kEos, true},
      {"lowest address", 0, 0, 0, gpib::kT1s, kEos, true},
      {"highest address", 0, 30, 0, gpib::kT1s, kEos, true},
      {"secondary address", 0, 7, 0x60, gpib::kT1s, kEos, true},
      {"no time limit", 0, 7, 0, gpib::kTnone, kEos, true},
      {"address below 0", 0, -1, 0, gpib::kT1s, kEos, false},
      {"address above 30", 0, 31, 0, gpib::kT1s, kEos, false},
      {"board not fitted", 1, 7, 0, gpib::kT1s, kEos, false},
      {"board index negative", -1, 7, 0, gpib::kT1s, kEos, false},
      {"bad secondary address", 0, 7, 5, gpib::kT1s, kEos, false},
      {"timeout code beyond table", 0, 7, 0, 18, kEos, false},
      {"EOS mode beyond 16 bits", 0, 7, 0, gpib::kT1s, 0x10000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timing::ManualClock clock;
    SimulatedBus bus(clock);
    const int ud = bus.ibdev(c.board, c.pad, c.sad, c.tmo, 1, c.eos);
    if (c.opens) {
      ASSERT_GT(ud, 0);
      EXPECT_FALSE(gpib::HasError(bus.ibsta()));
      auto u = bus.unit(ud);
      ASSERT_TRUE(u);
      EXPECT_FALSE(u->isBoard);
      EXPECT_EQ(u->pad, c.pad);
      EXPECT_EQ(u->timeoutCode, c.tmo);
      EXPECT_EQ(u->eosMode, c.eos);
      EXPECT_EQ(u->eot, 1);
    } else {
      EXPECT_EQ(ud, -1);
      EXPECT_TRUE(gpib::HasError(bus.ibsta()));
    }
  }
}

TEST_F(BusTest, DescriptorsAreDistinctSmallAndFreedOffline) {
  EXPECT_NE(board, ud);
  EXPECT_EQ(bus.ibfind("GPIB0"), board);  // the board has one descriptor
  const int second = bus.ibdev(0, 8, 0, gpib::kT1s, 1, kEos);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, ud);
  EXPECT_NE(second, board);
  EXPECT_LE(second, SimulatedBus::kMaxDescriptors);
  bus.ibonl(second, 0);
  EXPECT_FALSE(bus.unit(second));
  EXPECT_EQ(bus.openDescriptors(), (std::vector<int>{board, ud}));
}

TEST_F(BusTest, ConfigAcceptsAutopollOnBoardOnly) {
  EXPECT_EQ(bus.ibconfig(board, gpib::kIbcAutopoll, 0), gpib::kCmpl);
  EXPECT_FALSE(bus.unit(board)->autopoll);
  EXPECT_TRUE(gpib::HasError(bus.ibconfig(board, 3, 0)));  // option not offered
  EXPECT_TRUE(gpib::HasError(bus.ibconfig(ud, gpib::kIbcAutopoll, 0)));
  EXPECT_TRUE(gpib::HasError(bus.ibconfig(99, gpib::kIbcAutopoll, 0)));
}

TEST_F(BusTest, ListenerCheckAnswersOnlyWhereADeviceListens) {
  auto deaf = std::make_shared<StubDevice>();
  deaf->setListening(false);
  bus.attachDevice(0, 9, deaf);
  struct Case {
    int pad;
    short listen;
  };
  for (Case c : {Case{7, 1}, Case{8, 0}, Case{9, 0}}) {
    SCOPED_TRACE(c.pad);
    short listen = 5;
    EXPECT_EQ(bus.ibln(ud, c.pad, 0, &listen), gpib::kCmpl);
    EXPECT_EQ(listen, c.listen);
  }
  short listen = 5;
  EXPECT_TRUE(gpib::HasError(bus.ibln(ud, 31, 0, &listen)));
  EXPECT_TRUE(gpib::HasError(bus.ibln(ud + 10, 7, 0, &listen)));
  EXPECT_EQ(listen, 5);
}

TEST_F(BusTest, WriteHandsTheDeviceTheBytes) {
  const std::string bytes("X1L100\r\n\x00\xff", 10);
  EXPECT_EQ(bus.ibwrt(ud, bytes.data(), static_cast<long>(bytes.size())), gpib::kCmpl);
  EXPECT_EQ(bus.ibcnt(), 10);
  EXPECT_EQ(device->received(), bytes);
  EXPECT_TRUE(gpib::HasError(bus.ibwrt(board, "E\r\n", 3)));  // a board is no device
  EXPECT_TRUE(gpib::HasError(bus.ibwrt(ud, nullptr, 3)));
  EXPECT_TRUE(gpib::HasError(bus.ibwrt(ud, "E", -1)));
  EXPECT_EQ(device->received(), bytes);
}

TEST_F(BusTest, WriteToAnEmptyAddressFails) {
  const int nobody = bus.ibdev(0, 12, 0, gpib::kT1s, 1, kEos);
  EXPECT_TRUE(gpib::HasError(bus.ibwrt(nobody, "E\r\n", 3)));
  EXPECT_EQ(bus.ibcnt(), 0);
}

// The program's EOS mode ends every read at 0x0A, binary replies included;
// the rest stays for the next read, and the buffer beyond keeps its bytes.
TEST_F(BusTest, BinaryReplyEndsAtLineFeedUnderReos) {
  device->queueOutput(std::string("\x0A\x80\x00\x00", 4));
  EXPECT_EQ(bus.ibrd(ud, nullptr, 0), gpib::kCmpl);
  std::string buffer = read(4);
  EXPECT_EQ(bus.ibsta(), gpib::kCmpl | gpib::kEnd);
  EXPECT_EQ(bus.ibcnt(), 1);
  EXPECT_EQ(buffer.substr(0, 4), "\x0A###");
  buffer = read(4);
  EXPECT_EQ(bus.ibcnt(), 3);
  EXPECT_EQ(buffer.substr(0, 4), std::string("\x80\x00\x00#", 4));
  EXPECT_EQ(bus.ibsta(), gpib::kCmpl | gpib::kEnd);  // EOI with the last byte
}

TEST_F(BusTest, CountLimitsTheReadAndLeavesTheRest) {
  device->queueOutput("100\r\n");
  EXPECT_EQ(read(2).substr(0, 3), "10#");
  EXPECT_EQ(bus.ibsta(), gpib::kCmpl);  // neither EOI nor EOS: no END
  EXPECT_EQ(bus.ibcnt(), 2);
  EXPECT_EQ(read(16).substr(0, 4), "0\r\n#");
  EXPECT_EQ(bus.ibsta(), gpib::kCmpl | gpib::kEnd);
  EXPECT_TRUE(device->output().empty());
}

TEST_F(BusTest, ReadWithoutEoiEndsOnlyWhereTheBytesRunOut) {
  device->setEoi(false);
  device->queueOutput("12");
  EXPECT_EQ(read(16).substr(0, 3), "12#");
  EXPECT_EQ(bus.ibsta(), gpib::kCmpl);
}

TEST(BusEos, ModeDecidesWhereAReadEnds) {
  struct Case {
    const char* what;
    int eosMode;
    long expectedCount;
  };
  // The reply holds 0x8A (LF with bit 7 set), then LF, then one more byte.
  const Case cases[] = {
      {"8-bit compare stops at the true LF", gpib::kBin | gpib::kReos | 0x0A, 3},
      {"7-bit compare stops at 0x8A", gpib::kReos | 0x0A, 2},
      {"no REOS reads everything", gpib::kBin | 0x0A, 4},
      {"other EOS byte", gpib::kBin | gpib::kReos | 0x41, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    timing::ManualClock clock;
    SimulatedBus bus(clock);
    auto device = std::make_shared<StubDevice>();
    bus.attachDevice(0, 7, device);
    const int ud = bus.ibdev(0, 7, 0, gpib::kT1s, 1, c.eosMode);
    device->queueOutput("A\x8A\x0Az");
    char buffer[8] = {};
    EXPECT_EQ(bus.ibrd(ud, buffer, 8), gpib::kCmpl | gpib::kEnd);
    EXPECT_EQ(bus.ibcnt(), c.expectedCount);
  }
}

TEST_F(BusTest, ReadOfASilentDeviceWaitsOutItsTimeoutOnTheClock) {
  const auto before = clock.now();
  const std::string buffer = read(4);
  EXPECT_EQ(bus.ibsta(), gpib::kErr | gpib::kTimo);
  EXPECT_EQ(bus.ibcnt(), 0);
  EXPECT_EQ(buffer.substr(0, 4), "####");
  EXPECT_EQ(clock.now() - before, seconds(1));
}

// A selected device clear empties what the device had to say; it goes to a
// device, never a board, and a device that does not answer lets it time out.
TEST_F(BusTest, DeviceClearEmptiesTheDevicesOutput) {
  device->queueOutput("12\r\n");
  EXPECT_EQ(bus.ibclr(ud), gpib::kCmpl);
  EXPECT_TRUE(device->output().empty());
  EXPECT_TRUE(gpib::HasError(bus.ibclr(board)));

  device->queueOutput("12\r\n");
  bus.setDeviceSilent(0, kAddress);
  const auto before = clock.now();
  EXPECT_EQ(bus.ibclr(ud), gpib::kErr | gpib::kTimo);
  EXPECT_EQ(clock.now() - before, seconds(1));
  bus.setDeviceSilent(0, kAddress, false);
  EXPECT_EQ(device->output(), "12\r\n");
}

TEST(BusTimeout, EachCodeWaitsItsOwnTime) {
  struct Case {
    int code;
    timing::ManualClock::Duration wait;
  };
  const Case cases[] = {
      {gpib::kTnone, timing::ManualClock::Duration::zero()},  // no limit: reports at once
      {1, std::chrono::microseconds(10)},
      {5, milliseconds(1)},
      {9, milliseconds(100)},
      {gpib::kT1s, seconds(1)},
      {12, seconds(3)},
      {17, seconds(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    timing::ManualClock clock;
    SimulatedBus bus(clock);
    bus.attachDevice(0, 7, std::make_shared<StubDevice>());
    const int ud = bus.ibdev(0, 7, 0, c.code, 1, kEos);
    char buffer[4];
    EXPECT_EQ(bus.ibrd(ud, buffer, 4), gpib::kErr | gpib::kTimo);
    EXPECT_EQ(clock.now(), c.wait);
  }
}

TEST_F(BusTest, SerialPollReturnsTheByteAndClearsTheRequest) {
  EXPECT_EQ(bus.ibwait(0, 0), gpib::kCmpl);
  device->requestService(0x40);
  EXPECT_EQ(bus.ibwait(0, 0), gpib::kCmpl | gpib::kSrqi);
  char spr = 0;
  EXPECT_EQ(bus.ibrsp(ud, &spr), gpib::kCmpl);
  EXPECT_EQ(static_cast<unsigned char>(spr), 0x40);
  EXPECT_EQ(bus.ibwait(0, 0), gpib::kCmpl);
  EXPECT_EQ(bus.ibrsp(ud, &spr), gpib::kCmpl);
  EXPECT_EQ(spr, 0);
}

TEST_F(BusTest, SrqOfAnotherDeviceStaysWhileTheControllerIsPolled) {
  auto other = std::make_shared<StubDevice>();
  other->requestService(0x41, true);
  bus.attachDevice(0, 3, other);
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(bus.ibwait(0, 0), gpib::kCmpl | gpib::kSrqi);
    char spr = 0x7F;
    bus.ibrsp(ud, &spr);
    EXPECT_EQ(spr, 0);
  }
  EXPECT_EQ(other->pollCount(), 0);
  EXPECT_EQ(device->pollCount(), 3);
}

TEST_F(BusTest, SrqTestIsPerBoardIndex) {
  bus.setBoardFitted(1, true);
  auto onBoard1 = std::make_shared<StubDevice>();
  onBoard1->requestService(0x40);
  bus.attachDevice(1, 7, onBoard1);
  EXPECT_EQ(bus.ibwait(0, 0), gpib::kCmpl);
  EXPECT_EQ(bus.ibwait(1, 0), gpib::kCmpl | gpib::kSrqi);
  EXPECT_TRUE(gpib::HasError(bus.ibwait(2, 0)));       // not fitted
  EXPECT_TRUE(gpib::HasError(bus.ibwait(0, 0x1000)));  // only the immediate test
}

TEST_F(BusTest, OfflineDescriptorsReportErr) {
  ASSERT_EQ(bus.ibonl(ud, 0), gpib::kCmpl);
  char buffer[4];
  char spr = 0x11;
  short listen = 3;
  struct Case {
    const char* call;
    int status;
  };
  const Case cases[] = {
      {"ibwrt", bus.ibwrt(ud, "E\r\n", 3)}, {"ibrd", bus.ibrd(ud, buffer, 4)},
      {"ibrsp", bus.ibrsp(ud, &spr)},       {"ibln", bus.ibln(ud, 7, 0, &listen)},
      {"ibonl", bus.ibonl(ud, 0)},          {"ibconfig", bus.ibconfig(ud, gpib::kIbcAutopoll, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(gpib::HasError(c.status));
  }
  EXPECT_EQ(spr, 0x11);
  EXPECT_EQ(listen, 3);
  EXPECT_TRUE(device->received().empty());
}

TEST_F(BusTest, BoardOfflineEndsTheSrqTestUntilFoundAgain) {
  ASSERT_EQ(bus.ibonl(board, 0), gpib::kCmpl);
  EXPECT_TRUE(gpib::HasError(bus.ibwait(0, 0)));
  EXPECT_TRUE(gpib::HasError(bus.ibconfig(board, gpib::kIbcAutopoll, 0)));
  EXPECT_GT(bus.ibfind("GPIB0"), 0);
  EXPECT_EQ(bus.ibwait(0, 0), gpib::kCmpl);
}

TEST_F(BusTest, StatusAndCountAreThoseOfTheLastCall) {
  device->queueOutput("42\r\n");
  char buffer[8];
  bus.ibrd(ud, buffer, 8);
  EXPECT_EQ(bus.ibcnt(), 4);
  EXPECT_EQ(bus.ibsta(), gpib::kCmpl | gpib::kEnd);
  bus.ibwait(0, 0);
  EXPECT_EQ(bus.ibcnt(), 0);
  EXPECT_EQ(bus.ibsta(), gpib::kCmpl);
  EXPECT_EQ(bus.callCount(SimulatedBus::Call::kIbrd), 1);
  EXPECT_EQ(bus.totalCallCount(), 4);  // ibfind, ibdev, ibrd, ibwait
}

}  // namespace
}  // namespace sim
