#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/service_types.h"

namespace service {

// A motor's user units, as Tango and Sardana clients know them:
//   DialPosition = pulses / Step_per_unit
//   Position     = Sign * DialPosition + Offset
// Speeds are in user units per second by magnitude (the sign of a move is
// its direction, not its speed's).
//
// Step_per_unit may be negative (the dial counts against the counter); its
// magnitude lies within kLeastStepPerUnit to kMostStepPerUnit.
inline constexpr double kLeastStepPerUnit = 1e-6;
inline constexpr double kMostStepPerUnit = 1e9;

// Why `value` cannot be a Step_per_unit ("Step_per_unit 1e-300 is outside
// ±1e-06 to ±1e+09"), or empty when it can.
std::string StepPerUnitFault(double value);

// A number as a refusal text shows it: at most six significant digits
// ("%.6g"), never "-0".
std::string Readable(double value);

struct MotorUnits {
  double stepPerUnit = 1.0;
  int sign = 1;  // +1 or -1
  double offset = 0.0;

  double dial(std::int64_t pulses) const;
  double user(std::int64_t pulses) const;
  // The counter value for the user position `position`, rounded to the
  // nearest pulse; nothing beyond the 32-bit range (or for NaN).
  std::optional<std::int32_t> pulsesAt(double position) const;
  // A distance in user units as signed pulses, likewise.
  std::optional<std::int32_t> pulsesFor(double distance) const;
  // The user position grows as the counter falls.
  bool reversed() const { return (stepPerUnit < 0) != (sign < 0); }
  // The soft limits in counter pulses for user limits `lowest` and
  // `highest`, each rounded inwards to a whole pulse; a side without a user
  // limit has none.
  SoftLimits limits(std::optional<double> lowest, std::optional<double> highest) const;
  // A speed in user units per second as pulses per second (nearest), and back.
  std::optional<std::int32_t> pulseRate(double unitsPerSecond) const;
  double unitRate(std::int32_t pulsesPerSecond) const;
};

// The controller's one ramp time, its acceleration rate R in milliseconds
// (from the initial to the driving speed and back), for a motor's
// acceleration and deceleration times in seconds: the longer of the two
// wins, so no ramp is steeper than either asks. Nothing for a negative or
// non-finite time, or one beyond the 32-bit range.
std::optional<std::int32_t> RampMs(double accelerationSeconds, double decelerationSeconds);

}  // namespace service
