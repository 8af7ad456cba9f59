// The real program on a virtual X display, worked with real mouse events: a
// step move of +100 pulses from press to the end of the wait, then Close, on
// the simulated bus, through the simulated LAN/GPIB gateway and over the
// simulated "++" adapter, in each of their modes and firmwares.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "panel_e2e_fixture.h"
#include "trace_file.h"

namespace e2e {
namespace {

class StepMoveEndToEnd : public PanelEndToEnd {
 protected:
  void stepOfPlus100EndsUnlockedAtPosition100(std::vector<std::string> options);
};

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// On the bus that `options` choose: a step of +100 pulses from press to the
// end of its wait, ended by the controller's SRQ, then Close.
void StepMoveEndToEnd::stepOfPlus100EndsUnlockedAtPosition100(std::vector<std::string> options) {
  const std::string trace = dir + "/trace.txt";
  options.insert(options.end(), {"--trace", trace});
  const std::string window = openPanel(options);
  ASSERT_FALSE(window.empty());

  click(window, kStepMovement);
  const std::size_t before = TraceTexts(trace).size();
  press(window, kPlusButton);
  release();

  // The move ends when the controller's service request is polled with bit 6;
  // the refresh after it reads the position.
  std::vector<std::string> lines;
  std::size_t poll = 0;
  std::size_t position = 0;
  const bool ended = WaitUntil(
      [&] {
        lines = TraceTexts(trace);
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
  // The wait's SRQ tests that found nothing are folded into their first line
  // and a count. (A first test that waited for an interrupt channel which
  // never came may already find the short move's SRQ.)
  if (find(lines, drive, "ibwait(") + 1 < poll) {
    const std::size_t folded = find(lines, drive, "(last line repeated ");
    ASSERT_LT(folded, poll) << "the SRQ tests of the wait were not folded:\n" << readAll(trace);
    EXPECT_TRUE(startsWith(lines[folded - 1], "ibwait(0, 0x0000) ibsta=0x0100 CMPL"))
        << lines[folded - 1];
  }

  // Unlocked: Close is enabled again and works; it stops, then goes offline.
  click(window, kCloseButton);
  const std::optional<int> status = panel.waitFor(kLimit);
  ASSERT_TRUE(status.has_value()) << "Close did not end the program";
  EXPECT_EQ(*status, 0) << readAll(dir + "/panel.log");
  const std::vector<std::string> all = TraceTexts(trace);
  EXPECT_EQ(TimeFault(ReadTrace(trace)), "");
  const std::size_t stop = find(all, position, "ibwrt(", "\"E\\r\\n\"");
  ASSERT_LT(stop, all.size()) << "Close sent no stop command";
  ASSERT_GE(all.size(), 2u);
  EXPECT_TRUE(startsWith(all[all.size() - 2], "ibonl(")) << all[all.size() - 2];
  EXPECT_TRUE(startsWith(all.back(), "ibonl(")) << all.back();
  // Close's own refresh read the position 100 as well.
  EXPECT_LT(find(all, stop, "ibrd(", "\"100\\r\\n\""), all.size());
}

TEST_F(StepMoveEndToEnd, StepOfPlus100EndsUnlockedAtPosition100) {
  stepOfPlus100EndsUnlockedAtPosition100({"--simulate"});
}

// The same through a LAN/GPIB gateway: the simulated gateway program on
// loopback, reached over VXI-11.
// Starts the simulated gateway program with `options`; the port of its core
// channel, or empty with a failure recorded.
std::string startGatewayProgram(ChildProcess& gateway, const std::string& log,
                                std::vector<std::string> options) {
  std::string error;
  options.insert(options.begin(), T55_SIM_GATEWAY_PROGRAM);
  EXPECT_TRUE(gateway.start(options, {}, log, error)) << error;
  std::string port;
  EXPECT_TRUE(WaitUntil(
      [&] {
        for (const std::string& line : readLines(log)) {
          if (startsWith(line, "core channel: 127.0.0.1:")) port = line.substr(24);
        }
        return !port.empty() || !gateway.running();
      },
      kLimit))
      << readAll(log);
  EXPECT_FALSE(port.empty()) << readAll(log);
  return port;
}

// With the URL's defaults in every mode of the simulated gateway: the step
// ends by SRQ, whichever way the back end finds to see it.
TEST_F(StepMoveEndToEnd, StepOfPlus100ThroughTheSimulatedGatewayInEveryMode) {
  struct Row {
    std::vector<std::string> gatewayOptions;
    bool quiet;  // the panel tells nothing on standard error
  };
  const Row rows[] = {
      {{}, true},
      {{"--no-docmd"}, false},
      {{"--no-bus-commands"}, false},
      {{"--no-intr"}, true},
      {{"--intr-blocked"}, true},
      {{"--no-bus-commands", "--intr-blocked"}, false},
      {{"--no-docmd", "--no-intr"}, false},
  };
  int n = 0;
  for (const Row& r : rows) {
    std::string modes;
    for (const std::string& o : r.gatewayOptions) modes += " " + o;
    SCOPED_TRACE("gateway" + modes);
    ChildProcess gateway;
    const std::string log = dir + "/gateway-" + std::to_string(n++) + ".log";
    const std::string port = startGatewayProgram(gateway, log, r.gatewayOptions);
    ASSERT_FALSE(port.empty());
    stepOfPlus100EndsUnlockedAtPosition100({"--bus", "vxi11://127.0.0.1:" + port + "/gpib0"});
    // The gateway ends at its signal, closing its ports.
    gateway.terminate();
    EXPECT_EQ(gateway.waitFor(std::chrono::milliseconds(0)), std::optional<int>(0));
    if (r.quiet) {
      EXPECT_EQ(readAll(dir + "/panel.log").find("vxi11://"), std::string::npos)
          << readAll(dir + "/panel.log");
    }
    if (HasFailure()) return;
  }
}

// A gateway whose interrupt channel cannot reach this host (NAT, a
// firewall): the wait asked to use it tests SRQ by serial poll instead, the
// step ends by SRQ as before, and the change is told once, on standard error
// and in the trace among the calls.
TEST_F(StepMoveEndToEnd, StepOfPlus100WhenTheInterruptChannelCannotBeMade) {
  ChildProcess gateway;
  const std::string port = startGatewayProgram(gateway, dir + "/gateway.log", {"--intr-blocked"});
  ASSERT_FALSE(port.empty());
  const std::string url = "vxi11://127.0.0.1:" + port + "/gpib0?srq=intr";
  stepOfPlus100EndsUnlockedAtPosition100({"--bus", url});
  const auto told = [](const std::vector<std::string>& lines, const std::string& prefix) {
    long n = 0;
    for (const std::string& line : lines) {
      n += startsWith(line, prefix) && contains(line, "SRQ is tested by serial poll") ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(told(TraceTexts(dir + "/trace.txt"), "notice: " + url + ": "), 1);
  EXPECT_EQ(told(readLines(dir + "/panel.log"), "t55t65-panel: " + url + ": "), 1)
      << readAll(dir + "/panel.log");
}

// The same step over a simulated "++" adapter: its pseudo-terminal with the
// Prologix firmware, its TCP port with AR488, and every firmware it plays
// with the URL's defaults (an Arduino that restarts on opening among them).
// No firmware has its settings saved.
TEST_F(StepMoveEndToEnd, StepOfPlus100OverTheAdapterOnAPseudoTerminalAndTcp) {
  struct Row {
    std::vector<std::string> adapterOptions;
    std::string scheme;  // the URL up to the device node or port
    std::string query;   // the URL's options
  };
  const Row rows[] = {
      {{"--flavor", "prologix"}, "prologix:", "?reset_ms=0"},
      {{"--flavor", "ar488", "--tcp", "0"}, "prologix+tcp://127.0.0.1:", "?reset_ms=0"},
      {{"--firmware", "0.49.14"}, "prologix:", ""},
      {{"--firmware", "0.51.09"}, "prologix:", ""},
      {{"--firmware", "0.51.29"}, "prologix:", ""},
      {{"--firmware", "current"}, "prologix:", ""},
      {{"--firmware", "current", "--verstr", "GPIB-USB"}, "prologix:", ""},
      {{"--firmware", "0.51.09", "--verstr", "GPIB-USB"}, "prologix:", ""},
      {{"--firmware", "current", "--reset-ms", "1200"}, "prologix:", ""},
      {{"--firmware", "prologix-usb"}, "prologix:", ""},
      {{"--firmware", "prologix-ethernet", "--tcp", "0"}, "prologix+tcp://127.0.0.1:", ""},
      {{"--firmware", "0.51.29", "--tcp", "0"}, "prologix+tcp://127.0.0.1:", ""},
  };
  int n = 0;
  for (const Row& r : rows) {
    std::string name;
    for (const std::string& o : r.adapterOptions) name += " " + o;
    SCOPED_TRACE(r.scheme + r.query + name);
    ChildProcess adapter;
    std::vector<std::string> argv = {T55_SIM_ADAPTER_PROGRAM};
    argv.insert(argv.end(), r.adapterOptions.begin(), r.adapterOptions.end());
    std::string error;
    const std::string log = dir + "/adapter-" + std::to_string(n++) + ".log";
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
    stepOfPlus100EndsUnlockedAtPosition100({"--bus", r.scheme + where + r.query});
    EXPECT_TRUE(adapter.running()) << readAll(log);
    adapter.terminate();
    // Its last line counts the times its settings were saved.
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::vector<std::string> lines = readLines(log);
          return !lines.empty() && lines.back() == "EEPROM writes: 0";
        },
        kLimit))
        << readAll(log);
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
