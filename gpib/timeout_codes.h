#pragma once

#include <chrono>
#include <optional>

namespace gpib {

// The time limit that a timeout code of ibdev stands for (0: none, 11: 1 s,
// up to 17: 1000 s). No value for a code outside the table.
inline constexpr int kLongestTimeoutCode = 17;  // 1000 s

std::optional<std::chrono::nanoseconds> TimeoutDuration(int code);

// The time limit a back end keeps for timeout code `code`: the table's,
// rounded up to whole milliseconds and at least `floor` (the least the back
// end can time); no limit (code 0) is served with the longest the table has.
// No value for a code outside the table.
std::optional<std::chrono::milliseconds> TimeoutLimit(int code, std::chrono::milliseconds floor);

}  // namespace gpib
