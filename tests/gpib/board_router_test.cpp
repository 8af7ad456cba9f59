// Several buses behind one driver, each board served by its own back end.
#include "gpib/board_router.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gpib/constants.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/stub_device.h"

namespace gpib {
namespace {

constexpr int kEos = kBin | kReos | 0x0A;

// Board 0 and board 2 each behind a simulated bus of their own, board 1
// missing; a scripted device at address 5 of each, answering with its name.
class BoardRouterTest : public ::testing::Test {
 protected:
  BoardRouterTest() {
    std::vector<std::unique_ptr<Driver>> boards;
    for (int index : {0, 1, 2}) {
      if (index == 1) {
        boards.push_back(nullptr);
        continue;
      }
      auto bus = std::make_unique<sim::SimulatedBus>(clock);
      bus->setBoardFitted(0, false);
      bus->setBoardFitted(index, true);
      auto device = std::make_shared<sim::StubDevice>();
      device->setReply("board " + std::to_string(index) + "\n");
      bus->attachDevice(index, 5, device);
      buses.push_back(bus.get());
      devices.push_back(device);
      boards.push_back(std::move(bus));
    }
    router = std::make_unique<BoardRouter>(std::move(boards));
  }

  std::string ask(int ud) {
    router->ibwrt(ud, "?\r\n", 3);
    char reply[16] = {};
    router->ibrd(ud, reply, sizeof reply);
    return std::string(reply, static_cast<std::size_t>(router->ibcnt()));
  }

  timing::ManualClock clock;
  std::vector<sim::SimulatedBus*> buses;
  std::vector<std::shared_ptr<sim::StubDevice>> devices;
  std::unique_ptr<BoardRouter> router;
};

TEST_F(BoardRouterTest, EachBoardReachesItsOwnBusUnderDescriptorsOfItsOwn) {
  const int board0 = router->ibfind("GPIB0");
  const int board2 = router->ibfind("GPIB2");
  const int device0 = router->ibdev(0, 5, 0, kT1s, 1, kEos);
  const int device2 = router->ibdev(2, 5, 0, kT1s, 1, kEos);
  // Both back ends number their units alike; the router keeps them apart.
  const std::vector<int> uds{board0, board2, device0, device2};
  for (int ud : uds) EXPECT_GT(ud, 0);
  EXPECT_EQ(std::set<int>(uds.begin(), uds.end()).size(), uds.size());

  EXPECT_EQ(ask(device2), "board 2\n");
  EXPECT_EQ(ask(device0), "board 0\n");
  EXPECT_EQ(devices[0]->received(), "?\r\n");
  EXPECT_EQ(devices[1]->received(), "?\r\n");
  // The status and count are the back end's.
  EXPECT_EQ(router->ibsta() & (kEnd | kErr), kEnd);
  EXPECT_EQ(router->ibcnt(), 8);

  short listen = 0;
  router->ibln(device2, 5, 0, &listen);
  EXPECT_NE(listen, 0);
  router->ibln(device2, 6, 0, &listen);
  EXPECT_EQ(listen, 0);

  // The SRQ test names the board by its index, and sees that board alone.
  devices[1]->requestService(0x40);
  EXPECT_EQ(router->ibwait(0, 0) & kSrqi, 0);
  EXPECT_NE(router->ibwait(2, 0) & kSrqi, 0);
  char spr = 0;
  router->ibrsp(device2, &spr);
  EXPECT_EQ(static_cast<unsigned char>(spr), 0x40);

  // Finding an open board again gives the same descriptor.
  EXPECT_EQ(router->ibfind("GPIB2"), board2);
}

TEST_F(BoardRouterTest, WhatCannotBePlacedFailsWithoutReachingABackEnd) {
  for (const char* name : {"GPIB1", "GPIB3", "GPIB", "GPIBx", "GPIB-1", "GPIB+0", "GPIB0 ", "gpib0",
                           "GPIB02", "GPIB99999999999"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(router->ibfind(name), -1);
    EXPECT_TRUE(HasError(router->ibsta()));
  }
  for (int index : {1, 3, -1}) {
    EXPECT_EQ(router->ibdev(index, 5, 0, kT1s, 1, kEos), -1);
    EXPECT_TRUE(HasError(router->ibwait(index, 0)));
  }
  char byte = 0x11;
  short listen = 7;
  char buffer[4] = {};
  for (int ud : {0, 1, 2, 99, -1}) {
    SCOPED_TRACE(ud);
    EXPECT_TRUE(HasError(router->ibwrt(ud, "?", 1)));
    EXPECT_TRUE(HasError(router->ibrd(ud, buffer, 4)));
    EXPECT_TRUE(HasError(router->ibrsp(ud, &byte)));
    EXPECT_TRUE(HasError(router->ibln(ud, 5, 0, &listen)));
    EXPECT_TRUE(HasError(router->ibconfig(ud, kIbcAutopoll, 0)));
    EXPECT_TRUE(HasError(router->ibonl(ud, 0)));
  }
  EXPECT_EQ(byte, 0x11);
  EXPECT_EQ(listen, 7);
  EXPECT_TRUE(devices[0]->received().empty());
  EXPECT_EQ(devices[0]->pollCount(), 0);
}

TEST_F(BoardRouterTest, OfflineForgetsTheDescriptor) {
  const int device = router->ibdev(0, 5, 0, kT1s, 1, kEos);
  ASSERT_GT(device, 0);
  EXPECT_FALSE(HasError(router->ibonl(device, 0)));
  EXPECT_TRUE(HasError(router->ibwrt(device, "?", 1)));
  EXPECT_TRUE(devices[0]->received().empty());
  // A new unit takes the freed number again, so descriptors stay small.
  EXPECT_EQ(router->ibdev(0, 5, 0, kT1s, 1, kEos), device);
}

}  // namespace
}  // namespace gpib
