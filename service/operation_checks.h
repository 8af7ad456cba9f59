#pragma once

#include <cstdint>

#include "service/service_types.h"

namespace service {

// The checks of an operation's own input, before anything about the axis's
// state: the ranges of the panel's entries, the axis number, the origin type.
// Each gives the first fault found, in the order the panel tests its entries.

Result CheckAxis(int axis);
// `continuous`: a jog, whose rate must be at least 1.
Result CheckSpeeds(const SpeedProfile& speeds, bool continuous);
// A signed step: its amount without the sign is the movement amount.
Result CheckPulses(std::int32_t pulses);
Result CheckOriginType(int originType);
Result CheckCounterValue(std::int32_t value);

// The first refusal of `results`, or an accepted result.
Result FirstRefusal(std::initializer_list<Result> results);

}  // namespace service
