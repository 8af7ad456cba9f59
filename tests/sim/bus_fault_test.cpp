#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "gpib/constants.h"
#include "sim/simulated_bus.h"
#include "sim/stub_device.h"
#include "tests/support/device_at_seven.h"

namespace sim {
namespace {

using Call = SimulatedBus::Call;

using t55test::kEos;

class BusFaultTest : public t55test::DeviceAtSeven<StubDevice> {
 protected:
  void SetUp() override {
    DeviceAtSeven::SetUp();
    device->setReply("7\r\n");
  }
};

struct CallCase {
  const char* name;
  Call call;
  // Makes the call; returns the status word (ibfind/ibdev: by ibsta()).
  std::function<int(BusFaultTest&)> make;
};

// One call of each kind, as the program makes it.
std::vector<CallCase> everyCall() {
  return {
      {"ibfind", Call::kIbfind,
       [](BusFaultTest& t) { return (t.bus.ibfind("GPIB0"), t.bus.ibsta()); }},
      {"ibconfig", Call::kIbconfig,
       [](BusFaultTest& t) { return t.bus.ibconfig(t.board, gpib::kIbcAutopoll, 0); }},
      {"ibdev", Call::kIbdev,
       [](BusFaultTest& t) { return (t.bus.ibdev(0, 7, 0, gpib::kT1s, 1, kEos), t.bus.ibsta()); }},
      {"ibln", Call::kIbln,
       [](BusFaultTest& t) {
         short listen = 0;
         return t.bus.ibln(t.ud, 7, 0, &listen);
       }},
      {"ibwrt", Call::kIbwrt, [](BusFaultTest& t) { return t.bus.ibwrt(t.ud, "?X1\r\n", 5); }},
      {"ibrd", Call::kIbrd,
       [](BusFaultTest& t) {
         t.device->queueOutput("1\r\n");
         char buffer[8];
         const int status = t.bus.ibrd(t.ud, buffer, 8);
         t.device->output().clear();
         return status;
       }},
      {"ibrsp", Call::kIbrsp,
       [](BusFaultTest& t) {
         char spr = 0;
         return t.bus.ibrsp(t.ud, &spr);
       }},
      {"ibwait", Call::kIbwait, [](BusFaultTest& t) { return t.bus.ibwait(0, 0); }},
      {"ibclr", Call::kIbclr, [](BusFaultTest& t) { return t.bus.ibclr(t.ud); }},
      {"ibonl", Call::kIbonl, [](BusFaultTest& t) { return t.bus.ibonl(t.ud, 1); }},
  };
}

TEST_F(BusFaultTest, NextCallOfAKindFailsOnceAndOnlyThatKind) {
  for (const CallCase& c : everyCall()) {
    SCOPED_TRACE(c.name);
    bus.failNextCall(c.call);
    bus.failNextCall(c.call);
    EXPECT_EQ(c.make(*this), gpib::kErr);
    // Other kinds are not touched by the pending fault.
    if (c.call != Call::kIbwait) {
      EXPECT_FALSE(gpib::HasError(bus.ibwait(0, 0)));
    }
    EXPECT_TRUE(gpib::HasError(c.make(*this)));
    EXPECT_FALSE(gpib::HasError(c.make(*this)));
  }
}

TEST_F(BusFaultTest, EveryCallOfAKindFailsUntilSwitchedOff) {
  for (const CallCase& c : everyCall()) {
    SCOPED_TRACE(c.name);
    bus.failEveryCall(c.call);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(gpib::HasError(c.make(*this)));
    bus.failEveryCall(c.call, false);
    EXPECT_FALSE(gpib::HasError(c.make(*this)));
  }
}

TEST_F(BusFaultTest, InjectedFailuresLeaveTheirOutputsAlone) {
  bus.failNextCall(Call::kIbfind);
  EXPECT_EQ(bus.ibfind("GPIB0"), -1);
  bus.failNextCall(Call::kIbdev);
  EXPECT_EQ(bus.ibdev(0, 7, 0, gpib::kT1s, 1, kEos), -1);
  device->requestService(0x40);
  char spr = 0x22;
  bus.failNextCall(Call::kIbrsp);
  bus.ibrsp(ud, &spr);
  EXPECT_EQ(spr, 0x22);
  EXPECT_TRUE(device->requestingService());  // the failed poll cleared nothing
  bus.failNextCall(Call::kIbwrt);
  bus.ibwrt(ud, "E\r\n", 3);
  EXPECT_TRUE(device->received().empty());
  device->queueOutput("5\r\n");
  bus.failNextCall(Call::kIbrd);
  char buffer[4] = {'#', '#', '#', '#'};
  bus.ibrd(ud, buffer, 4);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(device->output(), "5\r\n");  // the reply is still there
}

TEST_F(BusFaultTest, SilentDeviceStopsAnswering) {
  device->requestService(0x40);
  bus.setDeviceSilent(0, 7);
  short listen = 1;
  EXPECT_EQ(bus.ibln(ud, 7, 0, &listen), gpib::kCmpl);
  EXPECT_EQ(listen, 0);
  EXPECT_TRUE(gpib::HasError(bus.ibwrt(ud, "?X1\r\n", 5)));
  EXPECT_EQ(bus.ibwait(0, 0), gpib::kCmpl);  // its SRQ is gone with it
  const auto before = clock.now();
  char spr = 0x33;
  EXPECT_EQ(bus.ibrsp(ud, &spr), gpib::kErr | gpib::kTimo);
  EXPECT_EQ(spr, 0x33);
  char buffer[4];
  EXPECT_EQ(bus.ibrd(ud, buffer, 4), gpib::kErr | gpib::kTimo);
  EXPECT_EQ(clock.now() - before, std::chrono::seconds(2));

  bus.setDeviceSilent(0, 7, false);
  EXPECT_EQ(bus.ibwrt(ud, "?X1\r\n", 5), gpib::kCmpl);
  EXPECT_EQ(bus.ibwait(0, 0), gpib::kCmpl | gpib::kSrqi);
}

TEST_F(BusFaultTest, CutReplyEndsEarlyAndLosesTheRest) {
  device->queueOutput(std::string("\x00\x80\x00\x00", 4));
  bus.cutNextReply(1);
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(bus.ibrd(ud, buffer, 4), gpib::kCmpl | gpib::kEnd);
  EXPECT_EQ(bus.ibcnt(), 1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], '#');
  EXPECT_TRUE(device->output().empty());
  // Only the next reply is cut.
  bus.ibwrt(ud, "?X1\r\n", 5);
  EXPECT_EQ(bus.ibrd(ud, buffer, 4), gpib::kCmpl | gpib::kEnd);
  EXPECT_EQ(bus.ibcnt(), 3);
}

TEST_F(BusFaultTest, ClearFaultsRestoresNormalService) {
  bus.failEveryCall(Call::kIbwrt);
  bus.failNextCall(Call::kIbrd);
  bus.setDeviceSilent(0, 7);
  bus.clearFaults();
  EXPECT_EQ(bus.ibwrt(ud, "?X1\r\n", 5), gpib::kCmpl);
  char buffer[4];
  EXPECT_EQ(bus.ibrd(ud, buffer, 4), gpib::kCmpl | gpib::kEnd);
}

}  // namespace
}  // namespace sim
