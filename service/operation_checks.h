#pragma once

#include <cstdint>
#include <functional>
#include <string>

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

// A step of `pulses` from `position`, or a jog (then `pulses` is ignored),
// against the axis's soft limits. An accepted jog toward a limit gets, in
// `jogAmount`, the pulses to that limit; it stays unset for a jog with no
// limit within the controller's longest step.
Result CheckLimits(const SoftLimits& limits, std::int32_t position, bool jog, Direction direction,
                   std::int32_t pulses, std::optional<std::int32_t>* jogAmount);

// The sentence of a kBeyondLimit refusal, its numbers written by `number`
// (the caller's units); `reversed` when the caller's upper limit is the
// counter's lower one (its units count the other way).
std::string LimitText(const LimitBreach& breach,
                      const std::function<std::string(std::int64_t)>& number, bool reversed);

// The refusal of every operation while the service has not started or has
// shut down.
Result NotRunning();

// The first refusal of `results`, or an accepted result.
Result FirstRefusal(std::initializer_list<Result> results);

}  // namespace service
