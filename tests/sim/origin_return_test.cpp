#include <gtest/gtest.h>

#include <string>

#include "controller_fixture.h"

namespace sim {
namespace {

constexpr std::uint8_t kOrigin = 0x40;
constexpr std::uint8_t kCwLimit = 0x10;
constexpr std::uint8_t kCcwLimit = 0x08;

struct OriginCase {
  int type;                 // the number after "/1"
  std::int64_t startStage;  // where the stage is when the search begins
  std::int64_t endStage;    // the sensor edge the search ends on (sensor 0..9)
  std::uint8_t limitSeen;   // limit sensor the search runs into on its way
};

const OriginCase kCases[] = {
    {0, 300, 9, 0},         {0, 5, 9, 0},
    {0, -300, 9, 0},  // CCW onto the CW edge
    {1, 300, 0, 0},         {1, 5, 0, 0},
    {1, -300, 0, 0},                                  // CW onto the CCW edge
    {2, 300, 0, kCcwLimit}, {2, -300, 0, kCcwLimit},  // via the CCW limit
    {3, 300, 9, kCwLimit},  {3, -300, 9, kCwLimit},   // via the CW limit
};

class OriginReturnTest : public ControllerTest, public ::testing::WithParamInterface<OriginCase> {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // Bring the stage to the case's start and clear what that left behind.
    const std::int64_t d = GetParam().startStage - 100;
    send("X1L100R0F1000P" + std::to_string(d < 0 ? -d : d) + (d < 0 ? "DG" : "UG"));
    advanceMs(1000);
    ASSERT_EQ(controller->stagePosition(0), GetParam().startStage);
    controller->serialPoll();
    send("X1S1234");
  }
};

TEST_P(OriginReturnTest, EndsOnTheSensorWithTheCounterAtZero) {
  const OriginCase& c = GetParam();
  send("MX1/1" + std::to_string(c.type));
  send("X1L500R50F2000");
  send("X1O");
  std::uint8_t seen = 0;
  int steps = 0;
  while (controller->moving(0) && steps++ < 100000) {
    EXPECT_FALSE(controller->requestingService());  // not between phases
    seen |= statusBits();
    advanceMs(1);
  }
  EXPECT_FALSE(controller->moving(0));
  EXPECT_EQ(seen & (kCwLimit | kCcwLimit), c.limitSeen);
  EXPECT_EQ(controller->stagePosition(0), c.endStage);
  EXPECT_EQ(ask("?X1"), "0\r\n");
  EXPECT_EQ(statusBits(), kOrigin);
  EXPECT_EQ(controller->serialPoll(), 0x40);
  EXPECT_EQ(controller->serialPoll(), 0);
}

INSTANTIATE_TEST_SUITE_P(Types, OriginReturnTest, ::testing::ValuesIn(kCases));

TEST_F(ControllerTest, StopAbortsAnOriginReturn) {
  send("X1S777");
  send("MX1/12");
  send("X1L100R0F1000");
  send("X1O");
  advanceMs(100);
  send("E");
  EXPECT_FALSE(controller->moving(0));
  EXPECT_EQ(ask("?X1"), "677\r\n");  // counted on, not zeroed
  EXPECT_EQ(controller->serialPoll(), 0x40);
  advanceMs(10000);
  EXPECT_FALSE(controller->moving(0));  // the search does not resume
}

TEST_F(ControllerTest, SearchBlockedByALimitFailsWithoutZeroing) {
  // The sensor sits so close to the CW limit that the back-off runs into it.
  VirtualControllerConfig config;
  config.geometry = AxisGeometry{-5000, 50, 0, 9, 5};
  make(config);
  send("MX1/10");
  send("X1L100R0F1000");
  send("X1O");
  advanceMs(1000);
  EXPECT_FALSE(controller->moving(0));
  EXPECT_EQ(controller->stagePosition(0), 50);
  EXPECT_EQ(ask("?X1"), "45\r\n");
  EXPECT_EQ(statusBits(), 0x10);
  EXPECT_EQ(controller->serialPoll(), 0x40);
}

TEST_F(ControllerTest, OriginReturnUsesTheLastSpeedLine) {
  // Type 1 from stage 100: CCW 200 to stage -100, then CW 100 onto the edge.
  send("MX1/11");
  send("X1L100R0F500");
  send("X1O");
  advanceMs(599);
  EXPECT_TRUE(controller->moving(0));
  advanceMs(2);
  EXPECT_FALSE(controller->moving(0));
  EXPECT_EQ(controller->position(0), 0);
}

}  // namespace
}  // namespace sim
