/*
 * Runs a motor record on a simulated stage and checks what a client sees of it: field values,
 * answers to writes, posts and alarms, beside the command lines that reach the controller. A test
 * changes config or stageConfig if it needs to, calls makeRecord, writes fields with put and lets
 * simulated time pass with run or runUntil. put returns at once whether a write is taken; one with
 * completion (third argument true) is answered later in `answers`. takeCommandLines empties its
 * list, so tests call it to drop setup lines. At MRES 0.001 one unit is 1000 pulses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "epics/motor_fields.h"
#include "record_fixture.h"

namespace epics {
namespace {

using ca::WriteStatus;
using service::Lines;

// For steps after which other lines may have gone out too, where comparing the whole list would
// ask too much.
bool Contains(const Lines& lines, const std::string& line) {
  return service::Count(lines, line) > 0;
}

// --- positions ---------------------------------------------------------

class PositionTest : public RecordFixture {};

// MRES 0.001, DIR Neg, OFF 5: user 4 is dial 1, raw 1000.
TEST_F(PositionTest, FieldsAfterAMoveFollowTheMotorRecordsRules) {
  makeRecord();
  // The user position is the dial position with DIR's sign, plus OFF. Here user 4 = -1 * 1 + 5,
  // and dial 1 divided by MRES 0.001 is raw 1000.
  ASSERT_EQ(put("DIR", std::int32_t{kDirNeg}), WriteStatus::kDone);
  ASSERT_EQ(put("OFF", 5.0), WriteStatus::kDone);
  takeCommandLines();
  ASSERT_EQ(put("VAL", 4.0, true), WriteStatus::kDone);
  // Lets the service send what is waiting without letting simulated time pass. The line then
  // carries the speeds in pulses: VBAS 0.1 as L100, ACCL 0.2 s as R200 and VELO 1 as F1000.
  run(milliseconds(0));
  // Dial grows by 1, the counter by 1000 pulses: a plus step.
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P1000UG"}));
  ASSERT_TRUE(runUntilDone());

  struct Expected {
    const char* field;
    double value;
  };
  for (const Expected& e : std::vector<Expected>{{"VAL", 4.0},
                                                 {"DVAL", 1.0},
                                                 {"RBV", 4.0},
                                                 {"DRBV", 1.0},
                                                 {"OFF", 5.0},
                                                 {"MRES", 0.001}}) {
    // Units are the product of a whole counter and MRES, so they are compared with a tolerance;
    // the counters below must match exactly.
    EXPECT_NEAR(number(e.field), e.value, 1e-9) << e.field;
  }
  struct ExpectedWhole {
    const char* field;
    std::int32_t value;
  };
  for (const ExpectedWhole& e : std::vector<ExpectedWhole>{{"RVAL", 1000},
                                                           {"RRBV", 1000},
                                                           {"DMOV", 1},
                                                           {"MOVN", 0},
                                                           {"LVIO", 0},
                                                           {"DIR", kDirNeg},
                                                           {"SPMG", kSpmgGo}}) {
    EXPECT_EQ(whole(e.field), e.value) << e.field;
  }
  EXPECT_EQ(stage->position(0), 1000);
  // One answer, though three writes were made: DIR and OFF did not ask for completion.
  EXPECT_EQ(answers, (std::vector<WriteStatus>{WriteStatus::kDone}));
}

// Each drive field moves by the difference to where the axis stands.
struct DriveCase {
  const char* name;
  const char* field;
  ca::Scalar value;
  // The counter after the move, not the distance. From raw 500, RLV 0.1 adds 100 pulses and gives
  // 600.
  std::int32_t rawTarget;
};
// GoogleTest finds this by its name and prints the case's name instead of the raw bytes of the
// struct.
void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }

class DriveTest : public RecordFixture, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(DriveTest, MovesToItsTarget) {
  const DriveCase& c = GetParam();
  makeRecord();
  // From raw 500 (user 0.5 with DIR Pos, OFF 0).
  ASSERT_EQ(put("VAL", 0.5, true), WriteStatus::kDone);
  ASSERT_TRUE(runUntilDone());
  ASSERT_EQ(stage->position(0), 500);
  // Set for all rows but felt by the tweaks alone: from 500, TWF goes to 750 and TWR to 250.
  ASSERT_EQ(put("TWV", 0.25), WriteStatus::kDone);
  ASSERT_EQ(put(c.field, c.value, true), WriteStatus::kDone);
  ASSERT_TRUE(runUntilDone());
  EXPECT_EQ(stage->position(0), c.rawTarget);
  EXPECT_EQ(whole("RRBV"), c.rawTarget);
  // VAL follows whichever field was written, so the drive fields agree after the move.
  EXPECT_NEAR(number("VAL"), c.rawTarget * 0.001, 1e-9);
  // The first answer belongs to the move to the starting point, the second to the write under
  // test.
  EXPECT_EQ(answers, (std::vector<WriteStatus>{WriteStatus::kDone, WriteStatus::kDone}));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DriveTest,
    ::testing::Values(DriveCase{"Val", "VAL", 1.2, 1200}, DriveCase{"Dval", "DVAL", -0.3, -300},
                      DriveCase{"Rval", "RVAL", std::int32_t{77}, 77},
                      DriveCase{"RelativeUp", "RLV", 0.1, 600},
                      DriveCase{"RelativeDown", "RLV", -0.7, -200},
                      DriveCase{"TweakForward", "TWF", std::int32_t{1}, 750},
                      DriveCase{"TweakReverse", "TWR", std::int32_t{1}, 250}),
    [](const ::testing::TestParamInfo<DriveCase>& p) { return std::string(p.param.name); });

// Follows one write with completion through its move. The answer must not come early, must come
// after the last post of DMOV, and must not come twice.
TEST_F(PositionTest, AWriteWithCompletionIsAnsweredWhenTheMoveHasEnded) {
  makeRecord();
  ASSERT_EQ(put("VAL", 2.0, true), WriteStatus::kDone);
  run(milliseconds(100));
  EXPECT_EQ(whole("DMOV"), 0);
  EXPECT_EQ(whole("MOVN"), 1);
  EXPECT_TRUE(answers.empty()) << "answered before the move ended";
  // Waits for the answer itself rather than for DMOV, so the checks below see the state at the
  // time of the answer, to within the 10 ms step.
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, milliseconds(60000), milliseconds(10)));
  EXPECT_EQ(stage->position(0), 2000);
  EXPECT_FALSE(stage->moving(0));
  EXPECT_EQ(whole("DMOV"), 1);
  EXPECT_EQ(answers, (std::vector<WriteStatus>{WriteStatus::kDone}));
  // DMOV's last change was posted before the answer, so that a client
  // whose wait has ended sees DMOV 1 from its monitor.
  const auto dmov = record->field("DMOV");
  // Searches from the back, which finds the last post of DMOV.
  const auto lastDmov = std::find_if(posts.rbegin(), posts.rend(),
                                     [&](const auto& post) { return post.first == dmov; });
  ASSERT_NE(lastDmov, posts.rend());
  // Turns the reverse iterator into an index from the front. With ten posts and the last DMOV at
  // index 7, rend - lastDmov is 8, less 1 is 7. That index must lie below the number of posts made
  // before the first answer.
  EXPECT_LT(static_cast<std::size_t>(posts.rend() - lastDmov - 1), postsBeforeAnswer.at(0));
  run(milliseconds(5000));
  EXPECT_EQ(answers.size(), 1u) << "answered more than once";
}

TEST_F(PositionTest, AMoveThatTheServiceRefusesIsAnsweredAtOnce) {
  makeRecord();
  ASSERT_EQ(put("VAL", 2.0), WriteStatus::kDone);
  // Gives the first move time to get under way, so the next write meets a moving axis.
  run(milliseconds(50));
  // The axis moves: the service takes no second move.
  EXPECT_EQ(put("VAL", 3.0, true), WriteStatus::kFailed);
  EXPECT_TRUE(answers.empty()) << "a refusal returned is never answered again";
  // VAL returns to the target of the move under way, not to the refused 3.0.
  EXPECT_NEAR(number("VAL"), 2.0, 1e-9);
  ASSERT_TRUE(runUntilDone());
  EXPECT_EQ(stage->position(0), 2000);
}

// A move of no length sends nothing, so no end of motion will ever come to trigger the answer. It
// has to be given within the write.
TEST_F(PositionTest, AMoveToWhereTheAxisStandsIsDoneAtOnce) {
  makeRecord();
  takeCommandLines();
  ASSERT_EQ(put("VAL", 0.0, true), WriteStatus::kDone);
  // Checked before any time passes.
  EXPECT_EQ(answers, (std::vector<WriteStatus>{WriteStatus::kDone}));
  run(milliseconds(100));
  EXPECT_TRUE(takeCommandLines().empty());
  EXPECT_EQ(whole("DMOV"), 1);
}

// --- speeds ------------------------------------------------------------

TEST_F(PositionTest, MresRescalesTheReadbackAndKeepsSpeedsInUnits) {
  // Doubling MRES at raw 1000 doubles the position in units to 2.0, with no move. Speeds keep
  // their value in units, so they halve in pulses.
  makeRecord();
  ASSERT_EQ(put("VAL", 1.0), WriteStatus::kDone);
  run(milliseconds(50));
  EXPECT_EQ(put("MRES", 0.002), WriteStatus::kFailed) << "not while the axis moves";
  ASSERT_TRUE(runUntilDone());
  // The same write as the refused one, taken now that the axis stands.
  ASSERT_EQ(put("MRES", 0.002), WriteStatus::kDone);
  EXPECT_NEAR(number("RBV"), 2.0, 1e-9);
  EXPECT_NEAR(number("DRBV"), 2.0, 1e-9);
  EXPECT_NEAR(number("VAL"), 2.0, 1e-9);
  EXPECT_NEAR(number("VELO"), 1.0, 1e-9);
  takeCommandLines();
  ASSERT_EQ(put("VAL", 3.0), WriteStatus::kDone);
  run(milliseconds(0));
  // With 0.002 units to a pulse, VBAS 0.1 becomes L50, VELO 1 becomes F500, and the one unit from
  // 2 to 3 becomes P500. ACCL is a time and stays R200.
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L50R200F500P500UG"}));
  // The axis is under way here, yet the answer is kBadValue, not the kFailed that a good MRES gets
  // during a move: the value is judged first.
  EXPECT_EQ(put("MRES", 0.0), WriteStatus::kBadValue);
}

TEST_F(PositionTest, SpeedsGoOutInPulsesAndMilliseconds) {
  makeRecord();
  // Chosen so that each number differs from its default: 2.5 gives F2500, 0.05 gives L50 and 0.35
  // s gives R350. The negative target shows in the letter D while the step count stays positive,
  // P250.
  ASSERT_EQ(put("VELO", 2.5), WriteStatus::kDone);
  ASSERT_EQ(put("VBAS", 0.05), WriteStatus::kDone);
  ASSERT_EQ(put("ACCL", 0.35), WriteStatus::kDone);
  takeCommandLines();
  ASSERT_EQ(put("VAL", -0.25), WriteStatus::kDone);
  run(milliseconds(0));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L50R350F2500P250DG"}));
  // The service must hold the same speed for axis 1 as the line carried.
  EXPECT_EQ(service->speedProfile(1).speed, 2500);
}

// --- bad values --------------------------------------------------------

struct BadCase {
  // One write that must be refused. answer tells the two refusals apart: kBadValue for a value,
  // type or field that cannot be written at all, kFailed for one that is sound in itself but that
  // the controller cannot carry out.
  const char* name;
  const char* field;
  ca::Scalar value;
  WriteStatus answer;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadValueTest : public RecordFixture, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadValueTest, IsRefusedAndChangesNothing) {
  const BadCase& c = GetParam();
  makeRecord();
  // Read before the write, so that the row needs no knowledge of the field's default.
  const ca::Reading before = get(c.field);
  takeCommandLines();
  // Completion is asked for, but a refusal is given by the return value, so `answers` has to stay
  // empty.
  EXPECT_EQ(put(c.field, c.value, true), c.answer);
  run(milliseconds(100));
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(get(c.field).value, before.value);
  // Time has passed by now, so a command that was merely queued would have shown.
  EXPECT_TRUE(takeCommandLines().empty());
  EXPECT_EQ(whole("DMOV"), 1);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Rows sit just past a limit where they can: VELO 240.001 is 240001 pulses per second at MRES
// 0.001, and the step of 10001 units is 10001000 pulses, more than seven digits. VAL 1e12 would be
// 1e15 pulses, which no 32-bit counter holds. ShortGetsADouble and DoubleGetsAWholeNumber show
// that a value of the wrong type is refused and not converted.
INSTANTIATE_TEST_SUITE_P(
    Values, BadValueTest,
    ::testing::Values(BadCase{"ValNaN", "VAL", kNaN, WriteStatus::kBadValue},
                      BadCase{"ValInfinite", "VAL", kInf, WriteStatus::kBadValue},
                      BadCase{"ValText", "VAL", std::string("ten"), WriteStatus::kBadValue},
                      BadCase{"ValBeyondTheCounter", "VAL", 1e12, WriteStatus::kBadValue},
                      BadCase{"RlvNaN", "RLV", kNaN, WriteStatus::kBadValue},
                      BadCase{"StepTooLong", "VAL", 10001.0, WriteStatus::kFailed},
                      BadCase{"VeloZero", "VELO", 0.0, WriteStatus::kBadValue},
                      BadCase{"VeloTooFast", "VELO", 240.001, WriteStatus::kFailed},
                      BadCase{"VbasTooFast", "VBAS", 10.0, WriteStatus::kFailed},
                      BadCase{"AcclNegative", "ACCL", -1.0, WriteStatus::kBadValue},
                      BadCase{"AcclTooLong", "ACCL", 10.0, WriteStatus::kFailed},
                      BadCase{"JvelNegative", "JVEL", -1.0, WriteStatus::kBadValue},
                      BadCase{"JvelTooFast", "JVEL", 1000.0, WriteStatus::kFailed},
                      BadCase{"BacklashDistance", "BDST", 0.1, WriteStatus::kBadValue},
                      BadCase{"SpmgOutOfRange", "SPMG", std::int32_t{4}, WriteStatus::kBadValue},
                      BadCase{"DirNegativeIndex", "DIR", std::int32_t{-1}, WriteStatus::kBadValue},
                      BadCase{"EguTooLong", "EGU", std::string("millimetre"),
                              WriteStatus::kBadValue},
                      BadCase{"PrecTooLarge", "PREC", std::int32_t{99}, WriteStatus::kBadValue},
                      BadCase{"ReadbackIsReadOnly", "RBV", 1.0, WriteStatus::kBadValue},
                      BadCase{"StatusIsReadOnly", "MSTA", 0.0,
                              WriteStatus::kBadValue},
                      BadCase{"ShortGetsADouble", "STOP", 1.0, WriteStatus::kBadValue},
                      BadCase{"DoubleGetsAWholeNumber", "VAL", std::int32_t{1},
                              WriteStatus::kBadValue},
                      BadCase{"DescTooLong", "DESC", std::string(41, 'x'), WriteStatus::kBadValue},
                      BadCase{"MresNaN", "MRES", kNaN, WriteStatus::kBadValue}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

// Every field written with every kind of odd value, at rest and during a
// move: nothing crashes, and each write with completion is answered exactly
// once, by its return or later, never both.
TEST_F(PositionTest, OddWritesToEveryFieldAreAnsweredOnce) {
  makeRecord();
  // Holds each kind a Scalar can have, whole number, double and text, so most fields also meet
  // values of a type that is not theirs.
  const std::vector<ca::Scalar> odd{kNaN,
                                    kInf,
                                    -kInf,
                                    1e300,
                                    -1e300,
                                    -0.0,
                                    0.5,
                                    std::int32_t{0},
                                    std::int32_t{1},
                                    std::int32_t{-1},
                                    std::numeric_limits<std::int32_t>::max(),
                                    std::numeric_limits<std::int32_t>::min(),
                                    std::string(),
                                    std::string(200, 'x')};
  // answeredNow counts refusals by return value, waiting counts writes taken but not yet answered.
  // Writes answered inside put fall in neither.
  int answeredNow = 0;
  int waiting = 0;
  // The first round writes to a resting axis, the second starts a move before each field's turn.
  for (bool moving : {false, true}) {
    for (int i = 0; i < kFieldCount; ++i) {
      const std::string field = InfoOf(static_cast<Field>(i)).name;
      if (moving) {
        // What the odd writes left, undone, and a move under way.
        for (const auto& [name, value] : std::vector<std::pair<const char*, ca::Scalar>>{
                 {"MRES", 0.001}, {"OFF", 0.0}, {"DIR", std::int32_t{kDirPos}},
                 {"DHLM", 0.0}, {"DLLM", 0.0}, {"VELO", 1.0}, {"VBAS", 0.1}, {"ACCL", 0.2}}) {
          // Each of these must be taken, or the move below might be refused. Both dial limits at 0
          // mean no limits, so whatever limits the odd values left are gone.
          ASSERT_EQ(put(name, value), WriteStatus::kDone) << name;
        }
        // Picks the target away from where the axis stands: above 1 it goes to 0, otherwise to 3.
        // A target equal to the position would be done at once and leave nothing moving.
        ASSERT_EQ(put("VAL", number("RBV") > 1.0 ? 0.0 : 3.0), WriteStatus::kDone) << field;
      }
      for (const ca::Scalar& value : odd) {
        // Comparing the count across put shows whether the answer came inside the call.
        const std::size_t before = answers.size();
        const WriteStatus status = put(field, value, true);
        const bool answered = answers.size() > before;
        // A refused write has had its answer by the return value; one more in the list would
        // answer it twice.
        if (status != WriteStatus::kDone) {
          EXPECT_FALSE(answered) << field << " answered twice";
          ++answeredNow;
        } else if (!answered) {
          ++waiting;
        }
        run(milliseconds(1));
      }
      // The odd values may have started a jog, paused the record or left it in SET mode. STOP, Go
      // and Use bring it back, in that order, so that it can come to rest before the next field.
      put("STOP", std::int32_t{1});
      put("SPMG", std::int32_t{kSpmgGo});
      put("SET", std::int32_t{kSetUse});
      ASSERT_TRUE(runUntilDone()) << field;
    }
  }
  run(milliseconds(2000));
  const std::size_t answeredLater = answers.size();
  EXPECT_GT(answeredNow, 0);
  // A lower bound, since the list also holds the answers given inside put.
  EXPECT_GE(answeredLater, static_cast<std::size_t>(waiting));
  run(milliseconds(2000));
  EXPECT_EQ(answers.size(), answeredLater) << "answered again";
  // The writes must not have raised an alarm that stays after everything has come to rest.
  EXPECT_EQ(get("RBV").severity, ca::Severity::kNone);
}

// --- soft limits -------------------------------------------------------

struct LimitCase {
  // One write to VAL under given limits, with the dial limits they turn into. A refused row must
  // leave the position alone and set LVIO.
  const char* name;
  int dir;
  double off;
  double hlm, llm;  // written as user limits
  double target;
  bool refused;
  // With DIR Neg the sides change places. At OFF 5, HLM 6 is dial 5 - 6 = -1 and becomes DLLM,
  // while LLM 4 is dial 1 and becomes DHLM.
  double dhlm, dllm;  // the dial limits they make
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LimitTest : public RecordFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(LimitTest, AMoveBeyondALimitIsRefusedAndSetsLvio) {
  const LimitCase& c = GetParam();
  makeRecord();
  // DIR and OFF come first, because the same user limits make other dial limits under other
  // settings.
  ASSERT_EQ(put("DIR", std::int32_t{c.dir}), WriteStatus::kDone);
  ASSERT_EQ(put("OFF", c.off), WriteStatus::kDone);
  ASSERT_EQ(put("HLM", c.hlm), WriteStatus::kDone);
  ASSERT_EQ(put("LLM", c.llm), WriteStatus::kDone);
  EXPECT_NEAR(number("HLM"), c.hlm, 1e-9);
  EXPECT_NEAR(number("LLM"), c.llm, 1e-9);
  EXPECT_NEAR(number("DHLM"), c.dhlm, 1e-9);
  EXPECT_NEAR(number("DLLM"), c.dllm, 1e-9);
  // Compared with VAL after a refusal, which must not keep the target it could not reach.
  const double before = number("VAL");
  takeCommandLines();

  const WriteStatus answer = put("VAL", c.target, true);
  run(milliseconds(0));
  if (c.refused) {
    EXPECT_EQ(answer, WriteStatus::kFailed);
    EXPECT_EQ(whole("LVIO"), 1);
    EXPECT_NEAR(number("VAL"), before, 1e-9) << "VAL goes back to where it was";
    EXPECT_TRUE(takeCommandLines().empty());
    EXPECT_TRUE(answers.empty());
    // The next accepted move clears it.
    ASSERT_EQ(put("VAL", (c.hlm + c.llm) / 2), WriteStatus::kDone);
    // Read without letting time pass: LVIO clears when the move is accepted, not when it ends. The
    // middle of the two limits is a target that is allowed in each row.
    EXPECT_EQ(whole("LVIO"), 0);
  } else {
    EXPECT_EQ(answer, WriteStatus::kDone);
    EXPECT_EQ(whole("LVIO"), 0);
    ASSERT_TRUE(runUntilDone());
    EXPECT_NEAR(number("RBV"), c.target, 1e-9);
  }
}

// A target exactly on a limit is allowed; 2.001 is one pulse beyond it. OffsetShiftsTheDial has
// OFF 1, so the limits 2 and -1 become 1 and -2 on the dial, and the target 2.5 is dial 1.5, which
// is too far.
INSTANTIATE_TEST_SUITE_P(
    Cases, LimitTest,
    ::testing::Values(LimitCase{"WithinPos", kDirPos, 0, 2, -1, 1.5, false, 2, -1},
                      LimitCase{"AbovePos", kDirPos, 0, 2, -1, 2.001, true, 2, -1},
                      LimitCase{"BelowPos", kDirPos, 0, 2, -1, -1.5, true, 2, -1},
                      LimitCase{"OnTheLimit", kDirPos, 0, 2, -1, 2, false, 2, -1},
                      LimitCase{"OffsetShiftsTheDial", kDirPos, 1, 2, -1, 2.5, true, 1, -2},
                      LimitCase{"NegWithin", kDirNeg, 5, 6, 4, 4.5, false, 1, -1},
                      LimitCase{"NegAbove", kDirNeg, 5, 6, 4, 6.5, true, 1, -1},
                      LimitCase{"NegBelow", kDirNeg, 5, 6, 4, 3.5, true, 1, -1}),
    [](const ::testing::TestParamInfo<LimitCase>& p) { return std::string(p.param.name); });

TEST_F(PositionTest, LimitsFromTheConfigurationAndBothZeroForNone) {
  // The limits must be in the configuration before makeRecord, which builds the record from it.
  config.hlm = 1.0;
  config.llm = -1.0;
  makeRecord();
  EXPECT_EQ(put("VAL", 1.5), WriteStatus::kFailed);
  EXPECT_EQ(whole("LVIO"), 1);
  // VAL's control limits follow the soft limits, so a client can offer the permitted range.
  const ca::Metadata meta = channel("VAL")->metadata();
  EXPECT_EQ(meta.controlHigh, 1.0);
  EXPECT_EQ(meta.controlLow, -1.0);
  EXPECT_EQ(meta.units, "mm");
  EXPECT_EQ(meta.precision, 3);
  ASSERT_EQ(put("DHLM", 0.0), WriteStatus::kDone);
  ASSERT_EQ(put("DLLM", 0.0), WriteStatus::kDone);
  // The same target that was refused above. With both dial limits at 0 there are none, instead of
  // a range that holds 0 alone.
  EXPECT_EQ(put("VAL", 1.5), WriteStatus::kDone);
  EXPECT_EQ(whole("LVIO"), 0);
}

// As a motor record has it: limits that cross refuse every move and jog,
// and clearing limits one side at a time passes through such a state.
TEST_F(PositionTest, CrossedLimitsRefuseEveryMoveUntilCleared) {
  makeRecord();
  ASSERT_EQ(put("DHLM", 5.0), WriteStatus::kDone);
  // From 5 and 1 a client clears the high side first, which leaves the low limit 1 above the high
  // limit 0. The write is taken all the same, otherwise the limits could not be cleared in this
  // order.
  ASSERT_EQ(put("DLLM", 1.0), WriteStatus::kDone);
  ASSERT_EQ(put("DHLM", 0.0), WriteStatus::kDone);  // now 1 above 0
  EXPECT_EQ(number("DHLM"), 0.0);
  EXPECT_EQ(number("DLLM"), 1.0);
  takeCommandLines();
  // With the low limit above the high one no target lies between them, so the move is refused and
  // LVIO set.
  EXPECT_EQ(put("VAL", 0.5, true), WriteStatus::kFailed);
  EXPECT_EQ(whole("LVIO"), 1);
  EXPECT_EQ(put("JOGF", std::int32_t{1}), WriteStatus::kFailed);
  run(milliseconds(100));
  EXPECT_TRUE(takeCommandLines().empty());
  // Both sides are 0 now, which means no limits, and the target refused above is accepted.
  ASSERT_EQ(put("DLLM", 0.0), WriteStatus::kDone);
  ASSERT_EQ(put("VAL", 0.5, true), WriteStatus::kDone);
  EXPECT_EQ(whole("LVIO"), 0);
  ASSERT_TRUE(runUntilDone());
  EXPECT_EQ(stage->position(0), 500);
}

// --- SET mode ----------------------------------------------------------

struct SetCase {
  // One write in SET mode, starting from raw 1000. It changes either the offset or the
  // controller's counter, and counterLine tells which: nullopt means that nothing goes to the
  // controller.
  const char* name;
  int foff;
  const char* field;
  ca::Scalar value;
  std::optional<std::string> counterLine;  // the position set command, if any
  double off;                              // OFF afterwards
  double val;                              // VAL afterwards
};
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetModeTest : public RecordFixture, public ::testing::WithParamInterface<SetCase> {};

// From raw 1000 (user 1 with OFF 0, DIR Pos): no write in SET mode moves.
TEST_P(SetModeTest, RedefinesThePositionWithoutMoving) {
  const SetCase& c = GetParam();
  makeRecord();
  ASSERT_EQ(put("VAL", 1.0, true), WriteStatus::kDone);
  ASSERT_TRUE(runUntilDone());
  ASSERT_EQ(put("FOFF", std::int32_t{c.foff}), WriteStatus::kDone);
  // SSET is a command field: writing 1 to it puts SET to Set, as SUSE below puts it back to Use.
  ASSERT_EQ(put("SSET", std::int32_t{1}), WriteStatus::kDone);
  EXPECT_EQ(whole("SET"), kSetSet);
  takeCommandLines();
  EXPECT_EQ(put(c.field, c.value, true), WriteStatus::kDone);
  // Long enough for a move to show, if the write had started one by mistake.
  run(milliseconds(200));
  const Lines lines = takeCommandLines();
  if (c.counterLine) {
    EXPECT_EQ(lines, (Lines{*c.counterLine}));
  } else {
    EXPECT_TRUE(lines.empty());
  }
  EXPECT_FALSE(stage->moving(0));
  EXPECT_NEAR(number("OFF"), c.off, 1e-9);
  EXPECT_NEAR(number("VAL"), c.val, 1e-9);
  // Both branches bring the readback to the value written, through the offset or through the
  // counter.
  EXPECT_NEAR(number("RBV"), c.val, 1e-9);
  // One answer for the move to raw 1000 and one for the write in SET mode, which is complete
  // without a move.
  EXPECT_EQ(answers, (std::vector<WriteStatus>{WriteStatus::kDone, WriteStatus::kDone}));
  ASSERT_EQ(put("SUSE", std::int32_t{1}), WriteStatus::kDone);
  EXPECT_EQ(whole("SET"), kSetUse);
}

// With a variable offset VAL 3.5 at dial 1 gives OFF 3.5 - 1 = 2.5. With a frozen one the counter
// takes the change, 3.5 / 0.001 = 3500. DVAL and RVAL set the counter even when the offset is
// variable, since they do not depend on it. A negative counter goes out in the form X1SL-250.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetModeTest,
    ::testing::Values(
        SetCase{"VariableValChangesTheOffset", kFoffVariable, "VAL", 3.5, std::nullopt, 2.5, 3.5},
        SetCase{"FrozenValSetsTheCounter", kFoffFrozen, "VAL", 3.5, "X1S3500", 0, 3.5},
        SetCase{"FrozenNegativeCounter", kFoffFrozen, "VAL", -0.25, "X1SL-250", 0, -0.25},
        SetCase{"DvalSetsTheCounter", kFoffVariable, "DVAL", 2.0, "X1S2000", 0, 2.0},
        SetCase{"RvalSetsTheCounter", kFoffVariable, "RVAL", std::int32_t{42}, "X1S42", 0,
                0.042}),
    [](const ::testing::TestParamInfo<SetCase>& p) { return std::string(p.param.name); });

// An offset that SET mode made is the one the next position setting and
// the next move count from.
TEST_F(PositionTest, TheOffsetSetModeMadeHoldsForWhatFollows) {
  makeRecord();
  ASSERT_EQ(put("SET", std::int32_t{kSetSet}), WriteStatus::kDone);
  ASSERT_EQ(put("VAL", 3.5), WriteStatus::kDone);  // OFF 3.5, the counter stays 0
  ASSERT_EQ(put("FOFF", std::int32_t{kFoffFrozen}), WriteStatus::kDone);
  takeCommandLines();
  // The offset is frozen at 3.5, so user 3.0 is dial -0.5 and the counter is set to -500.
  ASSERT_EQ(put("VAL", 3.0), WriteStatus::kDone);
  run(milliseconds(100));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1SL-500"}));
  EXPECT_NEAR(number("RBV"), 3.0, 1e-9);
  ASSERT_EQ(put("SET", std::int32_t{kSetUse}), WriteStatus::kDone);
  ASSERT_EQ(put("HLM", 4.0), WriteStatus::kDone);
  // User limit 4.0 less the offset 3.5 is dial 0.5. Had the old offset 0 been used, this would
  // read 4.0.
  EXPECT_NEAR(number("DHLM"), 0.5, 1e-9);
  EXPECT_EQ(put("VAL", 4.5), WriteStatus::kFailed) << "beyond HLM in the offset's units";
  ASSERT_EQ(put("VAL", 3.5, true), WriteStatus::kDone);
  ASSERT_TRUE(runUntilDone());
  // User 3.5 is dial 0 under the offset 3.5, so the move ends at counter 0.
  EXPECT_EQ(stage->position(0), 0);
}

TEST_F(PositionTest, VofAndFofSwitchTheOffsetMode) {
  makeRecord();
  ASSERT_EQ(put("FOF", std::int32_t{1}), WriteStatus::kDone);
  EXPECT_EQ(whole("FOFF"), kFoffFrozen);
  // FOF is a command field: it falls back to 0 after doing its work, and FOFF shows the result.
  EXPECT_EQ(whole("FOF"), 0);
  ASSERT_EQ(put("VOF", std::int32_t{1}), WriteStatus::kDone);
  EXPECT_EQ(whole("FOFF"), kFoffVariable);
}

// --- stopping ----------------------------------------------------------

class StopTest : public RecordFixture {
 protected:
  // A move from 0 to 5 (5000 pulses), under way.
  void startLongMove() {
    // Waits until the axis is well on its way, so that a stop leaves it visibly short of the
    // target, then drops the lines of the start. A failed ASSERT here leaves this helper alone;
    // the calling test goes on.
    makeRecord();
    ASSERT_EQ(put("VAL", 5.0, true), WriteStatus::kDone);
    ASSERT_TRUE(runUntil([&] { return stage->position(0) > 500; }, milliseconds(5000)));
    takeCommandLines();
  }
};

TEST_F(StopTest, StopEndsTheMoveAndVALTakesTheReadback) {
  startLongMove();
  EXPECT_EQ(put("STOP", std::int32_t{1}), WriteStatus::kDone);
  // No simulated time passes, so the stop command must go out at the next turn of the service, not
  // at a later refresh.
  run(milliseconds(0));
  EXPECT_TRUE(Contains(takeCommandLines(), "E"));
  // Like the other command fields, STOP falls back to 0 by itself.
  EXPECT_EQ(whole("STOP"), 0);
  ASSERT_TRUE(runUntilDone());
  EXPECT_EQ(answers, (std::vector<WriteStatus>{WriteStatus::kDone}))
      << "the stopped move's write is answered";
  // The axis runs down after the stop, so the end point is taken from the stage instead of being
  // written here.
  const std::int32_t stoppedAt = stage->position(0);
  EXPECT_LT(stoppedAt, 5000);
  EXPECT_NEAR(number("VAL"), stoppedAt * 0.001, 1e-9);
  EXPECT_NEAR(number("RBV"), stoppedAt * 0.001, 1e-9);
}

// Pause stops the axis like STOP, but VAL keeps the target, so that Go has somewhere to go on to.
TEST_F(StopTest, PauseKeepsVALAndGoResumesTheMove) {
  startLongMove();
  ASSERT_EQ(put("SPMG", std::int32_t{kSpmgPause}), WriteStatus::kDone);
  run(milliseconds(0));
  EXPECT_TRUE(Contains(takeCommandLines(), "E"));
  ASSERT_TRUE(runUntilDone());
  EXPECT_LT(stage->position(0), 5000);
  EXPECT_NEAR(number("VAL"), 5.0, 1e-9);
  // Paused: a new VAL is taken but nothing moves.
  EXPECT_EQ(put("VAL", 4.0), WriteStatus::kDone);
  run(milliseconds(200));
  EXPECT_FALSE(stage->moving(0));
  // A jog has no target to keep for later, so unlike the VAL above it is refused while paused.
  EXPECT_EQ(put("JOGF", std::int32_t{1}), WriteStatus::kFailed);
  ASSERT_EQ(put("SPMG", std::int32_t{kSpmgGo}), WriteStatus::kDone);
  run(milliseconds(100));
  ASSERT_TRUE(runUntilDone());
  // Go heads for the newest VAL, 4.0, and not for the 5.0 of the move that was interrupted.
  EXPECT_EQ(stage->position(0), 4000);
}

TEST_F(StopTest, GoWhilePausedAxisRunsDownResumesTheMove) {
  startLongMove();
  ASSERT_EQ(put("SPMG", std::int32_t{kSpmgPause}), WriteStatus::kDone);
  run(milliseconds(0));
  ASSERT_TRUE(Contains(takeCommandLines(), "E"));
  // Makes sure the case is the one meant: Go has to arrive while the axis is still slowing down.
  // Had it stopped already, this would repeat the test above.
  ASSERT_TRUE(stage->moving(0)) << "the axis runs down after the stop";
  ASSERT_EQ(put("SPMG", std::int32_t{kSpmgGo}), WriteStatus::kDone);
  ASSERT_TRUE(runUntilDone());
  EXPECT_EQ(stage->position(0), 5000) << "Go goes on to VAL";
  EXPECT_NEAR(number("VAL"), 5.0, 1e-9);
  // One answer for the one write, though a stop and a resumed move lay in between.
  EXPECT_EQ(answers, (std::vector<WriteStatus>{WriteStatus::kDone}));
}

// The Stop setting gives up the target, where Pause keeps it: VAL takes the position at which the
// axis came to rest.
TEST_F(StopTest, StopModeSetsVALToTheReadback) {
  startLongMove();
  ASSERT_EQ(put("SPMG", std::int32_t{kSpmgStop}), WriteStatus::kDone);
  ASSERT_TRUE(runUntilDone());
  const std::int32_t stoppedAt = stage->position(0);
  EXPECT_NEAR(number("VAL"), stoppedAt * 0.001, 1e-9);
  // Go: VAL is where the axis stands, nothing moves.
  takeCommandLines();
  ASSERT_EQ(put("SPMG", std::int32_t{kSpmgGo}), WriteStatus::kDone);
  run(milliseconds(200));
  EXPECT_TRUE(takeCommandLines().empty());
}

TEST_F(StopTest, MoveModeMovesOnceThenPauses) {
  makeRecord();
  ASSERT_EQ(put("SPMG", std::int32_t{kSpmgPause}), WriteStatus::kDone);
  // Taken but held back while the record is paused; the next lines show that the axis has not
  // moved.
  ASSERT_EQ(put("VAL", 0.3), WriteStatus::kDone);
  run(milliseconds(100));
  EXPECT_EQ(stage->position(0), 0);
  // Move lets the target that is waiting go ahead once, and SPMG then falls back to Pause by
  // itself.
  ASSERT_EQ(put("SPMG", std::int32_t{kSpmgMove}), WriteStatus::kDone);
  run(milliseconds(10));
  ASSERT_TRUE(runUntilDone());
  EXPECT_EQ(stage->position(0), 300);
  EXPECT_EQ(whole("SPMG"), kSpmgPause);
  EXPECT_EQ(put("VAL", 0.6), WriteStatus::kDone);
  run(milliseconds(200));
  EXPECT_EQ(stage->position(0), 300) << "paused after its one move";
}

// --- jogs --------------------------------------------------------------

class JogTest : public RecordFixture {};

// A jog belongs to the circuit that started it and lasts while it is renewed. The test takes it
// through renewal, the closing of a foreign circuit and the closing of its own.
TEST_F(JogTest, RunsWhileRenewedAndStopsWhenItsCircuitCloses) {
  makeRecord();
  takeCommandLines();
  // Asked with completion, so the answer has to wait until the jog has ended, however long that
  // takes.
  ASSERT_EQ(put("JOGF", std::int32_t{1}, true), WriteStatus::kDone);
  run(milliseconds(0));
  // A jog goes out as one very long step, P9999999, and is ended by a stop.
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F1000P9999999UG"}));
  EXPECT_EQ(whole("JOGF"), 1);
  // Renewed well past the keep-alive, it runs on.
  renewFor(20, milliseconds(200));
  EXPECT_TRUE(stage->moving(0));
  EXPECT_TRUE(answers.empty());
  // Another circuit's going leaves it alone.
  record->circuitClosed(kCircuit + 1);
  run(milliseconds(100));
  // Circuits are told apart by their number. A client that leaves must not stop another client's
  // jog.
  EXPECT_FALSE(Contains(takeCommandLines(), "E"));
  record->circuitClosed(kCircuit);
  run(milliseconds(0));
  EXPECT_TRUE(Contains(takeCommandLines(), "E")) << "the stop reaches the bus at once";
  // No renewal starts it again.
  record->renewJog();
  ASSERT_TRUE(runUntilDone());
  // Further renewals after the axis has come to rest must not bring the jog back either.
  renewFor(5, milliseconds(200));
  EXPECT_FALSE(stage->moving(0));
  EXPECT_EQ(whole("JOGF"), 0);
  // A jog has no target, so VAL takes the readback when it ends and the next relative move counts
  // from there.
  EXPECT_NEAR(number("VAL"), number("RBV"), 1e-9);
  EXPECT_EQ(answers, (std::vector<WriteStatus>{WriteStatus::kDone}));
}

TEST_F(JogTest, AJogNotRenewedStopsByItsKeepAlive) {
  makeRecord();
  ASSERT_EQ(put("JOGR", std::int32_t{1}), WriteStatus::kDone);
  run(milliseconds(100));
  ASSERT_TRUE(stage->moving(0));
  // run lets time pass without renewing the jog, unlike renewFor. The 100 ms on top take it past
  // the limit.
  run(MotorRecord::kJogKeepAlive + milliseconds(100));
  EXPECT_TRUE(Contains(takeCommandLines(), "E"));
  ASSERT_TRUE(runUntilDone());
  EXPECT_EQ(whole("JOGR"), 0);
}

// JOGF runs where the user position grows: with DIR Neg the counter falls.
TEST_F(JogTest, DirectionIsTheUsers) {
  makeRecord();
  ASSERT_EQ(put("DIR", std::int32_t{kDirNeg}), WriteStatus::kDone);
  // A jog has its own speed: JVEL 0.5 gives F500, where the default shows as F1000 in the jog test
  // above. VBAS and ACCL are shared with moves.
  ASSERT_EQ(put("JVEL", 0.5), WriteStatus::kDone);
  takeCommandLines();
  ASSERT_EQ(put("JOGF", std::int32_t{1}), WriteStatus::kDone);
  run(milliseconds(0));
  EXPECT_EQ(takeCommandLines(), (Lines{"X1L100R200F500P9999999DG"}));
  renewFor(3, milliseconds(100));
  // Writing 0 is the ordinary way for a client to end its jog.
  ASSERT_EQ(put("JOGF", std::int32_t{0}), WriteStatus::kDone);
  run(milliseconds(0));
  EXPECT_TRUE(Contains(takeCommandLines(), "E"));
  ASSERT_TRUE(runUntilDone());
  // The counter fell from 0, and DIR Neg turns that into a growing user position.
  EXPECT_GT(number("RBV"), 0.0);
}

TEST_F(JogTest, AJogTowardASoftLimitEndsThere) {
  config.hlm = 0.4;
  makeRecord();
  ASSERT_EQ(put("JOGF", std::int32_t{1}), WriteStatus::kDone);
  // Renews the jog at each turn, so that the limit ends it and not the keep-alive. The count of
  // 100 keeps the test from hanging if the jog does not end.
  for (int i = 0; i < 100 && whole("DMOV") == 0; ++i) renewFor(1, milliseconds(100));
  ASSERT_EQ(whole("DMOV"), 1);
  // The limit 0.4 is pulse 400, and the axis stands exactly there, not a little beyond.
  EXPECT_EQ(stage->position(0), 400);
  EXPECT_EQ(whole("JOGF"), 0);
  // Further out is refused.
  EXPECT_EQ(put("JOGF", std::int32_t{1}), WriteStatus::kFailed);
  EXPECT_EQ(whole("LVIO"), 1);
}

// --- homing ------------------------------------------------------------

TEST_F(PositionTest, HomfRunsTheConfiguredOriginType) {
  // Two different types, so that mixing up HOMF and HOMR would show. Type 3 goes out as MX1/12 and
  // type 2 as MX1/11.
  config.homf = 3;
  config.homr = 2;
  makeRecord();
  takeCommandLines();
  ASSERT_EQ(put("HOMF", std::int32_t{1}, true), WriteStatus::kDone);
  run(milliseconds(0));
  // The order counts: the origin type and the speeds must be set before X1O starts the search.
  EXPECT_EQ(takeCommandLines(), (Lines{"MX1/12", "X1L100R200F1000", "X1O"}));
  // HOMF reads 1 for as long as the search runs, and falls when it is done.
  EXPECT_EQ(whole("HOMF"), 1);
  ASSERT_TRUE(runUntilDone());
  EXPECT_EQ(whole("HOMF"), 0);
  EXPECT_EQ(answers, (std::vector<WriteStatus>{WriteStatus::kDone}));
  EXPECT_NE(statusBits() & msta::kHomed, 0);
  ASSERT_EQ(put("HOMR", std::int32_t{1}), WriteStatus::kDone);
  run(milliseconds(0));
  // The first line tells the type; the rest is the same as for HOMF.
  EXPECT_EQ(takeCommandLines().front(), "MX1/11");
}

// --- alarms and status -------------------------------------------------

TEST_F(PositionTest, AtALimitSwitchTheAlarmIsMajorHardwareLimit) {
  stageConfig.geometry.cwLimit = 3500;  // 500 pulses up from the start
  makeRecord();
  // The target is 1000 pulses away and the switch 500, so the axis is stopped on its way.
  ASSERT_EQ(put("VAL", 1.0), WriteStatus::kDone);
  ASSERT_TRUE(runUntilDone());
  const ca::Reading rbv = get("RBV");
  EXPECT_EQ(rbv.severity, ca::Severity::kMajor);
  EXPECT_EQ(rbv.condition, ca::Condition::kHwLimit);
  EXPECT_EQ(whole("HLS"), 1);
  EXPECT_EQ(whole("LLS"), 0);
  EXPECT_NE(statusBits() & msta::kPlusLimit, 0);
  // STAT is an enum, so its number is looked up in the strings that a client would show.
  EXPECT_EQ(channel("STAT")->metadata().enumStrings.at(static_cast<std::size_t>(whole("STAT"))),
            "HWLIMIT");
  EXPECT_EQ(whole("SEVR"), 2);
  EXPECT_EQ(statusBits() & msta::kMinusLimit, 0);
  // With DIR Neg the plus switch is on the user's low side.
  ASSERT_EQ(put("DIR", std::int32_t{kDirNeg}), WriteStatus::kDone);
  // No move was made in between: HLS and LLS are worked out from the switch and DIR, while the
  // bits of MSTA name the switch itself.
  EXPECT_EQ(whole("HLS"), 0);
  EXPECT_EQ(whole("LLS"), 1);
}

TEST_F(PositionTest, AControllerThatDoesNotAnswerIsAnInvalidCommunicationAlarm) {
  makeRecord();
  EXPECT_EQ(get("RBV").severity, ca::Severity::kNone);
  bus.setDeviceSilent(0, kAddress, true);
  // The alarm needs a failed exchange with the controller first, so the test waits for it with a
  // generous bound instead of a fixed time.
  ASSERT_TRUE(runUntil([&] { return get("RBV").severity == ca::Severity::kInvalid; },
                       milliseconds(30000), milliseconds(50)));
  // The alarm belongs to the record, so fields that do not come from the controller, such as VAL,
  // carry it too.
  for (const char* field : {"VAL", "RBV", "DMOV", "MSTA"}) {
    const ca::Reading reading = get(field);
    EXPECT_EQ(reading.severity, ca::Severity::kInvalid) << field;
    EXPECT_EQ(reading.condition, ca::Condition::kComm) << field;
  }
  EXPECT_EQ(whole("SEVR"), 3);
  EXPECT_EQ(channel("STAT")->metadata().enumStrings.at(static_cast<std::size_t>(whole("STAT"))),
            "COMM");
  EXPECT_NE(statusBits() & msta::kCommError, 0);
  bus.setDeviceSilent(0, kAddress, false);
  // The record recovers by itself once the controller answers again; nothing is written to clear
  // the alarm.
  ASSERT_TRUE(runUntil([&] { return get("RBV").severity == ca::Severity::kNone; },
                       milliseconds(30000), milliseconds(50)));
}

// A move whose command cannot be written still ends, and its write is
// answered as failed; the alarm says why nothing moved.
TEST_F(PositionTest, AMoveOnALinkThatWentSilentIsAnsweredAndAlarmed) {
  makeRecord();
  ASSERT_EQ(put("VAL", 1.0, true), WriteStatus::kDone);
  // No time has passed since the write was taken, so its command has not gone out yet and meets a
  // silent controller.
  bus.setDeviceSilent(0, kAddress, true);
  ASSERT_TRUE(runUntil([&] { return !answers.empty(); }, milliseconds(60000), milliseconds(50)));
  EXPECT_EQ(answers, std::vector<WriteStatus>{WriteStatus::kFailed});
  EXPECT_EQ(stage->position(0), 0);
  // DMOV must rise although nothing moved, or a client waiting for it would wait for ever.
  EXPECT_EQ(whole("DMOV"), 1);
  EXPECT_EQ(get("RBV").severity, ca::Severity::kInvalid);
  EXPECT_EQ(get("RBV").condition, ca::Condition::kComm);
}

TEST_F(PositionTest, BeforeTheFirstReadingEveryFieldIsInvalid) {
  // Puts a new stage and a new service in place before the record is made, so the record starts
  // with a service that has no reading to give.
  stage = std::make_shared<sim::VirtualController>(clock, stageConfig);
  bus.attachDevice(0, kAddress, stage);
  service = std::make_unique<service::StageService>(*serviceDriver, 0, kAddress, clock, timing);
  makeRecord();  // the service has not run yet
  for (const char* field : {"VAL", "RBV", "DMOV"}) {
    EXPECT_EQ(get(field).severity, ca::Severity::kInvalid) << field;
    EXPECT_EQ(get(field).condition, ca::Condition::kComm) << field;
  }
  // One turn of the service brings the first reading, and the alarm goes without time passing.
  run(milliseconds(0));
  EXPECT_EQ(get("RBV").severity, ca::Severity::kNone);
}

TEST_F(PositionTest, StatusFieldsAtRest) {
  makeRecord();
  const std::int32_t bits = statusBits();
  EXPECT_NE(bits & msta::kDone, 0);
  EXPECT_EQ(bits & (msta::kMoving | msta::kProblem | msta::kCommError), 0);
  EXPECT_EQ(std::get<std::string>(get("RTYP").value), "motor");
  EXPECT_EQ(std::get<std::string>(get("EGU").value), "mm");
  EXPECT_EQ(std::get<std::string>(get("DESC").value), "sample x");
  EXPECT_EQ(channel("VAL")->className(), "motor");
  // The position of each string is the number that a client writes, so the order must match the
  // kSpmg constants. The same holds for DIR, FOFF and SET below.
  EXPECT_EQ(channel("SPMG")->metadata().enumStrings,
            (std::vector<std::string>{"Stop", "Pause", "Move", "Go"}));
  EXPECT_EQ(channel("DIR")->metadata().enumStrings, (std::vector<std::string>{"Pos", "Neg"}));
  EXPECT_EQ(channel("FOFF")->metadata().enumStrings,
            (std::vector<std::string>{"Variable", "Frozen"}));
  EXPECT_EQ(channel("SET")->metadata().enumStrings, (std::vector<std::string>{"Use", "Set"}));
  EXPECT_EQ(number("BDST"), 0.0);
  // Zero is the one backlash distance shown to be taken; BadValueTest has 0.1 refused.
  EXPECT_EQ(put("BDST", 0.0), WriteStatus::kDone);
}

// --- types -------------------------------------------------------------

struct TypeCase {
  // What a client learns of a field before it reads it: its native type and whether it may write.
  const char* field;
  ca::FieldType type;
  bool writable;
};

TEST_F(PositionTest, FieldsHaveTheMotorRecordsNativeTypes) {
  makeRecord();
  using T = ca::FieldType;
  for (const TypeCase& c : std::vector<TypeCase>{
           {"VAL", T::kDouble, true},   {"DVAL", T::kDouble, true}, {"RVAL", T::kLong, true},
           {"RBV", T::kDouble, false},  {"DRBV", T::kDouble, false}, {"RRBV", T::kLong, false},
           {"DMOV", T::kShort, false},  {"MOVN", T::kShort, false}, {"STOP", T::kShort, true},
           {"SPMG", T::kEnum, true},    {"DIR", T::kEnum, true},    {"FOFF", T::kEnum, true},
           {"SET", T::kEnum, true},     {"EGU", T::kString, true},  {"RTYP", T::kString, false},
           {"MSTA", T::kDouble, false},   {"VELO", T::kDouble, true}, {"LVIO", T::kShort, false}}) {
    const auto found = channel(c.field);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->nativeType(), c.type) << c.field;
    EXPECT_EQ(found->writable(), c.writable) << c.field;
    // The index tells which kind of value the Scalar holds: 0 a whole number, 1 a double, 2 a
    // text. Short, long and enum fields all share the whole number.
    EXPECT_EQ(found->read().value.index(),
              c.type == T::kDouble ? 1u : c.type == T::kString ? 2u : 0u)
        << c.field;
  }
}

// --- monitors ----------------------------------------------------------

TEST_F(PositionTest, PostsWhileMovingAndOnceWhenStopped) {
  makeRecord();
  // Making the record may have posted already; the counts below are of this move alone.
  clearPosts();
  ASSERT_EQ(put("VAL", 1.0), WriteStatus::kDone);
  // Read before any time passes, so the post comes from the write itself. A client never sees the
  // new VAL with the axis still reported as done.
  EXPECT_EQ(postsOf("DMOV"), 1) << "DMOV falls at once";
  EXPECT_EQ(postsOf("VAL"), 1);
  ASSERT_TRUE(runUntilDone());
  // About 1.2 s of moving at a refresh every 50 ms.
  EXPECT_GE(postsOf("RBV"), 15);
  // One fall at the start and one rise at the end, with no flicker in between.
  EXPECT_EQ(postsOf("DMOV"), 2);
  clearPosts();
  run(milliseconds(5000));
  EXPECT_EQ(postsOf("RBV"), 0) << "nothing changes at rest";
  EXPECT_EQ(postsOf("DMOV"), 0);
}

// Each change is posted with the mask it meets: new units and precision
// with the property mask, an alarm with the alarm mask, a value with the
// value and log masks.
TEST_F(PositionTest, PostsCarryTheMaskOfTheirChange) {
  makeRecord();
  // Joins the masks of a field's posts since the last clearPosts. A result of 0 means the field
  // was not posted.
  const auto masksOf = [this](const char* field) {
    std::uint16_t joined = 0;
    for (const auto& [channel, mask] : posts) {
      if (channel == record->field(field)) joined = static_cast<std::uint16_t>(joined | mask);
    }
    return joined;
  };
  clearPosts();
  ASSERT_EQ(put("EGU", std::string("um")), WriteStatus::kDone);
  // New units change how RBV is to be shown but not its value, so neither the value nor the log
  // mask may be there.
  EXPECT_EQ(masksOf("RBV"), ca::kPropertyMask);
  EXPECT_EQ(masksOf("EGU"), ca::kValueMask | ca::kLogMask);
  // DMOV has no units, so it is not posted.
  EXPECT_EQ(masksOf("DMOV"), 0);
  clearPosts();
  ASSERT_EQ(put("HLM", 2.0), WriteStatus::kDone);
  EXPECT_EQ(masksOf("VAL"), ca::kPropertyMask) << "VAL's control limits";
  clearPosts();
  bus.setDeviceSilent(0, kAddress, true);
  ASSERT_TRUE(runUntil([&] { return get("RBV").severity == ca::Severity::kInvalid; },
                       milliseconds(30000), milliseconds(50)));
  // Tests the alarm bit alone, since other posts may have been joined into the mask while time
  // passed.
  EXPECT_NE(masksOf("RBV") & ca::kAlarmMask, 0);
  EXPECT_NE(masksOf("DESC") & ca::kAlarmMask, 0) << "every field has the record's alarm";
}

// --- the configuration -------------------------------------------------

struct ConfigCase {
  // One fault put into a good configuration, and a part of the message that must name it.
  const char* name;
  std::function<void(MotorConfig&)> change;
  const char* reason;  // a part of the refusal
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigTest : public RecordFixture, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigTest, IsRefusedWithItsReason) {
  const ConfigCase& c = GetParam();
  // Makes the service without a record, because this test calls MotorRecord::create itself.
  makeService();
  // Works on a copy, so that the fault of the row is the only difference from the fixture's
  // configuration.
  MotorConfig motor = config;
  c.change(motor);
  std::string reason;
  // The fixture's unique pointer owns the service, so the shared one gets a deleter that does
  // nothing. With the default deleter the service would be destroyed twice.
  shared = std::shared_ptr<service::StageService>(service.get(), [](service::StageService*) {});
  // A refused configuration gives no record, and the reason is written through the pointer.
  EXPECT_FALSE(MotorRecord::create(motor, shared, {}, &reason, MotorRecord::Renewal::kByCaller));
  EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
}

// The speed rows fail at this MRES of 0.001, where 1000 units per second are 1000000 pulses per
// second. For NaN and the far too fine MRES the expected part is just the key, so the way the
// number is printed stays open.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigTest,
    ::testing::Values(
        ConfigCase{"AxisZero", [](MotorConfig& m) { m.axis = 0; }, "axis 0"},
        ConfigCase{"AxisFive", [](MotorConfig& m) { m.axis = 5; }, "axis 5"},
        ConfigCase{"MresZero", [](MotorConfig& m) { m.mres = 0; }, "mres 0"},
        ConfigCase{"MresNaN", [](MotorConfig& m) { m.mres = kNaN; }, "mres"},
        ConfigCase{"MresTooFine", [](MotorConfig& m) { m.mres = 1e-12; }, "mres"},
        ConfigCase{"HomfFive", [](MotorConfig& m) { m.homf = 5; }, "origin type 5"},
        ConfigCase{"HomrZero", [](MotorConfig& m) { m.homr = 0; }, "origin type 0"},
        ConfigCase{"VeloTooFast", [](MotorConfig& m) { m.velo = 1000; }, "VELO 1000"},
        ConfigCase{"AcclTooLong", [](MotorConfig& m) { m.accl = 100; }, "ACCL 100"},
        ConfigCase{"JvelTooFast", [](MotorConfig& m) { m.jvel = 1000; }, "JVEL 1000"},
        ConfigCase{"LimitsCross", [](MotorConfig& m) { m.hlm = -1; m.llm = 1; }, "llm 1"},
        ConfigCase{"PrecNegative", [](MotorConfig& m) { m.prec = -1; }, "prec -1"},
        ConfigCase{"EguTooLong", [](MotorConfig& m) { m.egu = "millimetre"; }, "egu"},
        ConfigCase{"DescTooLong", [](MotorConfig& m) { m.desc = std::string(41, 'd'); },
                   "desc"}),
    [](const ::testing::TestParamInfo<ConfigCase>& p) { return std::string(p.param.name); });

// --- the provider ------------------------------------------------------

TEST_F(PositionTest, TheProviderFindsRecordsAndFieldsByName) {
  makeRecord();
  // Fetched now because the record is moved into the provider below. The lookups must return these
  // very channels, not equal ones.
  const auto val = record->field("VAL");
  const auto rbv = record->field("RBV");
  MotorProvider provider;
  ASSERT_TRUE(provider.add(std::move(record)));
  struct Lookup {
    const char* name;
    std::shared_ptr<ca::Channel> found;
  };
  // The bare record name stands for its VAL. Field names are matched with their case, and a
  // trailing dot with no field finds nothing.
  for (const Lookup& l : std::vector<Lookup>{{"LAB:m1", val},
                                             {"LAB:m1.VAL", val},
                                             {"LAB:m1.RBV", rbv},
                                             {"LAB:m1.NOPE", nullptr},
                                             {"LAB:m1.", nullptr},
                                             {"LAB:m2.VAL", nullptr},
                                             {"LAB:m1.rbv", nullptr},
                                             {"", nullptr},
                                             {".VAL", nullptr}}) {
    EXPECT_EQ(provider.find(l.name), l.found) << l.name;
  }
  // The first record went to the provider, so a second of the same name is made to show that a
  // duplicate is turned away.
  makeRecord();
  EXPECT_FALSE(provider.add(std::move(record))) << "a second LAB:m1";
}

}  // namespace
}  // namespace epics
