// The real program on a virtual X display with the simulated bus: what the
// controller receives at start-up, and how the program ends and refuses.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>

#include "child_process.h"
#include "panel_e2e_fixture.h"
#include "trace_file.h"

namespace e2e {
namespace {

// The command line of each write in the trace, without CR LF.
std::vector<std::string> writtenLines(const std::vector<std::string>& trace) {
  std::vector<std::string> result;
  for (const std::string& line : trace) {
    if (line.rfind("ibwrt(", 0) != 0) continue;
    const std::size_t open = line.find('"');
    const std::size_t close = line.find("\\r\\n\"", open);
    result.push_back(open != std::string::npos && close != std::string::npos
                         ? line.substr(open + 1, close - open - 1)
                         : line);
  }
  return result;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/t55-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    panel.terminate();
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (!HasFailure()) (void)std::system(cleanup.c_str());
  }

  std::string dir;
  VirtualDisplay display;
  ChildProcess panel;
};

TEST_F(EndToEnd, StartUpSendsAxisCodeStatusAndPositionQueryFirstThenClosesOnRequest) {
  std::string error;
  if (FindOnPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed (xvfb package)";
  ASSERT_TRUE(display.start(dir, error)) << error;
  const std::string trace = dir + "/trace.txt";
  ASSERT_TRUE(panel.start({T55_PANEL_PROGRAM, "--simulate", "--trace", trace},
                          {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"}, dir + "/panel.log",
                          error))
      << error;

  // The window is shown once the start-up has read the position of axis 1.
  ASSERT_TRUE(WaitUntil([&] { return WindowShown(display.name(), kTitle) || !panel.running(); },
                        kLimit))
      << "no window; program output:\n"
      << readAll(dir + "/panel.log");
  ASSERT_TRUE(panel.running()) << readAll(dir + "/panel.log");

  const std::vector<std::string> atStart = TraceTexts(trace);
  const std::vector<std::string> written = writtenLines(atStart);
  ASSERT_GE(written.size(), 3u) << readAll(trace);
  EXPECT_EQ(std::vector<std::string>(written.begin(), written.begin() + 3),
            (std::vector<std::string>{"X1", "%X1", "?X1"}));
  // The position reply was read before the window appeared.
  ASSERT_FALSE(atStart.empty());
  EXPECT_EQ(atStart.back().rfind("ibrd(", 0), 0u) << atStart.back();

  // The close box: no stop command, device and board offline, program ends.
  ASSERT_TRUE(RequestWindowClose(display.name(), kTitle));
  const std::optional<int> status = panel.waitFor(kLimit);
  ASSERT_TRUE(status.has_value()) << "still running after the close request";
  EXPECT_EQ(*status, 0) << readAll(dir + "/panel.log");
  const std::vector<std::string> all = TraceTexts(trace);
  EXPECT_EQ(TimeFault(ReadTrace(trace)), "");
  ASSERT_EQ(all.size(), atStart.size() + 2) << readAll(trace);
  EXPECT_EQ(all[all.size() - 2].rfind("ibonl(2, 0)", 0), 0u) << all[all.size() - 2];
  EXPECT_EQ(all.back().rfind("ibonl(1, 0)", 0), 0u) << all.back();
  EXPECT_EQ(writtenLines(all), written);
}

// No driver library: one line says so, the panel opens all the same and every
// call fails, so it reports the missing board; nothing is ever written.
TEST_F(EndToEnd, WithoutADriverThePanelOpensAndReportsNoBoard) {
  std::string error;
  if (FindOnPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed (xvfb package)";
  ASSERT_TRUE(display.start(dir, error)) << error;
  const std::string trace = dir + "/trace.txt";
  ASSERT_TRUE(panel.start(
      {T55_PANEL_PROGRAM, "--gpib-library", dir + "/no-such-libgpib.so.0", "--trace", trace},
      {"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"}, dir + "/panel.log", error))
      << error;
  ASSERT_TRUE(WaitUntil([&] { return WindowShown(display.name(), kTitle) || !panel.running(); },
                        kLimit))
      << readAll(dir + "/panel.log");
  ASSERT_TRUE(panel.running()) << readAll(dir + "/panel.log");

  // Step 3 and step 4 of the start-up each look for board 0: the trace shows
  // the first, and the second as its repetition once the program has ended.
  const std::vector<std::string> calls = TraceTexts(trace);
  EXPECT_EQ(calls, (std::vector<std::string>{"ibfind(\"GPIB0\") = -1 ibsta=0x8000 ERR"}));
  const std::string log = readAll(dir + "/panel.log");
  EXPECT_NE(log.find("t55t65-panel: no GPIB driver could be loaded: "), std::string::npos) << log;
  EXPECT_NE(log.find("no-such-libgpib.so.0"), std::string::npos) << log;

  ASSERT_TRUE(RequestWindowClose(display.name(), kTitle));
  const std::optional<int> status = panel.waitFor(kLimit);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // Nothing was open, so nothing goes offline.
  EXPECT_EQ(TraceTexts(trace), (std::vector<std::string>{"ibfind(\"GPIB0\") = -1 ibsta=0x8000 ERR",
                                                          "(last line repeated 1 time)"}));
  EXPECT_EQ(TimeFault(ReadTrace(trace)), "");
}

TEST_F(EndToEnd, RefusesBadOptionsBeforeAnyWindowOpens) {
  struct Row {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Row rows[] = {
      {{"--simulate", "--sim-devices", "0:99"}, "--sim-devices: '0:99' is not board:address"},
      {{"--frobnicate"}, "Unknown option 'frobnicate'"},
      {{"--simulate", "--trace", "/nonexistent-dir/trace.txt"}, "--trace: cannot write"},
  };
  for (const Row& r : rows) {
    std::vector<std::string> argv = {T55_PANEL_PROGRAM};
    argv.insert(argv.end(), r.arguments.begin(), r.arguments.end());
    SCOPED_TRACE(r.message);
    std::string error;
    // No display at all: a refusal must come before the toolkit needs one.
    ASSERT_TRUE(panel.start(argv, {"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="},
                            dir + "/refused.log", error))
        << error;
    const std::optional<int> status = panel.waitFor(kLimit);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 2);
    EXPECT_NE(readAll(dir + "/refused.log").find(r.message), std::string::npos)
        << readAll(dir + "/refused.log");
  }
}

TEST_F(EndToEnd, WithoutDisplaySaysSoInsteadOfFailingInThePlatformPlugin) {
  std::string error;
  ASSERT_TRUE(panel.start({T55_PANEL_PROGRAM, "--simulate"},
                          {"DISPLAY=", "QT_QPA_PLATFORM=", "WAYLAND_DISPLAY="},
                          dir + "/nodisplay.log", error))
      << error;
  const std::optional<int> status = panel.waitFor(kLimit);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_NE(readAll(dir + "/nodisplay.log").find("no display"), std::string::npos)
      << readAll(dir + "/nodisplay.log");
}

TEST_F(EndToEnd, HelpAndVersionNeedNoDisplay) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    std::string error;
    ASSERT_TRUE(panel.start({T55_PANEL_PROGRAM, option}, {"DISPLAY=", "QT_QPA_PLATFORM="},
                            dir + "/out.log", error));
    const std::optional<int> status = panel.waitFor(kLimit);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_NE(readAll(dir + "/out.log").find("t55t65-panel"), std::string::npos);
  }
}

// An X server that resets when its last client leaves drops a client that
// connects meanwhile: the window searches that come and go while the program
// starts could then cost it its display. A reset also clears the root
// window's properties, which is what this looks for.
TEST_F(EndToEnd, TheVirtualDisplayDoesNotResetWhenItsLastClientLeaves) {
  std::string error;
  if (FindOnPath("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed (xvfb package)";
  ASSERT_TRUE(display.start(dir, error)) << error;
  const unsigned char mark[] = "kept";
  Display* first = XOpenDisplay(display.name().c_str());
  ASSERT_NE(first, nullptr);
  const Atom name = XInternAtom(first, "T55_TEST_MARK", False);
  XChangeProperty(first, DefaultRootWindow(first), name, XA_STRING, 8, PropModeReplace, mark,
                  sizeof mark - 1);
  XCloseDisplay(first);

  Display* second = XOpenDisplay(display.name().c_str());
  ASSERT_NE(second, nullptr);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom again = XInternAtom(second, "T55_TEST_MARK", True);
  if (again != None)
    XGetWindowProperty(second, DefaultRootWindow(second), again, 0, 16, False, XA_STRING, &type,
                       &format, &count, &after, &data);
  const std::string found = data != nullptr ? reinterpret_cast<const char*>(data) : "";
  if (data != nullptr) XFree(data);
  XCloseDisplay(second);
  EXPECT_EQ(found, "kept") << "the display was reset when its only client left";
}

}  // namespace
}  // namespace e2e
