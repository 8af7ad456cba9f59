// How the virtual controller reads the lines it is sent: lines it does not
// understand, numbers as typed, lines split or run together, an overlong
// line, and a query over an unread reply.
#include <gtest/gtest.h>

#include <string>

#include "controller_fixture.h"
#include "sim/controller_command.h"

namespace sim {
namespace {

// Lines the controller does not understand: each is ignored whole.
const std::string kGarbage[] = {
    "",
    "Q",
    "X",
    "X2",
    "A1",
    "x1",
    "X1Q",
    "X1L100",
    "X1L100R200",
    "X1L100R200F",
    "X1L100R200F0",
    "X1L-1R200F1000P100UG",
    "X1L100R200F1000P100G",
    "X1L100R200F1000P100U",
    "X1L100R200F1000P100UGX",
    "X1L100R200F1000P-5UG",
    "X1L100R200F1000P10000000UG",
    "X1L100R200F1000P1.2.3UG",
    "X1Lab R200F1000P100UG",
    "X1L&H64R200F1000P100UG",
    "X1L100R200F1000PUG",
    "X1L100R200F1e400P100UG",
    "MX1/14",
    "MX1/1",
    "MX1/",
    "MQ1/10",
    "MX1/100",
    "M/10",
    "X1S",
    "X1SL",
    "X1Sabc",
    "X1S1e99",
    "X1S5x",
    "%",
    "%X",
    "%Q1",
    "?X1?",
    "EE",
    "E1",
    "X1OO",
    std::string("\x00\xff\x80", 3),
    std::string("X1L100R200F1000P100U\x00G", 23),
    std::string(300, 'X'),
};

TEST_F(ControllerTest, LinesNotUnderstoodAreIgnored) {
  for (const std::string& line : kGarbage) {
    SCOPED_TRACE(::testing::PrintToString(line));
    EXPECT_FALSE(ParseControllerCommand(line));
    send(line);
    EXPECT_TRUE(controller->output().empty());
    for (int axis = 0; axis < 4; ++axis) EXPECT_FALSE(controller->moving(axis));
    EXPECT_FALSE(controller->requestingService());
    EXPECT_EQ(ask("?X1"), "0\r\n");  // still listening, counter untouched
  }
}

TEST_F(ControllerTest, NumbersAsTypedAreRead) {
  struct Case {
    const char* line;
    const char* end;
  };
  const Case cases[] = {
      {"X1L100R200F1000P 100 UG", "100\r\n"}, {"X1L+100R200F+1000P+100UG", "100\r\n"},
      {"X1L1E2R2E2F1E3P1E2UG", "100\r\n"},    {"X1L0100R0200F01000P0100DG", "-100\r\n"},
      {"X1L100R200F1000P15E-1UG", "2\r\n"},  // 1.5 pulses: to the nearest
      {"X1L100R200F1000P1d2DG", "-100\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    send("X1S0");
    send(c.line);
    advanceMs(5000);
    EXPECT_EQ(ask("?X1"), c.end);
    controller->serialPoll();
  }
}

TEST_F(ControllerTest, LinesArriveSplitOrTogether) {
  controller->recordReceivedLines();
  controller->receive("?X");
  EXPECT_TRUE(controller->output().empty());
  controller->receive("1\r\n");
  EXPECT_EQ(controller->output(), "0\r\n");
  controller->output().clear();

  controller->receive("X1S5\r\n?X1\r\n");
  EXPECT_EQ(controller->output(), "5\r\n");
  controller->output().clear();

  controller->receive("?Y1\n");  // LF alone also ends a line
  EXPECT_EQ(controller->output(), "0\r\n");

  const auto& lines = controller->receivedLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "?X1");
  EXPECT_EQ(lines[lines.size() - 3], "X1S5");
  EXPECT_EQ(lines.back(), "?Y1");
}

// An observer sees each whole line as it arrives, before the controller has
// carried it out, and none once it is taken away.
TEST_F(ControllerTest, AnObserverSeesEachLineBeforeItIsCarriedOut) {
  std::vector<std::pair<std::string, std::string>> seen;  // line, output by then
  controller->observeReceivedLines(
      [&](const std::string& line) { seen.emplace_back(line, controller->output()); });
  controller->receive("X1S5\r");
  EXPECT_TRUE(seen.empty());
  controller->receive("\n?X1\r\n?Y1\n");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"X1S5", ""}, {"?X1", ""}, {"?Y1", "5\r\n"}};
  EXPECT_EQ(seen, expected);
  controller->observeReceivedLines({});
  controller->receive("?X1\r\n");
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(controller->output(), "5\r\n");  // still carried out
}

// The program's controller runs for days: it keeps no line unless a test asks,
// and a test's record stays bounded however long it runs.
TEST_F(ControllerTest, ReceivedLinesAreKeptOnlyWhileRecordingAndBounded) {
  const std::size_t many = VirtualController::kMaxRecordedLines + 1;
  for (std::size_t i = 0; i < many; ++i) send("X1S" + std::to_string(i));
  EXPECT_TRUE(controller->receivedLines().empty());
  EXPECT_EQ(ask("?X1"), std::to_string(many - 1) + "\r\n");  // every line was still obeyed

  controller->recordReceivedLines();
  for (std::size_t i = 0; i < 3 * many; ++i) {
    send("X1S" + std::to_string(i));
    ASSERT_LE(controller->receivedLines().size(), VirtualController::kMaxRecordedLines);
  }
  const auto& lines = controller->receivedLines();
  ASSERT_GE(lines.size(), VirtualController::kMaxRecordedLines / 2);
  EXPECT_EQ(lines.back(), "X1S" + std::to_string(3 * many - 1));
  EXPECT_EQ(lines.front(), "X1S" + std::to_string(3 * many - lines.size()));

  controller->recordReceivedLines(false);
  send("X1S1");
  EXPECT_TRUE(controller->receivedLines().empty());
}

TEST_F(ControllerTest, OverlongLineIsDroppedWholeAndTheNextOneWorks) {
  controller->receive(std::string(1000, '9'));
  // X1S7 still belongs to the overlong line; the query after it is read.
  controller->receive("X1S7\r\n?X1\r\n");
  EXPECT_EQ(controller->output(), "0\r\n");
  controller->output().clear();
  controller->receive("X1S7\r\n?X1\r\n");
  EXPECT_EQ(controller->output(), "7\r\n");
}

// A talker keeps what it has to say until it is read or cleared: the reply
// of a new query waits behind an unread one, each reply ending with END.
// The other behaviour, on request: the new reply replaces the unread one.
TEST_F(ControllerTest, AnUnreadReplyIsKeptUntilReadOrCleared) {
  const std::string status("\x00\x80\x00\x00", 4);
  struct Case {
    const char* name;
    bool hold;
    std::vector<std::string> replies;  // as they are read, one after another
  };
  const Case cases[] = {
      {"holding", true, {status, "3\r\n", "-2\r\n"}},
      {"replacing", false, {"-2\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualControllerConfig config = smallStage();
    config.holdUnreadReply = c.hold;
    make(config);
    send("X1S3");
    send("Y1SL-2");
    send("%X1");
    send("?X1");
    send("?Y1");
    std::vector<std::string> read;
    while (!controller->output().empty()) {
      read.push_back(controller->output());
      controller->output().clear();
    }
    EXPECT_EQ(read, c.replies);
  }
}

TEST_F(ControllerTest, ADeviceClearEmptiesTheRepliesAndAHalfReceivedLine) {
  send("X1S3");
  send("%X1");
  send("?X1");
  controller->receive("X1S");  // the rest of this line never comes
  controller->clear();
  EXPECT_TRUE(controller->output().empty());
  controller->receive("9\r\n?X1\r\n");  // "9" alone is no command
  EXPECT_EQ(controller->output(), "3\r\n");
}

}  // namespace
}  // namespace sim
