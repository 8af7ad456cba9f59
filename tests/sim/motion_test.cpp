#include <gtest/gtest.h>

#include <string>

#include "controller_fixture.h"

namespace sim {
namespace {

constexpr std::uint8_t kInOperation = 0x80;
constexpr std::uint8_t kOrigin = 0x40;
constexpr std::uint8_t kCwLimit = 0x10;
constexpr std::uint8_t kCcwLimit = 0x08;

struct StepCase {
  const char* line;
  std::int32_t end;  // counter at the end
  double endMs;      // duration the profile predicts, worked out by hand
};

// Trapezoid: 2 ramps of R ms plus the rest at F. Triangle: peak speed
// sqrt(L^2 + a*P) with a = (F-L)/R, reached half way.
const StepCase kSteps[] = {
    {"X1L100R200F1000P1000UG", 1000, 1180.0},  // ramps 2 x 110 pulses, 780 at F
    {"X1L100R200F1000P1000DG", -1000, 1180.0},
    {"X1L100R200F1000P100UG", 100, 256.9926},  // too short: peak 678.2 pps
    {"X1L0R1000F1000P400UG", 400, 1264.9111},  // from standstill, peak 632.5 pps
    {"X1L500R0F2000P300DG", -300, 150.0},      // no ramp
    {"X1L3000R100F1000P250UG", 250, 250.0},    // start speed above F: no ramp
    {"X1L100R200F1000P0UG", 0, 0.0},
};

class StepTest : public ControllerTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(StepTest, EndsAtItsCountWhenTheProfileSays) {
  const StepCase& c = GetParam();
  send(c.line);
  if (c.endMs >= 1.0) {
    advanceMs(c.endMs - 1.0);
    EXPECT_TRUE(controller->moving(0));
    EXPECT_EQ(statusBits() & kInOperation, kInOperation);
    EXPECT_NE(controller->position(0), c.end);
    EXPECT_EQ(controller->position(0) * c.end >= 0, true);  // heading the right way
    EXPECT_FALSE(controller->requestingService());
    advanceMs(2.0);
  }
  EXPECT_FALSE(controller->moving(0));
  EXPECT_EQ(statusBits(), 0);
  EXPECT_EQ(ask("?X1"), std::to_string(c.end) + "\r\n");
  EXPECT_TRUE(controller->requestingService());
  EXPECT_EQ(controller->serialPoll(), 0x40);
  EXPECT_FALSE(controller->requestingService());
  EXPECT_EQ(controller->serialPoll(), 0);
}

INSTANTIATE_TEST_SUITE_P(Profiles, StepTest, ::testing::ValuesIn(kSteps));

TEST_F(ControllerTest, PositionRisesSteadilyDuringAMove) {
  send("X1L100R200F1000P1000UG");
  std::int32_t last = 0;
  for (int ms = 10; ms <= 1180; ms += 10) {
    advanceMs(10);
    const std::int32_t now = controller->position(0);
    EXPECT_GE(now, last) << ms;
    EXPECT_LE(now - last, 11) << ms;  // never faster than F: 10 pulses per 10 ms
    last = now;
  }
}

TEST_F(ControllerTest, MoveIsRefusedWhileTheAxisRuns) {
  send("X1L100R0F1000P1000UG");
  advanceMs(100);
  send("X1L100R0F1000P5DG");
  advanceMs(900);
  EXPECT_EQ(controller->position(0), 1000);
}

struct LimitCase {
  const char* what;
  const char* line;
  std::int32_t end;  // the counter where the limit stops the axis
  double endMs;
  std::uint8_t bits;
};

// Stage at 100 with limits at -5000 and 5000: 4900 pulses CW, 5100 CCW.
const LimitCase kLimits[] = {
    {"step into CW limit", "X1L100R0F1000P9999UG", 4900, 4900, kCwLimit},
    {"step into CCW limit", "X1L100R0F1000P9999DG", -5100, 5100, kCcwLimit},
    {"run into CW limit", "X1L100R0F1000P9999999UG", 4900, 4900, kCwLimit},
    // 1500 pulses on the ramp in 1 s, then 3600 at 2000 pps
    {"run into CCW limit after its ramp", "X1L1000R1000F2000P9999999DG", -5100, 2800, kCcwLimit},
    // a 9 s ramp: the limit comes after 4.145 s, still speeding up
    {"step into CCW limit on its ramp", "X1L1000R9000F2000P9999DG", -5100, 4145.34, kCcwLimit},
};

class LimitTest : public ControllerTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, StopsAtTheSensorAndShowsIt) {
  const LimitCase& c = GetParam();
  send(c.line);
  advanceMs(c.endMs - 1);
  EXPECT_TRUE(controller->moving(0));
  EXPECT_EQ(statusBits(), kInOperation);
  advanceMs(2);
  EXPECT_FALSE(controller->moving(0));
  EXPECT_EQ(controller->position(0), c.end);
  EXPECT_EQ(statusBits(), c.bits);
  EXPECT_EQ(controller->serialPoll(), 0x40);

  // Further on towards the sensor: ends at once, and asks for service again.
  const std::string again = std::string(c.line);
  send(again);
  EXPECT_FALSE(controller->moving(0));
  EXPECT_EQ(controller->position(0), c.end);
  EXPECT_EQ(controller->serialPoll(), 0x40);

  // Back off the sensor: the bit clears.
  const bool cw = c.bits == kCwLimit;
  send(cw ? "X1L100R0F1000P10DG" : "X1L100R0F1000P10UG");
  advanceMs(11);
  EXPECT_EQ(controller->position(0), c.end + (cw ? -10 : 10));
  EXPECT_EQ(statusBits(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sensors, LimitTest, ::testing::ValuesIn(kLimits));

TEST_F(ControllerTest, StopSlowsDownAlongTheRamp) {
  send("X1L100R200F1000P9999999UG");
  advanceMs(1000);  // 110 pulses of ramp, then 800 at 1000 pps
  EXPECT_EQ(controller->position(0), 910);
  send("E");
  advanceMs(199);
  EXPECT_TRUE(controller->moving(0));
  EXPECT_FALSE(controller->requestingService());
  advanceMs(2);
  EXPECT_FALSE(controller->moving(0));
  EXPECT_EQ(controller->position(0), 1020);  // + (1000 + 100) / 2 * 0.2 s
  EXPECT_EQ(controller->serialPoll(), 0x40);
}

TEST_F(ControllerTest, StopWithoutRampIsImmediate) {
  send("X1L100R0F1000P9999999DG");
  advanceMs(250);
  send("E");
  EXPECT_FALSE(controller->moving(0));
  EXPECT_EQ(controller->position(0), -250);
  EXPECT_EQ(controller->serialPoll(), 0x40);
}

TEST_F(ControllerTest, StopDuringTheLastRampKeepsItsCourse) {
  send("X1L100R200F1000P1000UG");
  advanceMs(1100);
  send("E");
  advanceMs(79);
  EXPECT_TRUE(controller->moving(0));
  advanceMs(2);
  EXPECT_EQ(controller->position(0), 1000);
}

TEST_F(ControllerTest, StopEndsEveryMovingAxis) {
  send("X1L100R0F1000P9999999UG");
  send("Z1L100R0F1000P9999999DG");
  advanceMs(100);
  send("E");
  EXPECT_FALSE(controller->moving(0));
  EXPECT_FALSE(controller->moving(2));
  EXPECT_EQ(controller->position(0), 100);
  EXPECT_EQ(controller->position(2), -100);
  EXPECT_EQ(controller->serialPoll(), 0x40);
  EXPECT_EQ(controller->serialPoll(), 0);
}

TEST_F(ControllerTest, StopWithNothingMovingAsksForNoService) {
  send("E");
  EXPECT_FALSE(controller->requestingService());
}

TEST_F(ControllerTest, PositionSetCommandsSetTheCounter) {
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case cases[] = {
      {"X1S500", "500\r\n"},         {"X1SL-500", "-500\r\n"},         {"X1S0", "0\r\n"},
      {"X1S9999999", "9999999\r\n"}, {"X1SL-9999999", "-9999999\r\n"}, {"X1SL-1", "-1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    send(c.line);
    EXPECT_EQ(ask("?X1"), c.reply);
    EXPECT_EQ(ask("?Y1"), "0\r\n");  // other axes keep theirs
  }
  // The counter counts on from the new value; the stage has not moved.
  send("X1S-50");
  send("X1L100R0F1000P20UG");
  advanceMs(21);
  EXPECT_EQ(ask("?X1"), "-30\r\n");
  EXPECT_EQ(controller->stagePosition(0), 120);
}

TEST(ControllerStatus, ReplyShowsFittedAxesAndConnectedStages) {
  timing::ManualClock clock;
  VirtualControllerConfig config;
  config.axisFitted = {true, true, false, true};
  config.stageConnected = {true, false, true, true};
  config.geometry.start = 5;  // on the origin sensor
  VirtualController controller(clock, config);
  struct Case {
    const char* query;
    std::string reply;
  };
  const Case cases[] = {
      {"%X1", std::string("\x40\x80\x00\x00", 4)},
      {"%Y1", std::string("\x18\x80\x00\x00", 4)},  // no stage: both limits
      {"%Z1", std::string(4, '\0')},                // not fitted
      {"%W1", std::string("\x40\x80\x00\x00", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    controller.receive(std::string(c.query) + "\r\n");
    EXPECT_EQ(controller.output(), c.reply);
    controller.output().clear();  // read
  }
}

TEST(ControllerStatus, AxisWithoutStageEndsEveryMoveAtOnce) {
  timing::ManualClock clock;
  VirtualControllerConfig config;
  config.stageConnected[1] = false;
  VirtualController controller(clock, config);
  for (const char* line : {"Y1L100R0F1000P100UG", "Y1O"}) {
    SCOPED_TRACE(line);
    controller.receive(std::string(line) + "\r\n");
    EXPECT_FALSE(controller.moving(1));
    EXPECT_EQ(controller.position(1), 0);
    EXPECT_EQ(controller.serialPoll(), 0x40);
  }
}

TEST(ControllerStatus, UnfittedAxisTakesNoCommand) {
  timing::ManualClock clock;
  VirtualControllerConfig config;
  config.axisFitted[3] = false;
  VirtualController controller(clock, config);
  controller.receive("W1L100R0F1000P100UG\r\nW1S5\r\nW1O\r\n?W1\r\n");
  EXPECT_FALSE(controller.moving(3));
  EXPECT_FALSE(controller.requestingService());
  EXPECT_EQ(controller.output(), "0\r\n");
}

}  // namespace
}  // namespace sim
