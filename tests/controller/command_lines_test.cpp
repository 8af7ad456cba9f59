#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "controller/command_set.h"

namespace controller {
namespace {

const SpeedTexts kDefaults{"100", "200", "1000"};

struct LineCase {
  const char* what;
  std::string line;
  std::string expected;
};

TEST(CommandLines, EveryFormFieldByField) {
  const SpeedTexts typed{" 0100", "+2E2", "&H3E8 "};
  const LineCase cases[] = {
      {"axis selection", AxisSelectionCommand(1), "X1"},
      {"continuous plus", ContinuousDriveCommand(1, kDefaults, 0), "X1L100R200F1000P9999999UG"},
      {"continuous minus", ContinuousDriveCommand(1, kDefaults, 1), "X1L100R200F1000P9999999DG"},
      {"step plus", StepDriveCommand(1, kDefaults, "100", 0), "X1L100R200F1000P100UG"},
      {"step minus", StepDriveCommand(1, kDefaults, "100", 1), "X1L100R200F1000P100DG"},
      {"origin type ORG 1", OriginTypeCommand(1, 0), "MX1/10"},
      {"speed", SpeedCommand(1, kDefaults), "X1L100R200F1000"},
      {"origin return", OriginReturnCommand(1), "X1O"},
      {"stop", StopCommand(), "E"},
      {"status query", StatusQuery(1), "%X1"},
      {"position query", PositionQuery(1), "?X1"},
      // Entry texts go on the line character for character.
      {"typed speeds", SpeedCommand(1, typed), "X1L 0100R+2E2F&H3E8 "},
      {"typed step", StepDriveCommand(2, typed, " 1E3", 0), "Y1L 0100R+2E2F&H3E8 P 1E3UG"},
      {"continuous ignores step", ContinuousDriveCommand(4, typed, 1),
       "W1L 0100R+2E2F&H3E8 P9999999DG"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.line, c.expected);
  }
}

// Each move's lines in the order they go out, the same for the panel and
// the service.
TEST(CommandLines, EachMoveItsLinesInOrder) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  } cases[] = {
      {"jog plus", JogLines(1, kDefaults, 0), {"X1L100R200F1000P9999999UG"}},
      {"jog minus", JogLines(3, kDefaults, 1), {"Z1L100R200F1000P9999999DG"}},
      {"step plus", StepMoveLines(2, kDefaults, "250", 0), {"Y1L100R200F1000P250UG"}},
      {"step minus", StepMoveLines(4, kDefaults, "9999999", 1), {"W1L100R200F1000P9999999DG"}},
      {"origin return ORG 1", OriginReturnLines(1, kDefaults, 0),
       {"MX1/10", "X1L100R200F1000", "X1O"}},
      {"origin return ORG 4", OriginReturnLines(2, kDefaults, 3),
       {"MY1/13", "Y1L100R200F1000", "Y1O"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.lines, c.expected);
  }
}

TEST(CommandLines, AxisCodeFollowsTheSelectedAxis) {
  struct AxisCase {
    int axis;
    std::string code;
  };
  const AxisCase cases[] = {{1, "X1"}, {2, "Y1"}, {3, "Z1"}, {4, "W1"}, {0, ""}, {5, ""}, {-1, ""}};
  for (const AxisCase& c : cases) {
    SCOPED_TRACE(c.axis);
    EXPECT_EQ(GetAxisCode(c.axis), c.code);
  }
}

TEST(CommandLines, AxisThreeLines) {
  EXPECT_EQ(StatusQuery(3), "%Z1");
  EXPECT_EQ(PositionQuery(3), "?Z1");
  EXPECT_EQ(AxisSelectionCommand(3), "Z1");
  EXPECT_EQ(OriginTypeCommand(3, 2), "MZ1/12");
  EXPECT_EQ(StopCommand(), "E");
}

TEST(CommandLines, OriginReversionOnAxisTwoWithOrgFour) {
  EXPECT_EQ(OriginTypeCommand(2, 3), "MY1/13");
  EXPECT_EQ(SpeedCommand(2, kDefaults), "Y1L100R200F1000");
  EXPECT_EQ(OriginReturnCommand(2), "Y1O");
}

TEST(CommandLines, PositionSetPicksTheFormBySign) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "X1S0"},
      {500, "X1S500"},
      {-500, "X1SL-500"},
      {-1, "X1SL-1"},
      {9999999, "X1S9999999"},
      {-9999999, "X1SL-9999999"},
      {std::numeric_limits<std::int32_t>::min(), "X1SL-2147483648"},
  };
  for (const auto& [value, line] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(PositionSetCommand(1, value), line);
  }
}

struct DecodeCase {
  std::uint8_t byte0;
  std::uint8_t byte1;
  AxisStatus kind;
  const char* text;
};

class DecodeStatusTest : public ::testing::TestWithParam<DecodeCase> {};

// The first test that holds gives the kind, and the kind the panel's text.
TEST_P(DecodeStatusTest, FirstTestThatHoldsGivesTheKindAndItsText) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(DecodeAxisStatus(c.byte0, c.byte1), c.kind);
  EXPECT_STREQ(StatusText(c.kind), c.text);
  EXPECT_EQ(DecodeStatus(c.byte0, c.byte1), c.text);
  EXPECT_FALSE(IsBusError(c.kind));
}

using K = AxisStatus;
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeStatusTest,
    ::testing::Values(
        DecodeCase{0x00, 0x80, K::kStoppage, "Stoppage"},
        DecodeCase{0x80, 0x00, K::kAxisSelectionImpossible, "Axis selection is impossible."},
        DecodeCase{0xFF, 0x7F, K::kAxisSelectionImpossible, "Axis selection is impossible."},
        DecodeCase{0xC0, 0x80, K::kInOperation, "In operation"},
        DecodeCase{0x58, 0x80, K::kOriginDetection, "Origin detection"},
        DecodeCase{0x38, 0x80, K::kStageNotConnected, "The stage has not been connected."},
        DecodeCase{0x18, 0x80, K::kStageNotConnected, "The stage has not been connected."},
        DecodeCase{0x10, 0x80, K::kCwLimitDetection, "CW limit detection"},
        DecodeCase{0x30, 0x80, K::kCwLimitDetection, "CW limit detection"},
        DecodeCase{0x08, 0x80, K::kCcwLimitDetection, "CCW limit detection."},
        DecodeCase{0x07, 0xFF, K::kStoppage, "Stoppage"},
        DecodeCase{0x27, 0x80, K::kStoppage, "Stoppage"}));

// The two statuses that are no reading: the query or its reply failed.
TEST(AxisStatusText, BusErrorsShowTheirOwnTexts) {
  EXPECT_TRUE(IsBusError(AxisStatus::kTransmissionError));
  EXPECT_TRUE(IsBusError(AxisStatus::kReceivingError));
  EXPECT_STREQ(StatusText(AxisStatus::kTransmissionError), "GPIB transmission error has occurred.");
  EXPECT_STREQ(StatusText(AxisStatus::kReceivingError), "GPIB receiving error has occurred.");
}

struct ReplyCase {
  const char* what;
  std::string reply;
  std::int32_t position;
};

TEST(PositionReply, NumberBeforeTheFirstCrLf) {
  const std::string blanks(240, ' ');
  const ReplyCase cases[] = {
      {"plus and zeros", "+012\r\n", 12},
      {"minus", "-050\r\n", -50},
      {"blank inside", "12 34\r\n", 1234},
      {"half down to even", "12.5\r\n", 12},
      {"half up to even", "13.5\r\n", 14},
      {"negative half", "-2.5\r\n", -2},
      {"no number", "ABC\r\n", 0},
      {"LF alone", "100\n", 0},
      {"no line end", "100", 0},
      {"CR alone", "100\r", 0},
      {"blank-filled buffer", "100\r\n" + blanks, 100},
      {"text after the line", "100\r\n200\r\n", 100},
      {"LF before the CR LF", "1\n00\r\n", 100},
      {"empty line", "\r\n", 0},
      {"empty", "", 0},
      {"int32 top", "2147483647\r\n", 2147483647},
      {"int32 bottom", "-2147483648\r\n", std::numeric_limits<std::int32_t>::min()},
      {"above int32", "2147483648\r\n", 0},
      {"below int32", "-2147483649\r\n", 0},
      {"beyond double", "1E400\r\n", 0},
      {"hex", "&HFFFF\r\n", -1},
      {"hex too wide", "&H1FFFFFFFF\r\n", 0},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParsePositionReply(c.reply), c.position);
  }
}

}  // namespace
}  // namespace controller
