#include "service/motor_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace service {
namespace {

// Units where the dial runs against the counter and the user's zero is off
// the counter's: readings that agree by accident with 1, +1 and 0 do not here.
const MotorUnits kTurned{10.0, -1, 5.0};

TEST(MotorUnits, PositionIsSignTimesDialPlusOffset) {
  struct Case {
    std::int32_t pulses;
    double dial;
    double user;
  };
  const Case cases[] = {{30, 3.0, 2.0}, {0, 0.0, 5.0}, {-25, -2.5, 7.5}, {100, 10.0, -5.0}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(kTurned.dial(c.pulses), c.dial) << c.pulses;
    EXPECT_DOUBLE_EQ(kTurned.user(c.pulses), c.user) << c.pulses;
    EXPECT_EQ(kTurned.pulsesAt(c.user), c.pulses) << c.pulses;
  }
  // A distance goes the dial's way: +1 unit of Position is -10 pulses.
  EXPECT_EQ(kTurned.pulsesFor(1.0), -10);
  EXPECT_EQ(kTurned.pulsesFor(0.04), 0);  // less than half a pulse
  EXPECT_FALSE(kTurned.pulsesFor(1e300));
  EXPECT_FALSE(kTurned.pulsesAt(std::nan("")));
}

TEST(MotorUnits, NoReadingIsMinusZero) {
  const MotorUnits minus{2.0, -1, 0.0};
  EXPECT_FALSE(std::signbit(minus.user(0)));
  EXPECT_FALSE(std::signbit(MotorUnits{-2.0, 1, 0.0}.dial(0)));
  EXPECT_FALSE(std::signbit(MotorUnits{1.0, 1, -0.0}.user(0)));
}

TEST(MotorUnits, UserLimitsBecomeCounterLimitsRoundedInwards) {
  struct Case {
    MotorUnits units;
    std::optional<double> lowest, highest;
    std::optional<std::int32_t> lower, upper;
  };
  const Case cases[] = {
      // Turned round: Position 0 to 4 is the counter's 50 down to 10.
      {kTurned, 0.0, 4.0, 10, 50},
      {kTurned, std::nullopt, 4.0, 10, std::nullopt},
      {kTurned, 0.0, std::nullopt, std::nullopt, 50},
      // A part of a pulse inwards; 10.1 units of 10 pulses are 101 pulses.
      {{3.0, 1, 0.0}, 0.5, 10.1, 2, 30},
      {{10.0, 1, 0.0}, -10.1, 10.1, -101, 101},
      // Beyond the counter: no nearer limit than the counter's own end.
      {{1e9, 1, 0.0}, -1e9, 1e9, std::numeric_limits<std::int32_t>::min(),
       std::numeric_limits<std::int32_t>::max()},
  };
  for (const Case& c : cases) {
    const SoftLimits found = c.units.limits(c.lowest, c.highest);
    EXPECT_EQ(found.lower, c.lower);
    EXPECT_EQ(found.upper, c.upper);
  }
  EXPECT_TRUE(kTurned.reversed());
  EXPECT_TRUE((MotorUnits{-1.0, 1, 0.0}.reversed()));
  EXPECT_FALSE((MotorUnits{-1.0, -1, 0.0}.reversed()));
}

TEST(MotorUnits, SpeedsGoByMagnitude) {
  const MotorUnits units{-4.0, -1, 3.0};
  EXPECT_EQ(units.pulseRate(250.0), 1000);
  EXPECT_DOUBLE_EQ(units.unitRate(1000), 250.0);
  EXPECT_FALSE(units.pulseRate(1e12));
}

// The controller has one ramp for both ways: the longer time wins.
TEST(MotorUnits, OneRampForAccelerationAndDeceleration) {
  EXPECT_EQ(RampMs(0.2, 0.5), 500);
  EXPECT_EQ(RampMs(0.3, 0.1), 300);
  EXPECT_EQ(RampMs(0.0, 0.0), 0);
  EXPECT_EQ(RampMs(0.0004, 0.0), 0);
  EXPECT_FALSE(RampMs(-0.1, 0.2));
  EXPECT_FALSE(RampMs(0.1, std::nan("")));
  EXPECT_FALSE(RampMs(1e300, 0.0));
}

TEST(MotorUnits, StepPerUnitWithinItsRange) {
  for (double fine : {1e-6, -1e-6, 1.0, -2.5, 1e9, -1e9}) {
    EXPECT_EQ(StepPerUnitFault(fine), "") << fine;
  }
  EXPECT_EQ(StepPerUnitFault(1e-300), "Step_per_unit 1e-300 is outside ±1e-06 to ±1e+09");
  for (double bad : {0.0, 9.99e-7, 1.0001e9, -2e9, std::nan(""), HUGE_VAL}) {
    EXPECT_NE(StepPerUnitFault(bad), "") << bad;
  }
}

TEST(MotorUnits, ReadableNumbers) {
  EXPECT_EQ(Readable(-2e300), "-2e+300");
  EXPECT_EQ(Readable(-0.0), "0");
  EXPECT_EQ(Readable(123456789.0), "1.23457e+08");
  EXPECT_EQ(Readable(0.1), "0.1");
  EXPECT_EQ(Readable(-12.5), "-12.5");
}

}  // namespace
}  // namespace service
