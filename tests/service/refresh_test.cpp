#include <gtest/gtest.h>

#include "controller/status_texts.h"
#include "service_fixture.h"

namespace service {
namespace {

namespace text = controller::status_text;


class RefreshTest : public ServiceFixture {
 protected:
  void SetUp() override { makeService(); }
};

using StartUpTest = ServiceFixture;

TEST_F(StartUpTest, StartUpReadsEveryAxis) {
  stage = std::make_shared<sim::VirtualController>(clock);
  stage->recordReceivedLines();
  bus.attachDevice(0, kAddress, stage);
  StageService started(monitor, 0, kAddress, clock);
  EXPECT_EQ(started.latest(1).sequence, 0u);
  EXPECT_EQ(started.startStep(1, kSpeeds, 1).refusal, Refusal::kNotRunning);
  started.runFor(milliseconds(0));

  EXPECT_EQ(takeLines(), (Lines{"%X1", "?X1", "%Y1", "?Y1", "%Z1", "?Z1", "%W1", "?W1"}));
  for (int axis = 1; axis <= 4; ++axis) {
    const AxisSnapshot s = started.latest(axis);
    EXPECT_EQ(s.axis, axis);
    EXPECT_EQ(s.status, text::kStoppage);
    EXPECT_EQ(s.axisStatus, controller::AxisStatus::kStoppage);
    EXPECT_TRUE(s.connected && s.selectable && s.stageConnected && s.refreshed);
    EXPECT_FALSE(s.busError || s.moving);
    EXPECT_EQ(s.sequence, 1u);
  }
}

// A jog left by a program that died (here a service that no longer runs) is
// found by the next service at its start: stopped, or left to run where the
// timing says so; marked either way until the new service moves the axis.
class MotionFoundAtStartTest : public ServiceFixture,
                               public ::testing::WithParamInterface<bool> {};

TEST_P(MotionFoundAtStartTest, IsStoppedUnlessLeftByChoice) {
  const bool stopIt = GetParam();
  makeService();
  ASSERT_TRUE(service->jog(3, kSpeeds, Direction::kPlus));
  run(milliseconds(100));
  ASSERT_EQ(service->latest(3).status, text::kInOperation);
  takeLines();

  ServiceTiming next = timing;
  next.stopMotionFoundAtStart = stopIt;
  StageService found(monitor, 0, kAddress, clock, next);
  found.runFor(milliseconds(0));
  EXPECT_EQ(Count(takeLines(), "E"), stopIt ? 1 : 0);
  for (int axis = 1; axis <= 4; ++axis) {
    EXPECT_EQ(found.latest(axis).foundMovingAtStart, axis == 3) << axis;
  }
  found.runFor(milliseconds(1000));
  EXPECT_EQ(found.latest(3).status == text::kInOperation, !stopIt);
  EXPECT_EQ(found.latest(3).moving, !stopIt);

  // The new service's own move clears the mark.
  found.stop();
  found.runFor(milliseconds(1000));
  ASSERT_TRUE(found.jog(3, kSpeeds, Direction::kPlus));
  found.runFor(milliseconds(100));
  EXPECT_FALSE(found.latest(3).foundMovingAtStart);
  found.stop();
  found.runFor(milliseconds(1000));

  // A reconnection is no start: what moves then is neither stopped nor
  // marked. The first service, run again, lets its own jog go first.
  run(milliseconds(1000));
  ASSERT_TRUE(service->jog(1, kSpeeds, Direction::kPlus));
  run(milliseconds(100));
  takeLines();
  ASSERT_TRUE(found.reconnect());
  found.runFor(milliseconds(100));
  EXPECT_EQ(Count(takeLines(), "E"), 0);
  EXPECT_TRUE(found.latest(1).moving);
  EXPECT_FALSE(found.latest(1).foundMovingAtStart);
}

INSTANTIATE_TEST_SUITE_P(StopOrLeave, MotionFoundAtStartTest, ::testing::Bool());

// About once a second at rest: a hand at the controller may move the stage.
TEST_F(RefreshTest, AtRestEveryAxisIsReadAboutOnceASecond) {
  clearPublished();
  run(milliseconds(10000));
  const Lines lines = takeLines();
  for (const char* query : {"%X1", "?X1", "%Y1", "?Y1", "%Z1", "?Z1", "%W1", "?W1"}) {
    EXPECT_EQ(Count(lines, query), 10) << query;
  }
  EXPECT_EQ(publishedFor(3).size(), 10u);
}

// While an axis moves it is read at the moving rate (50 ms: 20 a second),
// the other axes stay at the resting rate.
TEST_F(RefreshTest, AMovingAxisIsReadTwentyTimesASecond) {
  ASSERT_TRUE(service->startStep(2, kSpeeds, 9999999));
  run(milliseconds(0));
  takeLines();
  clearPublished();

  run(milliseconds(1000));

  const Lines lines = takeLines();
  EXPECT_EQ(Count(lines, "%Y1"), 20);
  EXPECT_EQ(Count(lines, "?Y1"), 20);
  EXPECT_EQ(Count(lines, "%X1"), 1);
  const std::vector<AxisSnapshot> moving = publishedFor(2);
  EXPECT_EQ(moving.size(), 20u);
  for (std::size_t i = 1; i < moving.size(); ++i) {
    EXPECT_EQ(moving[i].sequence, moving[i - 1].sequence + 1);
    EXPECT_GT(moving[i].position, moving[i - 1].position);
    EXPECT_TRUE(moving[i].moving);
    EXPECT_EQ(moving[i].status, text::kInOperation);
  }
  EXPECT_EQ(service->latest(2).position, stage->position(1));
}

// A hand at the controller's front panel: the service sees the axis move at
// its next resting refresh and then follows it at the moving rate.
TEST_F(RefreshTest, AMoveNotMadeByTheServiceIsFollowed) {
  stage->receive("Z1L100R200F1000P5000UG\r\n");
  run(milliseconds(1000));
  EXPECT_TRUE(service->latest(3).moving);
  EXPECT_EQ(service->latest(3).motion, Motion::kNone);
  takeLines();
  run(milliseconds(500));
  EXPECT_EQ(Count(takeLines(), "%Z1"), 10);
  EXPECT_EQ(service->startStep(3, kSpeeds, 1).refusal, Refusal::kAxisMoving);
}

TEST_F(RefreshTest, LimitFlagsFollowTheStatusText) {
  // The CW limit sensor of the default stage lies 17000 pulses ahead.
  ASSERT_TRUE(service->startStep(1, {100, 0, 240000}, 9999999));
  ASSERT_TRUE(runUntil([&] { return service->latest(1).status == text::kCwLimitDetection; },
                       milliseconds(20000), milliseconds(10)));
  AxisSnapshot s = service->latest(1);
  EXPECT_TRUE(s.cwLimit);
  EXPECT_FALSE(s.ccwLimit || s.homeLimit);
  // The limit ended the move, and with it the wait.
  EXPECT_EQ(s.motion, Motion::kNone);
  EXPECT_FALSE(s.moving);

  ASSERT_TRUE(service->startStep(1, {100, 0, 240000}, -9999999));
  ASSERT_TRUE(runUntil([&] { return service->latest(1).status == text::kCcwLimitDetection; },
                       milliseconds(60000), milliseconds(10)));
  s = service->latest(1);
  EXPECT_TRUE(s.ccwLimit);
  EXPECT_FALSE(s.cwLimit || s.homeLimit);
}

}  // namespace
}  // namespace service
