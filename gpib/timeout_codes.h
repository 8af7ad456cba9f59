#pragma once

#include <chrono>
#include <optional>

namespace gpib {

// The time limit that a timeout code of ibdev stands for (0: none, 11: 1 s,
// up to 17: 1000 s). No value for a code outside the table.
inline constexpr int kLongestTimeoutCode = 17;  // 1000 s

std::optional<std::chrono::nanoseconds> TimeoutDuration(int code);

}  // namespace gpib
