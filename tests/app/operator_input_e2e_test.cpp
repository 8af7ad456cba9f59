// The real program on a virtual X display, worked with real mouse and
// keyboard events: the mouse wheel over the lists, Esc and Return, and the
// windows' places on a small scaled screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "panel_e2e_fixture.h"
#include "trace_file.h"

namespace e2e {
namespace {

// The trace lines from `from` on that hold `part`.
std::size_t count(const std::vector<std::string>& lines, std::size_t from,
                  const std::string& part) {
  std::size_t n = 0;
  for (std::size_t i = from; i < lines.size(); ++i) n += contains(lines[i], part) ? 1 : 0;
  return n;
}

constexpr char kStopWrite[] = "\"E\\r\\n\"";

class InputEndToEnd : public PanelEndToEnd {
 protected:
  // Waits until the trace holds `n` stop commands from line `from` on.
  bool stopsReach(const std::string& trace, std::size_t from, std::size_t n) {
    return WaitUntil([&] { return count(TraceTexts(trace), from, kStopWrite) >= n; }, kLimit);
  }
};

// Wheel notches over the three lists of Frame1 reconnect nothing and change
// no axis: the STOP click that follows is the first traffic, on axis X.
TEST_F(InputEndToEnd, TheWheelOverTheListsSendsNothing) {
  const std::string trace = dir + "/trace.txt";
  const std::string window = openPanel({"--simulate", "--trace", trace});
  ASSERT_FALSE(window.empty());
  const std::size_t before = TraceTexts(trace).size();
  for (Point list : {kBoardList, kAddressList, kAxisList}) {
    xdo({"mousemove", "--window", window, std::to_string(list.x), std::to_string(list.y), "click",
         "--repeat", "3", "5", "click", "4"});
  }
  click(window, {330, 308});  // btnStop: 4320,4200 1095x855
  ASSERT_TRUE(stopsReach(trace, before, 1)) << readAll(trace);
  const std::vector<std::string> lines = TraceTexts(trace);
  EXPECT_EQ(find(lines, before, "ibwrt("), find(lines, before, "ibwrt(", kStopWrite))
      << "nothing written before the stop command";
  EXPECT_EQ(count(lines, before, "ibonl("), 0u);
  EXPECT_EQ(count(lines, before, "ibfind("), 0u);
  EXPECT_LT(find(lines, before, "ibwrt(", "\"%X1\\r\\n\""), lines.size()) << "still axis X";
}

// Esc is STOP, also during the wait for a step move, which it ends; Return
// clicks a focused push button but not a move button.
TEST_F(InputEndToEnd, EscStopsEvenDuringAStepWaitAndReturnClicksStop) {
  const std::string trace = dir + "/trace.txt";
  const std::string window = openPanel({"--simulate", "--trace", trace});
  ASSERT_FALSE(window.empty());
  xdo({"windowfocus", "--sync", window});
  const std::size_t before = TraceTexts(trace).size();

  xdo({"key", "Escape"});
  ASSERT_TRUE(stopsReach(trace, before, 1)) << "Esc sent no stop command\n" << readAll(trace);

  xdo({"key", "Return"});         // the focus is on "<<< (-)" at start: nothing
  xdo({"key", "Tab", "Return"});  // STOP
  ASSERT_TRUE(stopsReach(trace, before, 2)) << "Return on STOP sent no stop command";
  EXPECT_EQ(count(TraceTexts(trace), before, "P9999999"), 0u) << "Return moved the axis";

  // A step of 9999999 pulses, ended by Esc inside the wait.
  click(window, kStepMovement);
  click(window, kStepEntry);
  xdo({"key", "ctrl+a", "type", "9999999"});
  press(window, kPlusButton);
  release();
  const bool waiting = WaitUntil(
      [&] { return find(TraceTexts(trace), before, "ibwait(") < TraceTexts(trace).size(); },
      kLimit);
  ASSERT_TRUE(waiting) << "the wait did not start\n" << readAll(trace);
  xdo({"key", "Escape"});
  ASSERT_TRUE(stopsReach(trace, before, 3)) << "Esc in the wait sent no stop command";
  // The wait has ended: after the refreshes no SRQ test follows.
  std::vector<std::string> lines;
  const bool settled = WaitUntil(
      [&] {
        lines = TraceTexts(trace);
        const std::size_t stop =
            find(lines, find(lines, before, "ibwrt(", "P9999999UG"), "ibwrt(", kStopWrite);
        return stop < lines.size() && count(lines, stop, "\"?X1\\r\\n\"") >= 2;
      },
      kLimit);
  ASSERT_TRUE(settled) << readAll(trace);
  const std::size_t stop =
      find(lines, find(lines, before, "ibwrt(", "P9999999UG"), "ibwrt(", kStopWrite);
  EXPECT_EQ(find(lines, find(lines, stop, "ibwrt(", "\"?X1\\r\\n\""), "ibwait("), lines.size())
      << "the wait went on after Esc";
}

// On a 1920 x 1080 screen at a scale factor of 2 the panel's place would put
// its move buttons below the screen's edge; it opens moved up instead, and so
// does the position dialog. Geometry in the screen's pixels.
class SmallScreenEndToEnd : public PanelEndToEnd {
 protected:
  void SetUp() override {
    startDisplay("1920x1080x24");
    environment.push_back("QT_SCALE_FACTOR=2");
  }

  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Geometry geometryOf(const std::string& window) {
    Geometry g;
    std::istringstream in(xdo({"getwindowgeometry", "--shell", window}));
    for (std::string line; std::getline(in, line);) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const int value = std::atoi(line.c_str() + eq + 1);
      const std::string key = line.substr(0, eq);
      if (key == "X") g.x = value;
      if (key == "Y") g.y = value;
      if (key == "WIDTH") g.width = value;
      if (key == "HEIGHT") g.height = value;
    }
    return g;
  }
};

TEST_F(SmallScreenEndToEnd, PanelAndDialogOpenFullyOnScreen) {
  const std::string window = openPanel({"--simulate"});
  ASSERT_FALSE(window.empty());
  const Geometry panelAt = geometryOf(window);
  EXPECT_EQ(panelAt.width, 900);
  EXPECT_EQ(panelAt.height, 686);
  EXPECT_EQ(panelAt.x, 474) << "the given left edge, 237 at twice the size";
  EXPECT_EQ(panelAt.y + panelAt.height, 1080) << "moved up just enough";

  click(window, {kSetPosition.x * 2, kSetPosition.y * 2});
  ASSERT_TRUE(WaitUntil([&] { return WindowShown(display.name(), "Input position"); }, kLimit));
  std::istringstream ids(xdo({"search", "--onlyvisible", "--name", "^Input position$"}));
  std::string dialog;
  ids >> dialog;
  ASSERT_FALSE(dialog.empty());
  const Geometry dialogAt = geometryOf(dialog);
  EXPECT_EQ(dialogAt.x, 964);
  EXPECT_EQ(dialogAt.y + dialogAt.height, 1080);
}

}  // namespace
}  // namespace e2e
