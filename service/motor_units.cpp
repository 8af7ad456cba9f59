/*
 * Converts between counter pulses and a motor's user units. Towards pulses, a position loses its
 * offset before it is scaled; on the way back the offset is added last. dial() and unitRate()
 * divide by stepPerUnit, so it must already be a value that StepPerUnitFault accepts.
 */
#include "service/motor_units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "controller/numbers.h"

namespace service {
namespace {

// A limit within this part of a pulse of a whole pulse is taken as on it,
// so that 10.1 units at 10 pulses a unit are 101 pulses, not 100.
constexpr double kPulseTolerance = 1e-6;

// `up` marks an upper limit, which rounds down; a lower one rounds up, so 100.6 gives 100 or 101.
std::optional<std::int32_t> inwards(double pulses, bool up) {
  if (std::isnan(pulses)) return std::nullopt;
  const double whole = up ? std::floor(pulses + kPulseTolerance)
                          : std::ceil(pulses - kPulseTolerance);
  constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
  // Clamping comes first because casting a double outside the 32-bit range is undefined; a limit
  // out there becomes the range's end.
  return static_cast<std::int32_t>(std::clamp(whole, kLowest, kHighest));
}

}  // namespace

std::string StepPerUnitFault(double value) {
  const double size = std::fabs(value);
  if (std::isfinite(value) && size >= kLeastStepPerUnit && size <= kMostStepPerUnit) return {};
  return "Step_per_unit " + Readable(value) + " is outside ±" + Readable(kLeastStepPerUnit) +
         " to ±" + Readable(kMostStepPerUnit);
}

std::string Readable(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value + 0.0);  // + 0.0: no "-0"
  return text;
}

double MotorUnits::dial(std::int64_t pulses) const {
  return static_cast<double>(pulses) / stepPerUnit + 0.0;
}

double MotorUnits::user(std::int64_t pulses) const {
  return sign * dial(pulses) + offset + 0.0;
}

std::optional<std::int32_t> MotorUnits::pulsesAt(double position) const {
  return controller::Round32((position - offset) * sign * stepPerUnit);
}

std::optional<std::int32_t> MotorUnits::pulsesFor(double distance) const {
  return controller::Round32(distance * sign * stepPerUnit);
}

SoftLimits MotorUnits::limits(std::optional<double> lowest,
                                       std::optional<double> highest) const {
  const auto counter = [this](std::optional<double> limit) -> std::optional<double> {
    if (!limit) return std::nullopt;
    return (*limit - offset) * sign * stepPerUnit;
  };
  std::optional<double> low = counter(lowest);
  std::optional<double> high = counter(highest);
  // With 10 steps per unit, sign -1 and no offset, user limits -2 and 5 become 20 and -50, so they
  // trade places. This must precede the rounding, which differs by side; a missing limit changes
  // sides too.
  if (reversed()) std::swap(low, high);
  SoftLimits found;
  if (low) found.lower = inwards(*low, false);
  if (high) found.upper = inwards(*high, true);
  return found;
}

std::optional<std::int32_t> MotorUnits::pulseRate(double unitsPerSecond) const {
  return controller::Round32(unitsPerSecond * std::fabs(stepPerUnit));
}

double MotorUnits::unitRate(std::int32_t pulsesPerSecond) const {
  return pulsesPerSecond / std::fabs(stepPerUnit) + 0.0;
}

std::optional<std::int32_t> RampMs(double accelerationSeconds, double decelerationSeconds) {
  const double longer = std::max(accelerationSeconds, decelerationSeconds);
  // Written as negated comparisons so that NaN is refused along with negative times. Times of 0.25
  // s and 0.4 s give 400.
  if (!(accelerationSeconds >= 0) || !(decelerationSeconds >= 0)) return std::nullopt;
  return controller::Round32(longer * 1000.0);
}

}  // namespace service
