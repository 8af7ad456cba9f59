// The real program on a virtual X display with the simulated bus, worked with
// real mouse events: a step move of +100 pulses from press to the end of the
// wait, then Close.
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
  void SetUp() override {
    xdotool = FindOnPath("xdotool");
    if (FindOnPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed (xvfb package)";
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed (xdotool package)";
    char pattern[] = "/tmp/t55-step-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::string error;
    ASSERT_TRUE(display.start(dir, error)) << error;
    environment = {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY="};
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

  void stepOfPlus100(const std::vector<std::string>& bus);

  std::string xdotool;
  std::vector<std::string> environment;  // the virtual display, for every child
  std::string dir;
  VirtualDisplay display;
  ChildProcess panel;
};

// A step of +100 pulses on the panel started with `bus` (the options that
// choose its bus), from press to the end of the wait, then Close.
void StepMoveEndToEnd::stepOfPlus100(const std::vector<std::string>& bus) {
  const std::string trace = dir + "/trace.txt";
  std::vector<std::string> options = bus;
  options.insert(options.end(), {"--trace", trace});
  const std::string window = openPanel(options);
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

TEST_F(StepMoveEndToEnd, StepOfPlus100EndsUnlockedAtPosition100) { stepOfPlus100({"--simulate"}); }

// The same step over a simulated "++" adapter: its pseudo-terminal with the
// Prologix firmware, its TCP port with AR488.
TEST_F(StepMoveEndToEnd, StepOfPlus100OverTheAdapterOnAPseudoTerminalAndTcp) {
  struct Row {
    std::vector<std::string> adapterOptions;
    std::string scheme;  // the URL up to the device node or port
    std::string log;
  };
  const Row rows[] = {
      {{"--flavor", "prologix"}, "prologix:", "adapter-pty.log"},
      {{"--flavor", "ar488", "--tcp", "0"}, "prologix+tcp://127.0.0.1:", "adapter-tcp.log"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.scheme);
    ChildProcess adapter;
    std::vector<std::string> argv = {T55_SIM_ADAPTER_PROGRAM};
    argv.insert(argv.end(), r.adapterOptions.begin(), r.adapterOptions.end());
    std::string error;
    const std::string log = dir + "/" + r.log;
    ASSERT_TRUE(adapter.start(argv, environment, log, error)) << error;
    // Its first line names where it serves.
    std::string where;
    ASSERT_TRUE(WaitUntil(
        [&] {
          const std::vector<std::string> lines = readLines(log);
          where = lines.empty() ? std::string() : lines[0];
          return !where.empty() || !adapter.running();
        },
        kLimit));
    ASSERT_TRUE(adapter.running()) << readAll(log);
    stepOfPlus100({"--bus", r.scheme + where + "?reset_ms=0"});
    EXPECT_TRUE(adapter.running()) << readAll(log);
    adapter.terminate();
    if (HasFailure()) return;
  }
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

}  // namespace
}  // namespace e2e
