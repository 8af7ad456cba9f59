#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/command_set.h"
#include "controller/controller_link.h"
#include "gpib/driver.h"
#include "tests/support/test_link_host.h"

namespace lossy {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What lossy_link.sh hands the program it runs beside the simulated gateway
// or adapter: the --bus URL that reaches it, and the file where it logs each
// line its controller receives.
struct Options {
  std::string url;
  std::string lineLog;
};

// Reads --url=URL and --line-log=FILE (both needed) and nothing else from
// the arguments; false with `error` set when they are not that.
bool ReadOptions(int argc, char** argv, Options& options, std::string& error);

// The speeds of the moves here: a short ramp to a fast driving speed.
inline const controller::SpeedTexts kSpeeds{"500", "20", "5000"};
constexpr int kAxis = 1;
constexpr int kAddress = 7;

// The program's link to the controller at board 0, address 7, over the back
// end made from the --bus URL as the program makes it, with a host on the
// real clock whose waits end at a deadline (over this link each pass of a
// wait takes a round trip, so a count of passes bounds nothing useful).
class Session {
 public:
  explicit Session(const std::string& url);

  // A fresh host whose waits give up `limit` from now (pumpLimitReached set).
  void freshHost(milliseconds limit);
  // The start-up (or a reconnection): opens the board and the device, then
  // selects the axis; whether the device is connected.
  bool connect();
  // A step move of `pulses` (below 0: the minus button) as the release
  // handler makes it: service requests cleared, the command, the wait for
  // the move's SRQ. Whether the wait ended before `limit` ran out.
  bool stepMove(long pulses, milliseconds limit);
  // Asks until the axis stands still (any status but "In operation", and the same
  // position twice in a row) within `limit`; the position, or none.
  std::optional<std::int32_t> standstill(milliseconds limit);

  std::vector<std::string> notices;
  std::unique_ptr<gpib::Driver> driver;
  t55test::TestLinkHost host;
  std::unique_ptr<controller::ControllerLink> link;
};

// The times at which the log at `path` shows `line` received, in order.
std::vector<Clock::time_point> LoggedTimes(const std::string& path, const std::string& line);

// The first of `times` at or after `after`; none when there is none.
std::optional<Clock::time_point> FirstAtOrAfter(const std::vector<Clock::time_point>& times,
                                                Clock::time_point after);

}  // namespace lossy
