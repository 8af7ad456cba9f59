#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "service_fixture.h"

namespace service {
namespace {

// One operation of the service and the command lines that the panel sends
// for the same operation with the same entries (refresh queries left out).
struct LinesCase {
  const char* name;
  std::function<void(ServiceFixture&)> operate;
  Lines panelLines;
  int refreshedAxis;  // its status and position are read once the lines are out
  bool move = true;   // a move: pending requests are polled away first
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class CommandLinesTest : public ServiceFixture, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(CommandLinesTest, SendsWhatThePanelSends) {
  const LinesCase& c = GetParam();
  makeService();

  c.operate(*this);
  run(milliseconds(0));
  const Lines calls = takeCalls();
  run(milliseconds(60));  // the first refresh at the moving rate falls in here
  Lines lines = takeLines();

  Lines commands = lines;
  std::erase_if(commands, IsQuery);
  EXPECT_EQ(commands, c.panelLines);
  // The axis is read after its lines, as the panel's refresh follows.
  const std::string axisCode = std::string(1, "XYZW"[c.refreshedAxis - 1]) + "1";
  const auto last = std::find(lines.begin(), lines.end(), c.panelLines.back());
  ASSERT_NE(last, lines.end());
  const Lines after(last + 1, lines.end());
  EXPECT_GE(Count(after, "%" + axisCode), 1);
  EXPECT_GE(Count(after, "?" + axisCode), 1);
  // A move begins as the panel's press does: the controller's pending
  // requests are polled away before the drive goes out.
  const auto firstWrite = std::find_if(calls.begin(), calls.end(), [](const std::string& call) {
    return call.rfind("ibwrt", 0) == 0;
  });
  ASSERT_NE(firstWrite, calls.end());
  const bool polledFirst = firstWrite != calls.begin() && (firstWrite - 1)->rfind("ibrsp", 0) == 0;
  EXPECT_EQ(polledFirst, c.move) << *firstWrite;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CommandLinesTest,
    ::testing::Values(
        // A step: the amount without its sign, the direction as the suffix.
        LinesCase{"StepPlus",
                  [](ServiceFixture& f) { f.service->startStep(1, kSpeeds, 100); },
                  {"X1L100R200F1000P100UG"},
                  1},
        LinesCase{"StepMinus",
                  [](ServiceFixture& f) {
                    f.service->startStep(3, {0, 0, 240000}, -250);
                  },
                  {"Z1L0R0F240000P250DG"},
                  3},
        LinesCase{"StepOfNothing",
                  [](ServiceFixture& f) { f.service->startStep(2, kSpeeds, 0); },
                  {"Y1L100R200F1000P0UG"},
                  2},
        LinesCase{"StepLongest",
                  [](ServiceFixture& f) {
                    f.service->startStep(4, {9999, 9999, 1}, -9999999);
                  },
                  {"W1L9999R9999F1P9999999DG"},
                  4},
        // The origin return: origin type, speeds, origin return.
        LinesCase{"OriginType1",
                  [](ServiceFixture& f) { f.service->startOrigin(1, kSpeeds, 0); },
                  {"MX1/10", "X1L100R200F1000", "X1O"},
                  1},
        LinesCase{"OriginType4",
                  [](ServiceFixture& f) {
                    f.service->startOrigin(4, {5, 0, 300}, 3);
                  },
                  {"MW1/13", "W1L5R0F300", "W1O"},
                  4},
        LinesCase{"JogPlus",
                  [](ServiceFixture& f) { f.service->jog(1, kSpeeds, Direction::kPlus); },
                  {"X1L100R200F1000P9999999UG"},
                  1},
        LinesCase{"JogMinus",
                  [](ServiceFixture& f) {
                    f.service->jog(2, {0, 1, 50}, Direction::kMinus);
                  },
                  {"Y1L0R1F50P9999999DG"},
                  2},
        // The position setting: "SL" before a negative value, as the panel sends it.
        LinesCase{"CounterPositive",
                  [](ServiceFixture& f) { f.service->setCounter(2, 1234); },
                  {"Y1S1234"},
                  2,
                  false},
        LinesCase{"CounterNegative",
                  [](ServiceFixture& f) { f.service->setCounter(3, -9999999); },
                  {"Z1SL-9999999"},
                  3,
                  false},
        LinesCase{"StopAtRest", [](ServiceFixture& f) { f.service->stop(); }, {"E"}, 1, false}),
    [](const ::testing::TestParamInfo<LinesCase>& p) { return std::string(p.param.name); });

// The speeds kept for an axis go out with the moves that take none.
TEST_F(CommandLinesTest, KeptSpeedsGoOutWithTheMove) {
  makeService();
  ASSERT_TRUE(service->setSpeedProfile(2, {7, 0, 4000}));
  EXPECT_EQ(service->speedProfile(1).speed, 1000);  // another axis keeps the defaults

  EXPECT_TRUE(service->startStep(2, -3));
  run(milliseconds(0));

  EXPECT_EQ(takeCommandLines(), (Lines{"Y1L7R0F4000P3DG"}));
  EXPECT_TRUE(takeCalls().size() > 0);
  // A rate of 0 suits a step move, not a jog.
  EXPECT_EQ(service->jog(2, Direction::kPlus).refusal, Refusal::kRate);
}

// A quick jog: the drive, then the stop command when no renewal comes.
TEST_F(CommandLinesTest, JogThatIsNotRenewedEndsWithTheStopCommand) {
  makeService();
  service->jog(1, kSpeeds, Direction::kPlus);
  run(milliseconds(600));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P9999999UG", "E"}));
}

}  // namespace
}  // namespace service
