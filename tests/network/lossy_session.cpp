/*
 * Runs moves over a real bus link and times them against the simulator's log. A Session joins a
 * bus driver, a host and a controller link; freshHost arms a deadline that the host's pumps check,
 * and stepMove arms a new one for its own wait. LoggedTimes and FirstAtOrAfter then match a moment
 * in the program with the line's arrival, both on the steady clock.
 */
#include "tests/network/lossy_session.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <thread>

#include "controller/axis_status.h"
#include "gpib/schemes/bus_schemes.h"
#include "sim/line_log.h"

namespace lossy {

bool ReadOptions(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--url=", 0) == 0) {
      options.url = a.substr(6);
    } else if (a.rfind("--line-log=", 0) == 0) {
      options.lineLog = a.substr(11);
    } else {
      error = "cannot use '" + a + "'";
      return false;
    }
  }
  if (options.url.empty() || options.lineLog.empty()) {
    error = "needs --url=URL and --line-log=FILE (lossy_link.sh gives both)";
    return false;
  }
  const std::string reason = gpib::CheckBusUrl(options.url);
  if (!reason.empty()) {
    error = options.url + ": " + reason;
    return false;
  }
  return true;
}

// The notice callback captures this, so a Session must stay at the address where it was built.
Session::Session(const std::string& url)
    : driver(gpib::MakeBusDriver({url}, [this](const std::string& line) { notices.push_back(line); })),
      link(std::make_unique<controller::ControllerLink>(*driver, host)) {}

void Session::freshHost(milliseconds limit) {
  // Assigned in place because the link was built on this very object. Hooks set earlier with
  // onPump go with the old host, so set them after this call.
  host = t55test::TestLinkHost(t55test::RealTime(), std::numeric_limits<int>::max());
  const Clock::time_point deadline = Clock::now() + limit;
  host.onEveryPump = [this, deadline] {
    if (Clock::now() < deadline) return;
    host.pumpLimitReached = true;
    host.bStop = true;
  };
}

bool Session::connect() {
  link->OpenDevice(0, kAddress);
  if (!link->isConnected()) return false;
  link->SendCommand(controller::AxisSelectionCommand(kAxis));
  return true;
}

// Clearing first keeps a request left by an earlier move from ending this wait. Sign and size
// travel apart: -300 becomes step "300" with direction 1. True means only that the deadline did
// not fire, so callers check the position too.
bool Session::stepMove(long pulses, milliseconds limit) {
  freshHost(limit);
  link->ClearServiceRequests();
  const std::string step = std::to_string(pulses < 0 ? -pulses : pulses);
  link->SendCommand(controller::StepDriveCommand(kAxis, kSpeeds, step, pulses < 0 ? 1 : 0));
  link->WaitMotionEnd();
  return !host.pumpLimitReached;
}

std::optional<std::int32_t> Session::standstill(milliseconds limit) {
  using controller::AxisStatus;
  const Clock::time_point end = Clock::now() + limit;
  std::optional<std::int32_t> last;
  while (Clock::now() < end) {
    // Standing is any status the controller reports but "In operation": a
    // stop may leave the axis on its origin sensor or a limit switch, which
    // read otherwise. A failed exchange tells nothing.
    const AxisStatus status = controller::ReadStatus(*link, kAxis);
    const std::optional<std::int32_t> position = controller::ReadPosition(*link, kAxis);
    const bool stopped =
        status != AxisStatus::kInOperation && !controller::IsBusError(status) && position;
    if (stopped && last == position) return position;
    // A moving or failed reading breaks the pair: 100, 150, 150 returns at the third, but 150,
    // failure, 150 needs a fourth.
    last = stopped ? position : std::nullopt;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return std::nullopt;
}

std::vector<Clock::time_point> LoggedTimes(const std::string& path, const std::string& line) {
  std::vector<Clock::time_point> times;
  std::ifstream in(path);
  for (std::string text; std::getline(in, text);) {
    const std::optional<sim::LoggedLine> logged = sim::ParseLoggedLine(text);
    if (logged && logged->line == line) times.push_back(logged->at);
  }
  return times;
}

std::optional<Clock::time_point> FirstAtOrAfter(const std::vector<Clock::time_point>& times,
                                                Clock::time_point after) {
  // The binary search needs ascending times, which a log read in order gives.
  const auto it = std::lower_bound(times.begin(), times.end(), after);
  if (it == times.end()) return std::nullopt;
  return *it;
}

}  // namespace lossy
