#pragma once

// The real program on a virtual X display with the simulated bus, worked with
// real mouse events through xdotool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace e2e {

inline constexpr char kTitle[] = "T55/T65Controller sample program";
inline constexpr auto kLimit = std::chrono::seconds(30);

// Client-area points, in pixels (twips / 15), of the controls clicked.
struct Point {
  int x;
  int y;
};
inline constexpr Point kStepMovement{26, 288};  // optMoveStyle(1): Frame3 120,3600 + 120,600
inline constexpr Point kPlusButton{400, 308};   // btnMove(0): 5400,4200 1215x855
inline constexpr Point kCloseButton{400, 28};   // btnClose: 5280,240 1335x375
inline constexpr Point kSetPosition{400, 200};  // btnSetPosition: 5400,2760 1215x495
inline constexpr Point kDialogClose{144, 60};   // CancelButton of the dialog: 1560,720 1215x375
inline constexpr Point kBoardList{148, 34};    // cmbBoardNumber: Frame1 120,120 + 1440,240 1335x300
inline constexpr Point kAddressList{148, 66};  // cmbAddress: Frame1 + 1440,720
inline constexpr Point kAxisList{148, 98};     // cmbAxis: Frame1 + 1440,1200
inline constexpr Point kStepEntry{135, 295};   // txtStep: Frame3 120,3600 + 1680,600 615x270

inline std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Index of the first line at or after `from` that starts with `prefix` and
// holds `part`; lines.size() when there is none.
inline std::size_t find(const std::vector<std::string>& lines, std::size_t from,
                        const std::string& prefix, const std::string& part = {}) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (startsWith(lines[i], prefix) && contains(lines[i], part)) return i;
  }
  return lines.size();
}

class PanelEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { startDisplay("1024x768x24"); }

  // A virtual display with one screen of `screen` (width x height x depth).
  void startDisplay(const std::string& screen) {
    xdotool = FindOnPath("xdotool");
    if (FindOnPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed (xvfb package)";
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed (xdotool package)";
    char pattern[] = "/tmp/t55-panel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::string error;
    ASSERT_TRUE(display.start(dir, error, screen)) << error;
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
    if (!panel.running()) {
      const std::optional<int> status = panel.waitFor(std::chrono::milliseconds(0));
      ADD_FAILURE() << "the program ended at start, status " << status.value_or(0)
                    << "; its output:\n"
                    << readAll(dir + "/panel.log");
      return {};
    }
    const std::string window = windowId();
    EXPECT_FALSE(window.empty()) << "program output:\n" << readAll(dir + "/panel.log");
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

}  // namespace e2e
