#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gpib/constants.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"
#include "tests/support/device_at_seven.h"

namespace sim {
namespace {

// The virtual controller at 0:7, reached the way the program's link does.
class BusSessionTest : public t55test::DeviceAtSeven<VirtualController> {
 protected:
  void SetUp() override {
    DeviceAtSeven::SetUp();
    bus.ibconfig(board, gpib::kIbcAutopoll, 0);
    short listen = 0;
    bus.ibln(ud, 7, 0, &listen);
    ASSERT_EQ(listen, 1);
  }

  int write(const std::string& line) {
    const std::string bytes = line + "\r\n";
    return bus.ibwrt(ud, bytes.data(), static_cast<long>(bytes.size()));
  }

  std::shared_ptr<VirtualController>& controller = device;
};

TEST_F(BusSessionTest, StepEndsWithSrqAndASerialPoll) {
  ASSERT_EQ(write("X1L100R200F1000P100UG"), gpib::kCmpl);
  int passes = 0;
  while ((bus.ibwait(0, 0) & gpib::kSrqi) == 0 && passes++ < 1000) {
    clock.advance(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(passes, 257);  // the profile's 256.99 ms, in 1 ms passes
  char spr = 0;
  EXPECT_EQ(bus.ibrsp(ud, &spr), gpib::kCmpl);
  EXPECT_EQ(spr, 0x40);
  EXPECT_EQ(bus.ibwait(0, 0), gpib::kCmpl);

  write("%X1");
  unsigned char status[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(bus.ibrd(ud, status, 4), gpib::kCmpl | gpib::kEnd);
  EXPECT_EQ(bus.ibcnt(), 4);
  EXPECT_EQ(status[0], 0x00);
  EXPECT_EQ(status[1], 0x80);
  EXPECT_EQ(status[4], 1);  // beyond the count: untouched

  write("?X1");
  std::string reply(256, ' ');
  EXPECT_EQ(bus.ibrd(ud, reply.data(), 256), gpib::kCmpl | gpib::kEnd);
  EXPECT_EQ(reply.substr(0, 6), "100\r\n ");
}

TEST_F(BusSessionTest, ReadWithoutAQueryTimesOut) {
  write("X1");
  char buffer[4];
  EXPECT_EQ(bus.ibrd(ud, buffer, 4), gpib::kErr | gpib::kTimo);
  EXPECT_EQ(clock.now(), std::chrono::seconds(1));
}

// A reply the program failed to read stays in the controller, as a talker
// keeps it: without a device clear every later reply is one query late -
// the fault the link's clear mends. A controller that drops its unread reply
// (the other behaviour, on request) would hide it.
TEST_F(BusSessionTest, AReplyLeftUnreadMakesEveryLaterReplyOneQueryLate) {
  struct Case {
    const char* name;
    bool hold;
    bool clear;
    std::vector<std::string> replies;  // to ?Y1, ?X1, ?Y1
  };
  const Case cases[] = {
      {"kept, not cleared: one late", true, false, {"111\r\n", "-222\r\n", "111\r\n"}},
      {"kept, cleared", true, true, {"-222\r\n", "111\r\n", "-222\r\n"}},
      {"replaced", false, false, {"-222\r\n", "111\r\n", "-222\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualControllerConfig config;
    config.holdUnreadReply = c.hold;
    bus.attachDevice(0, kAddress, std::make_shared<VirtualController>(clock, config));
    write("X1S111");
    write("Y1SL-222");
    write("?X1");
    char buffer[256];
    bus.failNextCall(SimulatedBus::Call::kIbrd);
    ASSERT_TRUE(gpib::HasError(bus.ibrd(ud, buffer, sizeof buffer)));
    if (c.clear) {
      ASSERT_EQ(bus.ibclr(ud), gpib::kCmpl);
    }
    std::vector<std::string> replies;
    for (const char* query : {"?Y1", "?X1", "?Y1"}) {
      write(query);
      bus.ibrd(ud, buffer, sizeof buffer);
      replies.emplace_back(buffer, static_cast<std::size_t>(bus.ibcnt()));
    }
    EXPECT_EQ(replies, c.replies);
  }
}

}  // namespace
}  // namespace sim
