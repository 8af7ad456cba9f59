#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "controller/status_texts.h"
#include "service_fixture.h"

namespace service {
namespace {

using Call = sim::SimulatedBus::Call;
namespace text = controller::status_text;


class MotionTest : public ServiceFixture {
 protected:
  void SetUp() override { makeService(); }
  bool axisMoves(int axis) const { return service->latest(axis).moving; }
};

// Work accepted before a stop never goes out ahead of it: the stop command
// is the first line, a queued move is dropped (it would start after the
// stop), and other queued work follows.
TEST_F(MotionTest, StopGoesOutAheadOfQueuedWork) {
  ASSERT_TRUE(service->startStep(1, kSpeeds, 500));
  ASSERT_TRUE(service->jog(2, kSpeeds, Direction::kMinus));
  ASSERT_TRUE(service->setCounter(3, 77));
  ASSERT_TRUE(service->stop());

  run(milliseconds(0));

  const Lines lines = takeCommandLines();
  EXPECT_EQ(lines, (Lines{"E", "Z1S77"}));
  EXPECT_FALSE(stage->moving(0));
  EXPECT_FALSE(stage->moving(1));
  EXPECT_EQ(service->latest(1).motion, Motion::kNone);
  EXPECT_EQ(service->latest(2).motion, Motion::kNone);
  EXPECT_EQ(service->latest(3).position, 77);
  // The axes were never started: new moves are taken at once.
  EXPECT_TRUE(service->startStep(1, kSpeeds, 5));
}

// STOP ends the wait of a step move as the panel's STOP does: no further SRQ
// test goes to the board, and the axis is followed until it stands.
TEST_F(MotionTest, StopEndsTheWaitOfAStepMove) {
  ASSERT_TRUE(service->startStep(1, kSpeeds, 9999999));
  run(milliseconds(300));
  EXPECT_EQ(service->latest(1).motion, Motion::kStep);
  const long testsBefore = bus.callCount(Call::kIbwait);
  EXPECT_GT(testsBefore, 250);  // about one per millisecond

  service->stop();
  run(milliseconds(0));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P9999999UG", "E"}));
  EXPECT_EQ(service->latest(1).motion, Motion::kNone);

  ASSERT_TRUE(runUntil([&] { return !axisMoves(1); }, milliseconds(2000)));
  EXPECT_EQ(service->latest(1).status, text::kStoppage);
  EXPECT_EQ(service->latest(1).position, stage->position(0));
  EXPECT_EQ(bus.callCount(Call::kIbwait), testsBefore);
}

// A move reads as moving from the moment it is accepted, before the service
// thread sends it and before any snapshot says so: a caller that starts a
// move and reads the axis at once never takes it for one at rest. A counter
// setting is no move.
TEST_F(MotionTest, AnAcceptedMoveMovesBeforeItGoesOut) {
  ASSERT_TRUE(service->startStep(1, kSpeeds, 10));
  ASSERT_TRUE(service->startOrigin(2, kSpeeds, 1));
  ASSERT_TRUE(service->jog(3, kSpeeds, Direction::kPlus));
  ASSERT_TRUE(service->setCounter(4, 5));
  const std::uint64_t sequence = service->latest(1).sequence;
  const std::pair<int, Motion> accepted[] = {
      {1, Motion::kStep}, {2, Motion::kOrigin}, {3, Motion::kJog}};
  for (const auto& [axis, motion] : accepted) {
    EXPECT_TRUE(axisMoves(axis)) << axis;
    EXPECT_EQ(service->latest(axis).motion, motion) << axis;
  }
  EXPECT_FALSE(axisMoves(4));
  EXPECT_EQ(service->latest(1).sequence, sequence);  // nothing published yet
  EXPECT_TRUE(takeCommandLines().empty());

  service->stop();
  run(milliseconds(0));
  EXPECT_EQ(takeCommandLines(), (Lines{"E", "W1S5"}));
  for (int axis = 1; axis <= 3; ++axis) EXPECT_FALSE(axisMoves(axis)) << axis;
}

TEST_F(MotionTest, StepMoveEndsByTheControllersRequest) {
  ASSERT_TRUE(service->startStep(1, kSpeeds, 100));
  run(milliseconds(0));
  takeCalls();
  EXPECT_TRUE(axisMoves(1));

  ASSERT_TRUE(runUntil([&] { return !stage->moving(0); }, milliseconds(2000)));
  // The next SRQ test finds the request; the poll answers bit 6.
  run(milliseconds(1));
  const Lines calls = takeCalls();
  const auto poll = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
    return call.find("ibrsp") != std::string::npos && call.find("spr=0x40") != std::string::npos;
  });
  ASSERT_NE(poll, calls.end());
  ASSERT_NE(poll, calls.begin());
  EXPECT_NE((poll - 1)->find("ibwait(0, 0x0000)"), std::string::npos);
  // Then the axis is read once, as the panel refreshes after its wait.
  const Lines after(poll + 1, calls.end());
  ASSERT_GE(after.size(), 2u);
  EXPECT_NE(after[0].find("%X1"), std::string::npos);

  const AxisSnapshot done = service->latest(1);
  EXPECT_EQ(done.motion, Motion::kNone);
  EXPECT_FALSE(done.moving);
  EXPECT_EQ(done.position, 100);
  EXPECT_EQ(done.status, text::kStoppage);
  // No more SRQ tests once nothing is waited for.
  const long tests = bus.callCount(Call::kIbwait);
  run(milliseconds(50));
  EXPECT_EQ(bus.callCount(Call::kIbwait), tests);
}

TEST_F(MotionTest, OriginReturnEndsByTheControllersRequest) {
  ASSERT_TRUE(service->startOrigin(2, kSpeeds, 0));
  run(milliseconds(50));
  EXPECT_EQ(service->latest(2).motion, Motion::kOrigin);

  ASSERT_TRUE(runUntil([&] { return service->latest(2).motion == Motion::kNone; },
                       milliseconds(120000), milliseconds(10)));
  EXPECT_FALSE(stage->moving(1));
  EXPECT_EQ(service->latest(2).status, text::kOriginDetection);
  EXPECT_TRUE(service->latest(2).homeLimit);
}

// The status byte does not say which axis ended: each waited-for axis's own
// status reading decides when the controller requests service.
TEST_F(MotionTest, MovesOnTwoAxesEndEachByItsOwnStatus) {
  ASSERT_TRUE(service->startStep(1, kSpeeds, 100));
  ASSERT_TRUE(service->startStep(2, kSpeeds, -3000));
  run(milliseconds(0));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P100UG", "Y1L100R200F1000P3000DG"}));

  ASSERT_TRUE(runUntil([&] { return !stage->moving(0); }, milliseconds(2000)));
  run(milliseconds(2));
  EXPECT_EQ(service->latest(1).motion, Motion::kNone);
  EXPECT_EQ(service->latest(2).motion, Motion::kStep);
  EXPECT_TRUE(stage->moving(1));

  ASSERT_TRUE(runUntil([&] { return !stage->moving(1); }, milliseconds(10000)));
  run(milliseconds(2));
  EXPECT_EQ(service->latest(2).motion, Motion::kNone);
  EXPECT_EQ(service->latest(1).position, 100);
  EXPECT_EQ(service->latest(2).position, -3000);
}

// A move that starts while another axis is waited for polls the
// controller's requests away; an end of move among them is not lost.
TEST_F(MotionTest, AnEndTakenByTheNextMovesPollsStillEndsItsWait) {
  ASSERT_TRUE(service->startStep(1, kSpeeds, 100));
  run(milliseconds(0));
  // The move ends, and before the next SRQ test another move starts.
  while (stage->moving(0)) clock.advance(milliseconds(1));
  ASSERT_TRUE(service->startStep(2, kSpeeds, 5000));
  run(milliseconds(0));

  EXPECT_EQ(service->latest(1).motion, Motion::kNone);
  EXPECT_EQ(service->latest(2).motion, Motion::kStep);
}

// ... and a move still running goes on being waited for.
TEST_F(MotionTest, ANewMoveLeavesTheWaitOfARunningOneAlone) {
  ASSERT_TRUE(service->startStep(1, kSpeeds, 5000));
  run(milliseconds(100));
  ASSERT_TRUE(service->startStep(2, kSpeeds, 10));
  run(milliseconds(0));
  EXPECT_EQ(service->latest(1).motion, Motion::kStep);
  ASSERT_TRUE(runUntil([&] { return !stage->moving(1); }, milliseconds(2000)));
  run(milliseconds(2));
  EXPECT_EQ(service->latest(2).motion, Motion::kNone);
  EXPECT_EQ(service->latest(1).motion, Motion::kStep);
  EXPECT_TRUE(stage->moving(0));
}

TEST_F(MotionTest, JogRunsWhileRenewedAndStopsWhenNot) {
  ASSERT_TRUE(service->jog(1, kSpeeds, Direction::kPlus));
  run(milliseconds(0));
  // Renewed every 400 ms for 2 s: the keep-alive of 500 ms never runs out.
  for (int i = 0; i < 5; ++i) {
    run(milliseconds(400));
    EXPECT_TRUE(service->jog(1, kSpeeds, Direction::kPlus)) << i;
  }
  run(milliseconds(499));
  EXPECT_TRUE(stage->moving(0));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P9999999UG"}));
  EXPECT_EQ(service->latest(1).motion, Motion::kJog);

  // Unrenewed, it ends 500 ms after the last renewal.
  run(milliseconds(2));
  EXPECT_EQ(takeCommandLines(), (Lines{"E"}));
  EXPECT_EQ(service->latest(1).motion, Motion::kNone);
  ASSERT_TRUE(runUntil([&] { return !axisMoves(1); }, milliseconds(2000)));
  EXPECT_FALSE(stage->moving(0));
}

// The stop drops the motions queued before it was asked, not one asked
// after it and queued before it went out.
TEST_F(MotionTest, AMoveAskedAfterTheStopGoesOutAfterIt) {
  const Result before = service->startStep(2, kSpeeds, 300);
  ASSERT_TRUE(before);
  ASSERT_TRUE(service->stop());
  const Result after = service->startStep(1, kSpeeds, 200);
  ASSERT_TRUE(after);
  run(milliseconds(1));
  EXPECT_EQ(takeCommandLines(), (Lines{"E", "X1L100R200F1000P200UG"}));
  EXPECT_EQ(before.outcome(milliseconds(0)).refusal, Refusal::kBusFailure);
  EXPECT_TRUE(after.outcome(milliseconds(0))) << after.outcome(milliseconds(0)).reason;
  ASSERT_TRUE(runUntil([&] { return !axisMoves(1); }, milliseconds(5000)));
  EXPECT_EQ(stage->position(0), 200);
}

// renewJog keeps a running jog alive with its own keep-alive, and never
// starts one: not in the other direction, not after the stop ended it.
TEST_F(MotionTest, ARenewalNeverStartsAJog) {
  EXPECT_FALSE(service->renewJog(1, Direction::kPlus));  // none runs
  ASSERT_TRUE(service->jog(1, kSpeeds, Direction::kPlus, milliseconds(300)));
  run(milliseconds(0));
  for (int i = 0; i < 4; ++i) {
    run(milliseconds(250));
    EXPECT_TRUE(service->renewJog(1, Direction::kPlus)) << i;
  }
  EXPECT_FALSE(service->renewJog(1, Direction::kMinus));
  EXPECT_EQ(service->latest(1).motion, Motion::kJog);
  ASSERT_TRUE(service->stop());
  run(milliseconds(1));
  EXPECT_FALSE(service->renewJog(1, Direction::kPlus));
  run(milliseconds(1000));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P9999999UG", "E"}));
  EXPECT_EQ(service->latest(1).motion, Motion::kNone);
}

// A client's own keep-alive: each renewal gives the next one that long.
TEST_F(MotionTest, JogWithAKeepAliveOfItsOwn) {
  ASSERT_TRUE(service->jog(2, kSpeeds, Direction::kMinus, milliseconds(2000)));
  run(milliseconds(1999));
  ASSERT_TRUE(service->jog(2, kSpeeds, Direction::kMinus, milliseconds(100)));
  run(milliseconds(99));
  EXPECT_EQ(service->latest(2).motion, Motion::kJog);
  run(milliseconds(2));
  EXPECT_EQ(takeCommandLines(), (Lines{"Y1L100R200F1000P9999999DG", "E"}));
}

TEST_F(MotionTest, JogInTheOtherDirectionOrAnotherMoveIsRefusedWhileItRuns) {
  ASSERT_TRUE(service->jog(3, kSpeeds, Direction::kMinus));
  run(milliseconds(10));
  takeLines();

  EXPECT_EQ(service->jog(3, kSpeeds, Direction::kPlus).refusal, Refusal::kAxisMoving);
  EXPECT_EQ(service->startStep(3, kSpeeds, 10).refusal, Refusal::kAxisMoving);
  EXPECT_EQ(service->startOrigin(3, kSpeeds, 1).refusal, Refusal::kAxisMoving);
  EXPECT_EQ(service->setCounter(3, 0).refusal, Refusal::kAxisMoving);
  EXPECT_EQ(service->checkStep(3, kSpeeds, 10).refusal, Refusal::kAxisMoving);
  // Another axis moves at the same time.
  EXPECT_TRUE(service->startStep(4, kSpeeds, 10));
  run(milliseconds(1));
  EXPECT_EQ(takeCommandLines(), (Lines{"W1L100R200F1000P10UG"}));
}

// After the stop command the axis runs down its ramp: it counts as moving
// (no new move is taken) and is read at the moving rate until it stands.
// A stop that comes before the first reading of a move finds the axis's
// last status from before it ("Stoppage"): until a status is read after the
// stop, the axis may run down and still counts as moving, so no caller sees
// it at rest in between and has its next move refused a moment later.
TEST_F(MotionTest, AnAxisStoppedBeforeItsFirstReadingMovesUntilReadAgain) {
  ASSERT_TRUE(service->startStep(1, {100, 2000, 5000}, 9999999));
  run(milliseconds(0));
  ASSERT_EQ(service->latest(1).status, text::kStoppage);  // not read since it went out
  run(milliseconds(20));
  service->stop();
  std::vector<bool> movingAtQuery;
  stage->observeReceivedLines([&](const std::string& line) {
    if (line == "%X1") movingAtQuery.push_back(service->latest(1).moving);
  });
  run(milliseconds(0));
  stage->observeReceivedLines({});
  ASSERT_FALSE(movingAtQuery.empty());
  EXPECT_TRUE(movingAtQuery.front()) << "the axis read as standing before it was read";
  EXPECT_EQ(service->latest(1).status, text::kInOperation);  // it runs down
  EXPECT_TRUE(axisMoves(1));
}

TEST_F(MotionTest, AxisRunningDownAfterStopIsFollowedAndRefusesMoves) {
  ASSERT_TRUE(service->startStep(1, {100, 2000, 5000}, 9999999));
  run(milliseconds(2500));
  service->stop();
  run(milliseconds(0));
  ASSERT_EQ(service->latest(1).status, text::kInOperation);
  EXPECT_TRUE(axisMoves(1));
  EXPECT_EQ(service->startStep(1, kSpeeds, 1).refusal, Refusal::kAxisMoving);
  takeLines();

  ASSERT_TRUE(runUntil([&] { return !axisMoves(1); }, milliseconds(5000)));
  const Lines lines = takeLines();
  EXPECT_GE(Count(lines, "%X1"), 20);  // 50 ms apart on a ramp of about 2 s
  EXPECT_EQ(service->latest(1).position, stage->position(0));
  EXPECT_TRUE(service->startStep(1, kSpeeds, 1));
}

}  // namespace
}  // namespace service
