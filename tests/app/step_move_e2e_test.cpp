// The real program on a virtual X display with the simulated bus, worked with
// real mouse and keyboard events: a step move of +100 pulses from press to the
// end of the wait, then Close; the position dialog; the mouse wheel over the
// lists; Esc and Return; the windows' places on a small scaled screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace e2e {
namespace {

constexpr char kTitle[] = "T55/T65Controller sample program";
constexpr auto kLimit = std::chrono::seconds(30);

// Client-area points, in pixels (twips / 15), of the controls clicked.
struct Point {
  int x;
  int y;
};
constexpr Point kStepMovement{26, 288};  // optMoveStyle(1): Frame3 120,3600 + 120,600
constexpr Point kPlusButton{400, 308};   // btnMove(0): 5400,4200 1215x855
constexpr Point kCloseButton{400, 28};   // btnClose: 5280,240 1335x375
constexpr Point kSetPosition{400, 200};  // btnSetPosition: 5400,2760 1215x495
constexpr Point kDialogClose{144, 60};   // CancelButton of the dialog: 1560,720 1215x375
constexpr Point kBoardList{148, 34};     // cmbBoardNumber: Frame1 120,120 + 1440,240 1335x300
constexpr Point kAddressList{148, 66};   // cmbAddress: Frame1 + 1440,720
constexpr Point kAxisList{148, 98};      // cmbAxis: Frame1 + 1440,1200
constexpr Point kStepEntry{135, 295};    // txtStep: Frame3 120,3600 + 1680,600 615x270

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Index of the first line at or after `from` that starts with `prefix` and
// holds `part`; lines.size() when there is none.
std::size_t find(const std::vector<std::string>& lines, std::size_t from, const std::string& prefix,
                 const std::string& part = {}) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (startsWith(lines[i], prefix) && contains(lines[i], part)) return i;
  }
  return lines.size();
}

class StepMoveEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { startDisplay("1024x768x24"); }

  // A virtual display with one screen of `screen` (width x height x depth).
  void startDisplay(const std::string& screen) {
    xdotool = FindOnPath("xdotool");
    if (FindOnPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed (xvfb package)";
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed (xdotool package)";
    char pattern[] = "/tmp/t55-step-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::string error;
    ASSERT_TRUE(display.start(dir, error, screen)) << error;
    environment = {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=",
                   "QT_SCALE_FACTOR=1", "QT_SCREEN_SCALE_FACTORS=", "QT_FONT_DPI="};
  }

  void TearDown() override {
    panel.terminate();
    if (!HasFailure() && !dir.empty()) (void)std::system(("rm -rf '" + dir + "'").c_str());
  }

  // Runs xdotool with `arguments` and returns what it printed.
  std::string xdo(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {xdotool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess tool;
    std::string error;
    const std::string log = dir + "/xdotool.log";
    EXPECT_TRUE(tool.start(argv, environment, log, error)) << error;
    const std::optional<int> status = tool.waitFor(kLimit);
    EXPECT_TRUE(status.has_value() && *status == 0) << "xdotool failed: " << readAll(log);
    return readAll(log);
  }

  // The panel's shown window.
  std::string windowId() {
    std::istringstream ids(
        xdo({"search", "--onlyvisible", "--name", std::string("^") + kTitle + "$"}));
    std::string id;
    ids >> id;
    return id;
  }

  // Starts the program with `options` and waits for its panel to be shown; the
  // panel's window, or empty with a failure recorded.
  std::string openPanel(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {T55_PANEL_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    std::string error;
    EXPECT_TRUE(panel.start(argv, environment, dir + "/panel.log", error)) << error;
    EXPECT_TRUE(
        WaitUntil([&] { return WindowShown(display.name(), kTitle) || !panel.running(); }, kLimit))
        << "no window; program output:\n"
        << readAll(dir + "/panel.log");
    const std::string window = windowId();
    EXPECT_FALSE(window.empty());
    return window;
  }

  void press(const std::string& window, Point p) {
    xdo({"mousemove", "--window", window, std::to_string(p.x), std::to_string(p.y), "mousedown",
         "1"});
  }
  void release() { xdo({"mouseup", "1"}); }
  void click(const std::string& window, Point p) {
    press(window, p);
    release();
  }

  std::string xdotool;
  std::vector<std::string> environment;  // the virtual display, for every child
  std::string dir;
  VirtualDisplay display;
  ChildProcess panel;
};

TEST_F(StepMoveEndToEnd, StepOfPlus100EndsUnlockedAtPosition100) {
  const std::string trace = dir + "/trace.txt";
  const std::string window = openPanel({"--simulate", "--trace", trace});
  ASSERT_FALSE(window.empty());

  click(window, kStepMovement);
  const std::size_t before = readLines(trace).size();
  press(window, kPlusButton);
  release();

  // The move ends when the controller's service request is polled with bit 6;
  // the refresh after it reads the position.
  std::vector<std::string> lines;
  std::size_t poll = 0;
  std::size_t position = 0;
  const bool ended = WaitUntil(
      [&] {
        lines = readLines(trace);
        poll = find(lines, before, "ibrsp(", "spr=0x40");
        position = find(lines, poll, "ibwrt(", "\"?X1\\r\\n\"");
        return position + 1 < lines.size() || !panel.running();
      },
      kLimit);
  ASSERT_TRUE(ended && panel.running()) << readAll(dir + "/panel.log") << readAll(trace);

  const std::size_t drive = find(lines, before, "ibwrt(", "\"X1L100R200F1000P100UG\\r\\n\"");
  ASSERT_LT(drive, poll) << "no step drive command before the end of the wait";
  ASSERT_GT(poll, 0u);
  EXPECT_TRUE(startsWith(lines[poll - 1], "ibwait(") && contains(lines[poll - 1], "SRQI"))
      << "the poll that ended the wait follows an SRQ test that found SRQ: " << lines[poll - 1];
  // The refresh after the wait: status query and its reply, position query and 100.
  ASSERT_GE(poll + 5, position);
  EXPECT_TRUE(contains(lines[poll + 1], "\"%X1\\r\\n\"")) << lines[poll + 1];
  EXPECT_TRUE(startsWith(lines[poll + 2], "ibrd(")) << lines[poll + 2];
  EXPECT_TRUE(startsWith(lines[position + 1], "ibrd(") &&
              contains(lines[position + 1], "\"100\\r\\n\""))
      << lines[position + 1];
  // Nothing waits any more: no SRQ test after the refresh.
  EXPECT_EQ(find(lines, position, "ibwait("), lines.size());

  // Unlocked: Close is enabled again and works; it stops, then goes offline.
  click(window, kCloseButton);
  const std::optional<int> status = panel.waitFor(kLimit);
  ASSERT_TRUE(status.has_value()) << "Close did not end the program";
  EXPECT_EQ(*status, 0) << readAll(dir + "/panel.log");
  const std::vector<std::string> all = readLines(trace);
  const std::size_t stop = find(all, position, "ibwrt(", "\"E\\r\\n\"");
  ASSERT_LT(stop, all.size()) << "Close sent no stop command";
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(startsWith(all[all.size() - 2], "ibonl(")) << all[all.size() - 2];
  EXPECT_TRUE(startsWith(all.back(), "ibonl(")) << all.back();
  // Close's own refresh read the position 100 as well.
  EXPECT_LT(find(all, stop, "ibrd(", "\"100\\r\\n\""), all.size());
}

// The position dialog as the window manager sees it: its caption alone, with
// nothing of the program's name appended.
class PositionDialogEndToEnd : public StepMoveEndToEnd {};

TEST_F(PositionDialogEndToEnd, IsCaptionedInputPositionAndClosesWithItsCloseButton) {
  const std::string window = openPanel({"--simulate"});
  ASSERT_FALSE(window.empty());

  click(window, kSetPosition);
  ASSERT_TRUE(WaitUntil([&] { return WindowShown(display.name(), "Input position"); }, kLimit))
      << "no window captioned exactly \"Input position\"; shown: "
      << xdo({"search", "--onlyvisible", "--name", "Input position", "getwindowname", "%@"});

  std::istringstream ids(xdo({"search", "--onlyvisible", "--name", "^Input position$"}));
  std::string dialog;
  ids >> dialog;
  ASSERT_FALSE(dialog.empty());
  click(dialog, kDialogClose);
  EXPECT_TRUE(WaitUntil([&] { return !WindowShown(display.name(), "Input position"); }, kLimit));
  EXPECT_TRUE(panel.running());
}

// The trace lines from `from` on that hold `part`.
std::size_t count(const std::vector<std::string>& lines, std::size_t from, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t i = from; i < lines.size(); ++i) n += contains(lines[i], part) ? 1 : 0;
  return n;
}

constexpr char kStopWrite[] = "\"E\\r\\n\"";

class InputEndToEnd : public StepMoveEndToEnd {
 protected:
  // Waits until the trace holds `n` stop commands from line `from` on.
  bool stopsReach(const std::string& trace, std::size_t from, std::size_t n) {
    return WaitUntil([&] { return count(readLines(trace), from, kStopWrite) >= n; }, kLimit);
  }
};

// Wheel notches over the three lists of Frame1 reconnect nothing and change
// no axis: the STOP click that follows is the first traffic, on axis X.
TEST_F(InputEndToEnd, TheWheelOverTheListsSendsNothing) {
  const std::string trace = dir + "/trace.txt";
  const std::string window = openPanel({"--simulate", "--trace", trace});
  ASSERT_FALSE(window.empty());
  const std::size_t before = readLines(trace).size();
  for (Point list : {kBoardList, kAddressList, kAxisList}) {
    xdo({"mousemove", "--window", window, std::to_string(list.x), std::to_string(list.y), "click",
         "--repeat", "3", "5", "click", "4"});
  }
  click(window, {330, 308});  // btnStop: 4320,4200 1095x855
  ASSERT_TRUE(stopsReach(trace, before, 1)) << readAll(trace);
  const std::vector<std::string> lines = readLines(trace);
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
  const std::size_t before = readLines(trace).size();

  xdo({"key", "Escape"});
  ASSERT_TRUE(stopsReach(trace, before, 1)) << "Esc sent no stop command\n" << readAll(trace);

  xdo({"key", "Return"});  // the focus is on "<<< (-)" at start: nothing
  xdo({"key", "Tab", "Return"});  // STOP
  ASSERT_TRUE(stopsReach(trace, before, 2)) << "Return on STOP sent no stop command";
  EXPECT_EQ(count(readLines(trace), before, "P9999999"), 0u) << "Return moved the axis";

  // A step of 9999999 pulses, ended by Esc inside the wait.
  click(window, kStepMovement);
  click(window, kStepEntry);
  xdo({"key", "ctrl+a", "type", "9999999"});
  press(window, kPlusButton);
  release();
  const bool waiting = WaitUntil(
      [&] { return find(readLines(trace), before, "ibwait(") < readLines(trace).size(); }, kLimit);
  ASSERT_TRUE(waiting) << "the wait did not start\n" << readAll(trace);
  xdo({"key", "Escape"});
  ASSERT_TRUE(stopsReach(trace, before, 3)) << "Esc in the wait sent no stop command";
  // The wait has ended: after the refreshes no SRQ test follows.
  std::vector<std::string> lines;
  const bool settled = WaitUntil(
      [&] {
        lines = readLines(trace);
        const std::size_t stop = find(lines, find(lines, before, "ibwrt(", "P9999999UG"), "ibwrt(", kStopWrite);
        return stop < lines.size() && count(lines, stop, "\"?X1\\r\\n\"") >= 2;
      },
      kLimit);
  ASSERT_TRUE(settled) << readAll(trace);
  const std::size_t stop = find(lines, find(lines, before, "ibwrt(", "P9999999UG"), "ibwrt(", kStopWrite);
  EXPECT_EQ(find(lines, find(lines, stop, "ibwrt(", "\"?X1\\r\\n\""), "ibwait("), lines.size())
      << "the wait went on after Esc";
}

// On a 1920 x 1080 screen at a scale factor of 2 the panel's place would put
// its move buttons below the screen's edge; it opens moved up instead, and so
// does the position dialog. Geometry in the screen's pixels.
class SmallScreenEndToEnd : public StepMoveEndToEnd {
 protected:
  void SetUp() override {
    startDisplay("1920x1080x24");
    for (std::string& e : environment) {
      if (e.starts_with("QT_SCALE_FACTOR=")) e = "QT_SCALE_FACTOR=2";
    }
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
