// After STOP the display follows the axis down its ramp to a standstill, on
// the virtual controller with simulated time.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <string>
#include <vector>

#include "motion_fixture.h"
#include "panel/interval_timer.h"
#include "panel/standstill_watch.h"

namespace panel::testing {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

class StandstillTest : public MotionFixture {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    open();
    // 100 to 5000 pps over a ramp of 1000 ms on the virtual controller.
    panel->txtSpeed->setText(QStringLiteral("5000"));
    panel->txtRate->setText(QStringLiteral("1000"));
  }

  // A jog of plus direction at full speed, then released.
  void jogAndRelease() {
    press(0);
    clock.advance(milliseconds(3000));
    release(0);
  }

  // One 200 ms period of the watch on simulated time: the clock moves on and
  // the watch's timer ticks. Returns the lines it sent.
  Lines period() {
    clearTrace();
    clock.advance(milliseconds(StandstillWatch::kIntervalMs));
    emit panel->standstill->timer().tick();
    return writtenLines();
  }

  // Periods until the watch ends (at most `limit`); how many refreshed.
  int periodsToStandstill(int limit) {
    int refreshes = 0;
    while (panel->standstill->isWatching() && refreshes < limit) {
      EXPECT_EQ(period(), (Lines{"%X1", "?X1"}));
      ++refreshes;
    }
    return refreshes;
  }

  // The display shows what the controller says now.
  void expectDisplayTrue() {
    const std::string status = statusText();
    const std::string position = positionText();
    panel->RefreshDisplay();
    EXPECT_EQ(statusText(), status);
    EXPECT_EQ(positionText(), position);
  }
};

TEST_F(StandstillTest, AfterAJogReleaseTheDisplayFollowsTheRampToRest) {
  clearTrace();
  jogAndRelease();
  EXPECT_EQ(writtenLines(), (Lines{"X1L100R1000F5000P9999999UG", "E", "%X1", "?X1"}));
  EXPECT_EQ(statusText(), "In operation");
  const std::string onTheRamp = positionText();
  EXPECT_TRUE(panel->standstill->isWatching());
  EXPECT_EQ(panel->standstill->timer().interval(), 200);
  EXPECT_TRUE(panel->standstill->timer().isTicking());
  EXPECT_FALSE(panel->Timer1->isEnabled()) << "STOP still disables Timer1";

  // The ramp down from 5000 pps takes 1000 ms: five periods, then the
  // refresh that reads the standstill ends the watch.
  const int refreshes = periodsToStandstill(20);
  EXPECT_GE(refreshes, 5);
  EXPECT_LE(refreshes, 6);
  EXPECT_EQ(statusText(), "Stoppage");
  // The ramp from 5000 down to 100 pps over 1 s covers (5000 + 100) / 2 pulses.
  EXPECT_EQ(std::stol(positionText()) - std::stol(onTheRamp), 2550);
  EXPECT_FALSE(panel->standstill->timer().isTicking());
  expectDisplayTrue();
  EXPECT_TRUE(period().empty()) << "no refresh after the standstill";
}

TEST_F(StandstillTest, TheWatchTicksOnTheRealTimer) {
  jogAndRelease();
  clock.advance(milliseconds(5000));  // the axis has come to rest meanwhile
  clearTrace();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->standstill->isWatching(); }, 5000));
  EXPECT_EQ(writtenLines(), (Lines{"%X1", "?X1"}));
  EXPECT_EQ(statusText(), "Stoppage");
}

TEST_F(StandstillTest, StopAtRestStartsNoWatch) {
  click(panel->btnStop);
  EXPECT_EQ(statusText(), "Stoppage");
  EXPECT_FALSE(panel->standstill->isWatching());
}

TEST_F(StandstillTest, StopDuringAStepWaitFollowsTheRampAfterTheWait) {
  selectMoveStyle(1);
  panel->txtStep->setText(QStringLiteral("9999999"));
  clearTrace();
  press(0);
  soon([&] {
    clock.advance(milliseconds(3000));
    click(panel->btnStop);
  });
  release(0);
  EXPECT_TRUE(LinesMatch(writtenLines(), {"X1L100R1000F5000P9999999UG", kTicks, "E", "%X1", "?X1",
                                          "%X1", "?X1"}));
  EXPECT_EQ(statusText(), "In operation");
  EXPECT_TRUE(panel->standstill->isWatching()) << "the end of the busy sequence keeps it";
  EXPECT_EQ(panel->Timer1->interval(), 0);
  periodsToStandstill(20);
  EXPECT_EQ(statusText(), "Stoppage");
  expectDisplayTrue();
}

TEST_F(StandstillTest, TheNextPressOfAMoveButtonEndsTheWatch) {
  jogAndRelease();
  ASSERT_TRUE(panel->standstill->isWatching());
  press(1);
  EXPECT_FALSE(panel->standstill->isWatching());
  EXPECT_EQ(panel->Timer1->interval(), 50);
  release(1);
}

TEST_F(StandstillTest, ClosingEndsTheWatch) {
  jogAndRelease();
  ASSERT_TRUE(panel->standstill->isWatching());
  panel->close();
  EXPECT_FALSE(panel->standstill->isWatching());
}

// A controller that kept reporting "In operation" (here time stands still) is
// refreshed for the bound's number of periods, then no more.
TEST_F(StandstillTest, AnAxisThatNeverStopsIsFollowedForTheBoundOnly) {
  jogAndRelease();
  int refreshes = 0;
  for (int i = 0; i < StandstillWatch::kMaxRefreshes + 10; ++i) {
    emit panel->standstill->timer().tick();
    if (!panel->standstill->isWatching()) {
      refreshes = i + 1;
      break;
    }
  }
  EXPECT_EQ(refreshes, StandstillWatch::kMaxRefreshes);
  EXPECT_EQ(statusText(), "In operation");
  EXPECT_GE(StandstillWatch::kMaxRefreshes * StandstillWatch::kIntervalMs, 9999 + 3000)
      << "the bound covers the longest ramp with a few seconds to spare";
}

}  // namespace
}  // namespace panel::testing
