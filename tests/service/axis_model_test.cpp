#include "service/axis_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include "service_fixture.h"

namespace service {
namespace {

// Axis 1 of the service in units where the dial runs against the counter
// and the user's zero is off the counter's (10 steps a unit, sign -1, offset
// 5): conversions that agree by accident with 1, +1 and 0 do not here. The
// counter starts at 0, Position 5.
class AxisModelTest : public ServiceFixture {
 protected:
  void SetUp() override {
    timing.jogKeepAlive = milliseconds(60000);
    makeService();
    model = std::make_unique<AxisModel>(*service, 1, 10.0);
    ASSERT_TRUE(model->setSign(-1));
    ASSERT_TRUE(model->setOffset(5.0));
  }
  // Runs until axis 1 has ended its move (an origin return takes long).
  bool ends() {
    return runUntil([&] { return service->latest(1).motion == Motion::kNone; },
                    milliseconds(120000), milliseconds(10));
  }
  std::unique_ptr<AxisModel> model;
};

TEST_F(AxisModelTest, MovesGoInUserUnits) {
  struct Case {
    const char* name;
    std::function<Result(AxisModel&, double*)> move;
    const char* line;  // nullptr: nothing goes out
    double target;     // the user position aimed at, and reached
  };
  const Case cases[] = {
      // Position 2 is the counter's (2 - 5) * -1 * 10 = 30.
      {"to 2", [](AxisModel& m, double* t) { return m.moveTo(2.0, t); }, "X1L100R200F1000P30UG",
       2.0},
      // Up 1.5 units from 2 is 15 pulses down.
      {"by 1.5", [](AxisModel& m, double* t) { return m.moveBy(1.5, t); }, "X1L100R200F1000P15DG",
       3.5},
      {"to 3.5 again", [](AxisModel& m, double* t) { return m.moveTo(3.5, t); }, nullptr, 3.5},
      {"by 0.04, below half a pulse", [](AxisModel& m, double* t) { return m.moveBy(0.04, t); },
       nullptr, 3.5},
      {"to -1", [](AxisModel& m, double* t) { return m.moveTo(-1.0, t); }, "X1L100R200F1000P45UG",
       -1.0},
  };
  for (const Case& c : cases) {
    double target = NAN;
    const Result taken = c.move(*model, &target);
    ASSERT_TRUE(taken) << c.name << ": " << taken.reason;
    ASSERT_TRUE(ends()) << c.name;
    EXPECT_EQ(takeCommandLines(), c.line ? Lines{c.line} : Lines{}) << c.name;
    EXPECT_DOUBLE_EQ(target, c.target) << c.name;
    const AxisReading now = model->read();
    EXPECT_DOUBLE_EQ(now.position, c.target) << c.name;
    EXPECT_DOUBLE_EQ(now.dial, (c.target - 5.0) * -1) << c.name;
  }
}

TEST_F(AxisModelTest, ReadingsFollowTheUnits) {
  AxisSnapshot snapshot;
  snapshot.position = -25;
  struct Case {
    std::function<Result(AxisModel&)> change;
    double position, dial;
  };
  const Case cases[] = {
      {[](AxisModel&) { return Result{}; }, 7.5, -2.5},
      {[](AxisModel& m) { return m.setSign(1); }, 2.5, -2.5},
      {[](AxisModel& m) { return m.setOffset(0); }, -2.5, -2.5},
      {[](AxisModel& m) { return m.setStepPerUnit(-5); }, 5.0, 5.0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.change(*model));
    const AxisReading reading = model->reading(snapshot);
    EXPECT_EQ(reading.snapshot.position, -25);
    EXPECT_DOUBLE_EQ(reading.position, c.position);
    EXPECT_DOUBLE_EQ(reading.dial, c.dial);
  }
}

// Every refusal says what was wrong in the user's words and numbers, sends
// nothing, and changes none of the settings.
TEST_F(AxisModelTest, RefusalsSayItInUserUnits) {
  struct Case {
    std::function<Result(AxisModel&)> call;
    Refusal refusal;
    std::string reason;
  };
  const Case cases[] = {
      {[](AxisModel& m) { return m.moveTo(1e300); }, Refusal::kAmountOutOfRange,
       "position 1e+300 is beyond the controller's range"},
      {[](AxisModel& m) { return m.moveTo(NAN); }, Refusal::kAmountOutOfRange,
       "position nan is beyond the controller's range"},
      {[](AxisModel& m) { return m.moveBy(-1e300); }, Refusal::kAmountOutOfRange,
       "a move of -1e+300 units is beyond the controller's range"},
      {[](AxisModel& m) { return m.definePosition(1e300); }, Refusal::kCounterOutOfRange,
       "position 1e+300 is beyond the counter's range"},
      {[](AxisModel& m) { return m.setOffset(INFINITY); }, Refusal::kNotFinite,
       "Offset inf is not a finite number"},
      {[](AxisModel& m) { return m.setSign(0); }, Refusal::kBadSign, "Sign 0 is not 1 or -1"},
      {[](AxisModel& m) { return m.setStepPerUnit(NAN); }, Refusal::kNotFinite,
       "Step_per_unit nan is not a finite number"},
      {[](AxisModel& m) { return m.setStepPerUnit(0); }, Refusal::kBadStepPerUnit,
       "Step_per_unit 0 is outside ±1e-06 to ±1e+09"},
      // Base_rate 10 units/s (100 pulses/s at 10 steps a unit) would be
      // 1e7 pulses/s at 1e6 steps a unit; the initial speed is checked first.
      {[](AxisModel& m) { return m.setStepPerUnit(1e6); }, Refusal::kInitialSpeed,
       "Step_per_unit 1e+06 would take Velocity and Base_rate to pulse rates the controller "
       "does not take: initial speed 10000000 is outside 0 to 9999"},
      {[](AxisModel& m) { return m.setVelocity(-INFINITY); }, Refusal::kNotFinite,
       "Velocity -inf is not a finite number"},
      {[](AxisModel& m) { return m.setVelocity(30000); }, Refusal::kDrivingSpeed,
       "Velocity 30000 units/s is 300000 pulses/s: driving speed 300000 is outside 1 to 240000"},
      {[](AxisModel& m) { return m.setBaseRate(1e300); }, Refusal::kInitialSpeed,
       "Base_rate 1e+300 units/s is beyond any pulses/s: initial speed -1 is outside 0 to 9999"},
      {[](AxisModel& m) { return m.setAcceleration(NAN); }, Refusal::kNotFinite,
       "Acceleration nan is not a finite number"},
      {[](AxisModel& m) { return m.setAcceleration(-1); }, Refusal::kRate,
       "Acceleration -1 s and Deceleration 0.2 s ramp over the longer, which is no time"},
      {[](AxisModel& m) { return m.setDeceleration(12); }, Refusal::kRate,
       "Acceleration 0.2 s and Deceleration 12 s ramp over the longer, 12000 ms: acceleration "
       "rate 12000 is outside 0 to 9999"},
      {[](AxisModel& m) { return m.setVelocityPulses(0); }, Refusal::kDrivingSpeed,
       "driving speed 0 is outside 1 to 240000"},
      {[](AxisModel& m) { return m.setRampMs(10000); }, Refusal::kRate,
       "acceleration rate 10000 is outside 0 to 9999"},
      {[](AxisModel& m) { return m.setOriginType(4); }, Refusal::kOriginType,
       "origin type 4 is outside 0 to 3"},
      // The counter's limits 0 and 50 are Position 5 and 0.
      {[](AxisModel& m) {
         return m.setUserLimits({0.0, 5.0}).accepted() ? m.moveTo(-0.5) : Result{};
       },
       Refusal::kBeyondLimit, "the target -0.5 is beyond the lower limit 0"},
      {[](AxisModel& m) {
         return m.setUserLimits({0.0, 5.0}).accepted() ? m.moveBy(0.1) : Result{};
       },
       Refusal::kBeyondLimit, "the target 5.1 is beyond the upper limit 5"},
      {[](AxisModel& m) {
         return m.setUserLimits({0.0, 5.0}).accepted() ? m.jog(Direction::kPlus) : Result{};
       },
       Refusal::kBeyondLimit, "the position 5 is not within the upper limit 5: no jog further out"},
      // Between two pulses: rounded inwards, the limits cross.
      {[](AxisModel& m) {
         return m.setUserLimits({2.01, 2.09});
       },
       Refusal::kBeyondLimit, "the lower limit 30 is above the upper limit 29"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(model->setUserLimits({}));
    const Result refused = c.call(*model);
    EXPECT_EQ(refused.refusal, c.refusal) << c.reason;
    EXPECT_EQ(refused.reason, c.reason);
    run(milliseconds(5));
    EXPECT_TRUE(takeCommandLines().empty()) << c.reason;
    const MotorUnits units = model->units();
    EXPECT_EQ(units.stepPerUnit, 10.0) << c.reason;
    EXPECT_EQ(units.sign, -1) << c.reason;
    EXPECT_EQ(units.offset, 5.0) << c.reason;
    EXPECT_DOUBLE_EQ(model->velocity(), 100.0) << c.reason;
    EXPECT_DOUBLE_EQ(model->baseRate(), 10.0) << c.reason;
    EXPECT_EQ(model->acceleration(), 0.2) << c.reason;
    EXPECT_EQ(model->deceleration(), 0.2) << c.reason;
    EXPECT_EQ(model->originType(), 0) << c.reason;
  }
}

// Speeds are kept in user units per second: a new Step_per_unit changes
// their pulse rates, not them.
TEST_F(AxisModelTest, SpeedsStayInUserUnitsAcrossStepPerUnit) {
  ASSERT_TRUE(model->setVelocity(25.0));
  ASSERT_TRUE(model->setBaseRate(2.5));
  EXPECT_EQ(model->speeds().speed, 250);
  EXPECT_EQ(model->speeds().lSpeed, 25);
  ASSERT_TRUE(model->setStepPerUnit(-40.0));
  EXPECT_EQ(model->speeds().speed, 1000);
  EXPECT_EQ(model->speeds().lSpeed, 100);
  EXPECT_DOUBLE_EQ(model->velocity(), 25.0);
  EXPECT_DOUBLE_EQ(model->baseRate(), 2.5);
  ASSERT_TRUE(model->moveBy(1.0));
  run(milliseconds(0));
  // -40 steps a unit and sign -1: up 1 unit is 40 pulses up.
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P40UG"}));
}

TEST_F(AxisModelTest, OneRampForBothTimes) {
  struct Case {
    std::function<Result(AxisModel&)> set;
    std::int32_t rate;
    double acceleration, deceleration;
    bool accepted = true;
  };
  const Case cases[] = {
      {[](AxisModel& m) { return m.setAcceleration(0.3); }, 300, 0.3, 0.2},
      {[](AxisModel& m) { return m.setDeceleration(0.5); }, 500, 0.3, 0.5},
      {[](AxisModel& m) { return m.setDeceleration(0.0); }, 300, 0.3, 0.0},
      {[](AxisModel& m) { return m.setRampMs(120); }, 120, 0.12, 0.12},
      {[](AxisModel& m) { return m.setVelocityPulses(2000); }, 120, 0.12, 0.12},
      {[](AxisModel& m) { return m.setDeceleration(0.07); }, 120, 0.12, 0.07},
      // Refused: the times stay as they were.
      {[](AxisModel& m) { return m.setRampMs(-1); }, 120, 0.12, 0.07, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.set(*model).accepted(), c.accepted) << c.rate;
    EXPECT_EQ(model->speeds().rate, c.rate);
    EXPECT_DOUBLE_EQ(model->acceleration(), c.acceleration);
    EXPECT_DOUBLE_EQ(model->deceleration(), c.deceleration);
  }
}

// The user limits are converted again before each move, so that they stay
// where the user put them when the units change; a limit source is asked at
// each move.
TEST_F(AxisModelTest, LimitsFollowTheUnits) {
  ASSERT_TRUE(model->setUserLimits({std::nullopt, 6.0}));
  EXPECT_EQ(service->softLimits(1).lower, -10);  // Position 6 is the counter's -10
  EXPECT_FALSE(service->softLimits(1).upper);
  ASSERT_TRUE(model->setOffset(0.0));
  EXPECT_EQ(model->moveBy(6.5).reason, "the target 6.5 is beyond the upper limit 6");
  EXPECT_EQ(service->softLimits(1).lower, -60);

  int asked = 0;
  model->setLimitSource([&asked] {
    ++asked;
    return UserLimits{-1.0, std::nullopt};
  });
  EXPECT_EQ(model->moveTo(-1.5).reason, "the target -1.5 is beyond the lower limit -1");
  // Toward the limit a jog runs as a step that ends at it.
  ASSERT_TRUE(model->jog(Direction::kMinus));
  EXPECT_EQ(asked, 2);
  ASSERT_TRUE(ends());
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P10UG"}));
  EXPECT_DOUBLE_EQ(model->read().position, -1.0);
}

// Jogs run toward a greater Position whichever way the counter goes.
TEST_F(AxisModelTest, JogsGoThePositionsWay) {
  struct Case {
    double stepPerUnit;
    int sign;
    Direction direction;
    const char* line;
  };
  const Case cases[] = {
      {10.0, -1, Direction::kPlus, "X1L100R200F1000P9999999DG"},
      {10.0, -1, Direction::kMinus, "X1L100R200F1000P9999999UG"},
      {-10.0, -1, Direction::kPlus, "X1L100R200F1000P9999999UG"},
      {-10.0, 1, Direction::kMinus, "X1L100R200F1000P9999999UG"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(model->setStepPerUnit(c.stepPerUnit));
    ASSERT_TRUE(model->setSign(c.sign));
    ASSERT_TRUE(model->jog(c.direction)) << c.line;
    run(milliseconds(0));
    EXPECT_EQ(takeCommandLines(), Lines{c.line});
    ASSERT_TRUE(model->stop());
    ASSERT_TRUE(ends());
    takeCommandLines();
  }
}

TEST_F(AxisModelTest, HomeAndDefinePosition) {
  ASSERT_TRUE(model->setOriginType(2));
  ASSERT_TRUE(model->home());
  ASSERT_TRUE(ends());
  EXPECT_EQ(takeCommandLines(), (Lines{"MX1/12", "X1L100R200F1000", "X1O"}));
  // Position 0 is the counter's 50.
  ASSERT_TRUE(model->definePosition(0.0));
  run(milliseconds(5));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1S50"}));
  EXPECT_DOUBLE_EQ(model->read().position, 0.0);
}

// Several threads change the units while others read: a reading always
// comes from one set of units, never half of a change.
TEST_F(AxisModelTest, ReadingsNeverMixTwoUnits) {
  AxisSnapshot snapshot;
  snapshot.position = 40;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; i < 2000; ++i) {
      const bool odd = i % 2 != 0;
      model->setStepPerUnit(odd ? 10.0 : 20.0);
      model->setOffset(odd ? 5.0 : -3.0);
    }
    done = true;
  });
  int mixed = 0;
  while (!done) {
    const AxisReading r = model->reading(snapshot);
    const MotorUnits units = model->units();
    // The position is the dial's under the same sign and some offset of the two.
    const double offset = r.position + r.dial;  // sign -1
    if (offset != 5.0 && offset != -3.0) ++mixed;
    if (units.sign != -1) ++mixed;
  }
  changer.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace service
