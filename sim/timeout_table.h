#pragma once

#include <optional>

#include "sim/clock.h"

namespace sim {

// The time limit that a timeout code of ibdev stands for (0: none, 11: 1 s,
// up to 17: 1000 s). No value for a code outside the table.
std::optional<Clock::Duration> TimeoutDuration(int code);

}  // namespace sim
