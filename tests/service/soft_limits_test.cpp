#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "controller/status_texts.h"
#include "service/operation_checks.h"
#include "service_fixture.h"

namespace service {
namespace {

namespace text = controller::status_text;


// Soft limits on a controller whose counters do not start at 0: a limit is
// checked against where the step ends (to, not by), in counter pulses.
class SoftLimitsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    timing.jogKeepAlive = milliseconds(60000);  // a jog here ends only at its limit
    makeService();
  }
  // Sets the counter of `axis` to `value` and the limits, lines forgotten.
  void placeAt(int axis, std::int32_t value, SoftLimits limits) {
    ASSERT_TRUE(service->setCounter(axis, value));
    run(milliseconds(0));
    ASSERT_EQ(service->latest(axis).position, value);
    ASSERT_TRUE(service->setSoftLimits(axis, limits));
    takeCommandLines();
  }
  bool ends(int axis, milliseconds limit) {
    return runUntil([&] { return service->latest(axis).motion == Motion::kNone; }, limit);
  }
};

TEST_F(SoftLimitsTest, AStepIsCheckedWhereItEnds) {
  struct Case {
    std::int32_t pulses;
    const char* refusal;  // nullptr: accepted
  };
  // At 40, limits -100 and 100.
  const Case cases[] = {
      {60, nullptr},  // ends on the upper limit
      {61, "the target 101 is beyond the upper limit 100"},
      {-140, nullptr},
      {-141, "the target -101 is beyond the lower limit -100"},
      {9999999, "the target 10000039 is beyond the upper limit 100"},
  };
  placeAt(1, 40, {-100, 100});
  for (const Case& c : cases) {
    const Result checked = service->checkStep(1, kSpeeds, c.pulses);
    const Result started = service->startStep(1, kSpeeds, c.pulses);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked) << c.pulses << ": " << checked.reason;
      ASSERT_TRUE(started) << c.pulses << ": " << started.reason;
      ASSERT_TRUE(ends(1, milliseconds(5000))) << c.pulses;
      EXPECT_EQ(service->latest(1).position, 40 + c.pulses);
      placeAt(1, 40, {-100, 100});
      continue;
    }
    for (const Result& r : {checked, started}) {
      EXPECT_EQ(r.refusal, Refusal::kBeyondLimit) << c.pulses;
      EXPECT_EQ(r.reason, c.refusal);
      ASSERT_TRUE(r.breach.has_value());
      EXPECT_FALSE(r.breach->jog);
    }
    run(milliseconds(5));
    EXPECT_TRUE(takeCommandLines().empty()) << c.pulses;
  }
}

// A counter setting not yet read back leaves the last reading behind: a
// step or a jog asked meanwhile is refused, not checked (and sent) from the
// old position; once it is read, the new position decides.
TEST_F(SoftLimitsTest, AMoveWaitsForACounterSettingToBeReadBack) {
  placeAt(1, 0, {-100, 100});
  ASSERT_TRUE(service->setCounter(1, 90));
  const Result asked[] = {service->checkStep(1, kSpeeds, 50),
                          service->startStep(1, kSpeeds, 50),
                          service->jog(1, kSpeeds, Direction::kPlus)};
  for (const Result& r : asked) {
    EXPECT_EQ(r.refusal, Refusal::kAxisMoving) << r.reason;
    EXPECT_EQ(r.reason, "axis 1: its position counter is being set");
  }
  run(milliseconds(5));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1S90"}));
  EXPECT_EQ(service->startStep(1, kSpeeds, 50).reason,
            "the target 140 is beyond the upper limit 100");
}

// From beyond a limit a step back towards the travel within is taken; one
// further out is not.
TEST_F(SoftLimitsTest, FromBeyondALimitOnlyTheWayBackIsOpen) {
  placeAt(1, 150, {std::nullopt, 100});
  EXPECT_EQ(service->startStep(1, kSpeeds, 1).reason,
            "the target 151 is beyond the upper limit 100");
  ASSERT_TRUE(service->startStep(1, kSpeeds, -20));
  run(milliseconds(0));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P20DG"}));
}

// A jog toward a limit goes out as a step to the limit: the controller
// stops there itself and requests service, which ends the jog without a
// stop command. Another jog that way is then refused, saying why.
TEST_F(SoftLimitsTest, AJogTowardALimitEndsAtIt) {
  placeAt(2, -30, {-100, 70});
  ASSERT_TRUE(service->checkJog(2, kSpeeds, Direction::kPlus));
  ASSERT_TRUE(service->jog(2, kSpeeds, Direction::kPlus));
  run(milliseconds(0));
  EXPECT_EQ(takeCommandLines(), (Lines{"Y1L100R200F1000P100UG"}));
  EXPECT_EQ(service->latest(2).motion, Motion::kJog);
  // Renewed while it runs, as a held button renews it.
  run(milliseconds(50));
  EXPECT_TRUE(service->jog(2, kSpeeds, Direction::kPlus));

  ASSERT_TRUE(ends(2, milliseconds(5000)));
  EXPECT_EQ(stage->position(1), 70);
  EXPECT_EQ(service->latest(2).position, 70);
  EXPECT_EQ(service->latest(2).status, text::kStoppage);
  EXPECT_TRUE(takeCommandLines().empty());  // no "E"

  for (const Result& r : {service->checkJog(2, kSpeeds, Direction::kPlus),
                          service->jog(2, kSpeeds, Direction::kPlus)}) {
    EXPECT_EQ(r.refusal, Refusal::kBeyondLimit);
    EXPECT_EQ(r.reason, "the position 70 is not within the upper limit 70: no jog further out");
    ASSERT_TRUE(r.breach.has_value());
    EXPECT_TRUE(r.breach->jog);
  }
  // The other way the lower limit bounds it.
  ASSERT_TRUE(service->jog(2, kSpeeds, Direction::kMinus));
  run(milliseconds(0));
  EXPECT_EQ(takeCommandLines(), (Lines{"Y1L100R200F1000P170DG"}));
}

// A side without a limit, or one further than the longest step, jogs as
// ever: the continuous drive, ended by its keep-alive or a stop.
TEST_F(SoftLimitsTest, AJogWithNoLimitNearRunsContinuously) {
  placeAt(1, 0, {-9999999, std::nullopt});
  ASSERT_TRUE(service->jog(1, kSpeeds, Direction::kPlus));
  run(milliseconds(0));
  ASSERT_TRUE(service->stop());
  run(milliseconds(0));
  ASSERT_TRUE(runUntil([&] { return !service->latest(1).moving; }, milliseconds(3000)));
  ASSERT_TRUE(service->jog(1, kSpeeds, Direction::kMinus));
  run(milliseconds(0));
  const Lines lines = takeCommandLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "X1L100R200F1000P9999999UG");
  EXPECT_EQ(lines[2], "X1L100R200F1000P9999999DG");
}

TEST_F(SoftLimitsTest, OriginReturnsRunToTheirSensorRegardless) {
  placeAt(1, 500, {-10, 10});
  ASSERT_TRUE(service->startOrigin(1, kSpeeds, 0));
  ASSERT_TRUE(ends(1, milliseconds(120000)));
  EXPECT_EQ(service->latest(1).status, text::kOriginDetection);
  EXPECT_EQ(service->latest(1).position, 0);
}

// The controller's end-of-move request names no axis: when a jog on one
// axis ends at its limit while a step runs on another, the step's wait goes
// on until the step itself ends.
TEST_F(SoftLimitsTest, AJogEndingAtItsLimitDoesNotEndAnotherAxissStep) {
  placeAt(3, 0, {std::nullopt, 40});
  ASSERT_TRUE(service->startStep(1, kSpeeds, 3000));
  ASSERT_TRUE(service->jog(3, kSpeeds, Direction::kPlus));
  ASSERT_TRUE(ends(3, milliseconds(5000)));
  EXPECT_EQ(stage->position(2), 40);
  run(milliseconds(20));
  EXPECT_EQ(service->latest(1).motion, Motion::kStep);
  EXPECT_TRUE(stage->moving(0));
  EXPECT_TRUE(service->latest(1).moving);

  ASSERT_TRUE(ends(1, milliseconds(10000)));
  EXPECT_EQ(service->latest(1).position, 3000);
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P3000UG", "Z1L100R200F1000P40UG"}));
}

TEST_F(SoftLimitsTest, LimitsOutOfOrderAreRefused) {
  const Result r = service->setSoftLimits(1, {5, 4});
  EXPECT_EQ(r.refusal, Refusal::kBeyondLimit);
  EXPECT_EQ(r.reason, "the lower limit 5 is above the upper limit 4");
  EXPECT_FALSE(service->softLimits(1).lower.has_value());
  EXPECT_EQ(service->setSoftLimits(0, {}).refusal, Refusal::kAxisOutOfRange);
}

// The sentence in the caller's units, and with its sides swapped for units
// that count the other way.
TEST(LimitTextTest, SaysItInTheCallersUnits) {
  const auto half = [](std::int64_t v) { return std::to_string(v / 2); };
  EXPECT_EQ(LimitText({false, 202, 200, true}, half, false),
            "the target 101 is beyond the upper limit 100");
  EXPECT_EQ(LimitText({false, 202, 200, true}, half, true),
            "the target 101 is beyond the lower limit 100");
  EXPECT_EQ(LimitText({true, -20, -10, false}, half, false),
            "the position -10 is not within the lower limit -5: no jog further out");
}

}  // namespace
}  // namespace service
