#include "service/operation_checks.h"

#include <string>

#include "controller/axes.h"
#include "controller/entry_ranges.h"
#include "controller/numbers.h"

namespace service {
namespace {

using controller::PlainDecimal;
using controller::entry_range::Range;

std::string rangeText(const Range& range) {
  return PlainDecimal(range.low) + " to " + PlainDecimal(range.high);
}

Result inRange(std::int64_t value, const Range& range, Refusal refusal, const char* what) {
  if (range.contains(value)) return {};
  return {refusal,
          std::string(what) + " " + PlainDecimal(value) + " is outside " + rangeText(range)};
}

}  // namespace

Result CheckAxis(int axis) {
  if (axis >= 1 && axis <= kAxisCount) return {};
  return {Refusal::kAxisOutOfRange, "axis " + PlainDecimal(axis) + " is outside 1 to " + PlainDecimal(kAxisCount)};
}

Result CheckSpeeds(const SpeedProfile& speeds, bool continuous) {
  namespace range = controller::entry_range;
  return FirstRefusal(
      {inRange(speeds.lSpeed, range::kInitialSpeed, Refusal::kInitialSpeed, "initial speed"),
       inRange(speeds.rate, continuous ? range::kContinuousRate : range::kMoveRate, Refusal::kRate,
               "acceleration rate"),
       inRange(speeds.speed, range::kDrivingSpeed, Refusal::kDrivingSpeed, "driving speed")});
}

Result CheckPulses(std::int32_t pulses) {
  const Range& amount = controller::entry_range::kMovementAmount;
  // The amount goes out without its sign, so the bound holds either way.
  const Range signedAmount{-amount.high, amount.high};
  return inRange(pulses, signedAmount, Refusal::kAmountOutOfRange, "movement amount");
}

Result CheckOriginType(int originType) {
  return inRange(originType, Range{0, controller::kOriginTypeCount - 1}, Refusal::kOriginType, "origin type");
}

Result NotRunning() { return {Refusal::kNotRunning, "the stage service is not running"}; }

Result CheckCounterValue(std::int32_t value) {
  return inRange(value, controller::entry_range::kNewPosition, Refusal::kCounterOutOfRange,
                 "counter value");
}

std::string LimitText(const LimitBreach& breach,
                      const std::function<std::string(std::int64_t)>& number, bool reversed) {
  const std::string side = breach.upper != reversed ? "upper" : "lower";
  const std::string limit = "the " + side + " limit " + number(breach.limit);
  if (breach.jog) {
    return "the position " + number(breach.value) + " is not within " + limit +
           ": no jog further out";
  }
  return "the target " + number(breach.value) + " is beyond " + limit;
}

Result CheckLimits(const SoftLimits& limits, std::int32_t position, bool jog, Direction direction,
                   std::int32_t pulses, std::optional<std::int32_t>* jogAmount) {
  const auto refused = [](LimitBreach breach) {
    Result result{Refusal::kBeyondLimit,
                  LimitText(breach, [](std::int64_t v) { return PlainDecimal(v); }, false)};
    result.breach = breach;
    return result;
  };
  if (!jog) {
    const std::int64_t target = static_cast<std::int64_t>(position) + pulses;
    if (limits.upper && target > *limits.upper && pulses > 0) {
      return refused({false, target, *limits.upper, true});
    }
    if (limits.lower && target < *limits.lower && pulses < 0) {
      return refused({false, target, *limits.lower, false});
    }
    return {};
  }
  const bool up = direction == Direction::kPlus;
  const std::optional<std::int32_t>& limit = up ? limits.upper : limits.lower;
  if (!limit) return {};
  const std::int64_t distance =
      up ? std::int64_t{*limit} - position : std::int64_t{position} - *limit;
  if (distance <= 0) return refused({true, position, *limit, up});
  const Range& amount = controller::entry_range::kMovementAmount;
  // Further than the longest step: the continuous drive runs as far.
  if (distance < amount.high && jogAmount != nullptr) {
    *jogAmount = static_cast<std::int32_t>(distance);
  }
  return {};
}

Result FirstRefusal(std::initializer_list<Result> results) {
  for (const Result& result : results) {
    if (!result.accepted()) return result;
  }
  return {};
}

}  // namespace service
