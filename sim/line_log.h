#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace sim {

// The simulated programs' log of the command lines their controller
// receives, one line each: "received SECONDS LINE", SECONDS on the steady
// clock with microseconds. On Linux that clock is CLOCK_MONOTONIC, the same
// for every process of the machine in whatever network namespace, so a
// client's own steady-clock times compare with the log's.
struct LoggedLine {
  std::chrono::steady_clock::time_point at;
  std::string line;
};

// An observer for VirtualController::observeReceivedLines that writes each
// line to `out` and flushes it at once.
std::function<void(const std::string&)> LineLogger(std::FILE* out);

// One line of such a log; no value for any other text.
std::optional<LoggedLine> ParseLoggedLine(const std::string& text);

}  // namespace sim
