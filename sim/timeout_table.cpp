#include "sim/timeout_table.h"

#include "gpib/timeout_codes.h"

namespace sim {

std::optional<Clock::Duration> TimeoutDuration(int code) { return gpib::TimeoutDuration(code); }

}  // namespace sim
