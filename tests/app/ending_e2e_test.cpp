// The real program ended from outside while it works, under real mouse
// events: SIGINT, SIGTERM and SIGHUP stop a move under way with the stop
// command, then take the device and the board offline, and the program then
// ends by that signal. When the X server dies, the toolkit ends the program
// with status 1, but the stop command and the two ibonl still go out first.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "panel_e2e_fixture.h"
#include "trace_file.h"

namespace e2e {
namespace {

enum class State { AtRest, HeldJog, StepWait };

constexpr int kDisplayLost = 0;

struct SignalCase {
  const char* name;
  State state;
  int signalNumber;  // kDisplayLost: the X server ends instead
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EndFromOutside : public PanelEndToEnd, public ::testing::WithParamInterface<SignalCase> {};

// A jog and a step of 9999999 pulses send the same line; only the step waits.
constexpr char kLongDrive[] = "\"X1L100R200F1000P9999999UG\\r\\n\"";

TEST_P(EndFromOutside, StopsWhatMovesThenGoesOffline) {
  const SignalCase& c = GetParam();
  const std::string trace = dir + "/trace.txt";
  const std::string window = openPanel({"--simulate", "--trace", trace});
  ASSERT_FALSE(window.empty());
  if (c.state == State::StepWait) {
    click(window, kStepMovement);
    click(window, kStepEntry);
    xdo({"key", "ctrl+a"});
    xdo({"type", "9999999"});
  }
  const std::size_t before = TraceTexts(trace).size();

  std::vector<std::string> lines;
  if (c.state != State::AtRest) {
    press(window, kPlusButton);
    if (c.state == State::StepWait) release();
    // Under way: the drive command went out, and a refresh (jog) or an SRQ
    // test (step wait) followed it.
    const char* const after = c.state == State::HeldJog ? "ibrd(" : "ibwait(";
    ASSERT_TRUE(WaitUntil(
        [&] {
          lines = TraceTexts(trace);
          return find(lines, find(lines, before, "ibwrt(", kLongDrive), after) < lines.size();
        },
        kLimit))
        << "the move did not start:\n"
        << readAll(trace);
  }

  if (c.signalNumber == kDisplayLost) {
    display.stop();
  } else {
    ASSERT_TRUE(panel.sendSignal(c.signalNumber));
  }
  const std::optional<int> status = panel.waitFor(kLimit);
  ASSERT_TRUE(status.has_value()) << "still running after the signal";
  EXPECT_EQ(*status, c.signalNumber == kDisplayLost ? 1 : -c.signalNumber)
      << readAll(dir + "/panel.log");

  lines = TraceTexts(trace);
  EXPECT_EQ(TimeFault(ReadTrace(trace)), "");
  ASSERT_GE(lines.size(), before + 2) << readAll(trace);
  const std::size_t offline = lines.size() - 2;
  EXPECT_TRUE(startsWith(lines[offline], "ibonl(2, 0)")) << readAll(trace);
  EXPECT_TRUE(startsWith(lines.back(), "ibonl(1, 0)")) << readAll(trace);
  if (c.state == State::AtRest) {
    EXPECT_EQ(offline, before) << "at rest only the two go offline:\n" << readAll(trace);
    return;
  }
  const std::size_t drive = find(lines, before, "ibwrt(", kLongDrive);
  const std::size_t stop = find(lines, drive, "ibwrt(", "\"E\\r\\n\"");
  ASSERT_LT(stop, offline) << "no stop command before going offline:\n" << readAll(trace);
  // After the stop command only refreshes, then the two ibonl.
  for (std::size_t i = stop + 1; i < offline; ++i) {
    EXPECT_TRUE(startsWith(lines[i], "ibwrt(2, \"%X1\\r\\n\"") ||
                startsWith(lines[i], "ibwrt(2, \"?X1\\r\\n\"") || startsWith(lines[i], "ibrd("))
        << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndFromOutside,
    ::testing::Values(SignalCase{"AtRestSIGHUP", State::AtRest, SIGHUP},
                      SignalCase{"HeldJogSIGTERM", State::HeldJog, SIGTERM},
                      SignalCase{"HeldJogSIGINT", State::HeldJog, SIGINT},
                      SignalCase{"StepWaitSIGTERM", State::StepWait, SIGTERM},
                      SignalCase{"AtRestDisplayLost", State::AtRest, kDisplayLost},
                      SignalCase{"HeldJogDisplayLost", State::HeldJog, kDisplayLost},
                      SignalCase{"StepWaitDisplayLost", State::StepWait, kDisplayLost}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
