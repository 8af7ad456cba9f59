#include "gpib/timeout_codes.h"

#include <algorithm>
#include <array>

namespace gpib {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Index = timeout code. Code 0 means "no time limit" and is kept as zero.
const std::array<std::chrono::nanoseconds, 18> kTimeouts{
    std::chrono::nanoseconds::zero(),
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

std::optional<std::chrono::nanoseconds> TimeoutDuration(int code) {
  if (code < 0 || code >= static_cast<int>(kTimeouts.size())) return std::nullopt;
  return kTimeouts[static_cast<std::size_t>(code)];
}

std::optional<milliseconds> TimeoutLimit(int code, milliseconds floor) {
  std::optional<std::chrono::nanoseconds> limit = TimeoutDuration(code);
  if (!limit) return std::nullopt;
  if (*limit == std::chrono::nanoseconds::zero()) limit = TimeoutDuration(kLongestTimeoutCode);
  return std::max(floor, std::chrono::ceil<milliseconds>(*limit));
}

}  // namespace gpib
