#include "sim/timeout_table.h"

#include <array>

namespace sim {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Index = timeout code. Code 0 means "no time limit" and is kept as zero.
const std::array<Clock::Duration, 18> kTimeouts{
    Clock::Duration::zero(),
    microseconds(10),
    microseconds(30),
    microseconds(100),
    microseconds(300),
    milliseconds(1),
    milliseconds(3),
    milliseconds(10),
    milliseconds(30),
    milliseconds(100),
    milliseconds(300),
    seconds(1),
    seconds(3),
    seconds(10),
    seconds(30),
    seconds(100),
    seconds(300),
    seconds(1000),
};

}  // namespace

std::optional<Clock::Duration> TimeoutDuration(int code) {
  if (code < 0 || code >= static_cast<int>(kTimeouts.size())) return std::nullopt;
  return kTimeouts[static_cast<std::size_t>(code)];
}

}  // namespace sim
