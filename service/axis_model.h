#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "service/motor_units.h"
#include "service/service_types.h"

namespace service {

class StageService;

// Soft limits in user units; a side without one has no limit.
struct UserLimits {
  std::optional<double> lowest;
  std::optional<double> highest;
};

// An axis's position in user units as one snapshot gives it.
struct AxisReading {
  AxisSnapshot snapshot;
  double position = 0.0;  // Sign * dial + Offset
  double dial = 0.0;      // pulses / Step_per_unit
};

// One axis of a StageService as every control-system server presents a
// motor: in user units (see MotorUnits), with speeds in user units per
// second, acceleration and deceleration times in seconds, soft limits in
// user units, and the operations of a motor. Each operation returns the
// service's Result at once, as the service does: an accepted one carries
// the ticket of its bus write (Result::outcome); a refusal says why in user
// units ("a move of 1e+300 units is beyond the controller's range"), a
// soft limit's too.
//
// The names in its refusal texts (Offset, Sign, Step_per_unit, Velocity,
// Base_rate, Acceleration, Deceleration) are the motor's settings as its
// clients know them.
//
// Thread-safe: any thread may call any member; the model's settings change
// under one lock, so that a move never sees half of a change of units. That
// lock is taken before the service's own, never while holding them.
class AxisModel {
 public:
  // Axis `axis` (1 to 4) of `stage`, which outlives the model, at
  // `stepPerUnit` steps a user unit, sign +1 and offset 0; jogs renewed
  // within `jogKeepAlive` (none: the service's own). The acceleration and
  // deceleration times start as the service's ramp.
  AxisModel(StageService& stage, int axis, double stepPerUnit = 1.0,
            std::optional<std::chrono::milliseconds> jogKeepAlive = std::nullopt);

  AxisModel(const AxisModel&) = delete;
  AxisModel& operator=(const AxisModel&) = delete;

  int axis() const { return axis_; }
  StageService& stage() const { return stage_; }

  // Units. A refusal changes nothing.
  MotorUnits units() const;
  // kNotFinite: "Offset inf is not a finite number".
  Result setOffset(double offset);
  // kBadSign: "Sign 2 is not 1 or -1".
  Result setSign(int sign);
  // kNotFinite, or kBadStepPerUnit (StepPerUnitFault). The speeds stay what
  // they are in user units per second: their pulse rates follow the new
  // value, so that speeds and Step_per_unit set in either order give the
  // same motion; when the controller would not take those rates, the
  // service's refusal with "Step_per_unit 1e+09 would take Velocity and
  // Base_rate to pulse rates the controller does not take: " before it.
  Result setStepPerUnit(double stepPerUnit);

  // Speeds in user units per second (by magnitude): Velocity is the
  // driving speed, Base_rate the initial speed. Set: kNotFinite, or the
  // service's refusal with "Velocity 5 units/s is 50 pulses/s: " (or
  // "... is beyond any pulses/s: ") before it.
  double velocity() const;
  double baseRate() const;
  Result setVelocity(double unitsPerSecond);
  Result setBaseRate(double unitsPerSecond);
  // The acceleration and deceleration times in seconds, as last set. The
  // controller has one ramp, the longer of the two (RampMs); refused:
  // kNotFinite, kRate with "Acceleration -1 s and Deceleration 0.2 s ramp
  // over the longer, which is no time", or the service's refusal with
  // "..., 200 ms: " before it.
  double acceleration() const;
  double deceleration() const;
  Result setAcceleration(double seconds);
  Result setDeceleration(double seconds);

  // The speeds as the controller counts them (pulses per second, the ramp
  // in ms), refused as the service refuses them. A new ramp makes both
  // times that ramp.
  SpeedProfile speeds() const;
  Result setVelocityPulses(std::int32_t pulsesPerSecond);
  Result setBaseRatePulses(std::int32_t pulsesPerSecond);
  Result setRampMs(std::int32_t ms);

  // Soft limits in user units, converted to the service's counter limits
  // (each rounded inwards to a whole pulse) now and again before every move
  // and jog, so that they follow new units. Limits whose pulses cross (a
  // lower above the upper one) are refused (the service's kBeyondLimit):
  // by setUserLimits, which then keeps the limits it had, and by the move.
  UserLimits userLimits() const;
  Result setUserLimits(const UserLimits& limits);
  // Where the limits come from at each move and jog, for a server whose
  // clients set them elsewhere (called on the caller's thread, without the
  // model's lock); none: those of setUserLimits.
  using LimitSource = std::function<UserLimits()>;
  void setLimitSource(LimitSource source);

  // The origin type of home(), 0 to 3 ("ORG 1" to "ORG 4"); kOriginType.
  int originType() const;
  Result setOriginType(int originType);

  // Readings in user units: of `snapshot`, or of the service's latest.
  AxisReading reading(const AxisSnapshot& snapshot) const;
  AxisReading read() const;

  // Operations. A move of no pulse sends nothing, but is refused as a
  // move would be (a moving axis, a closed device). `target`, when given,
  // gets the user position an accepted move aims at.
  // kAmountOutOfRange: "position 1e+300 is beyond the controller's range".
  Result moveTo(double position, double* target = nullptr);
  // kAmountOutOfRange: "a move of 1e+300 units is beyond the controller's
  // range".
  Result moveBy(double distance, double* target = nullptr);
  // Toward a greater Position for kPlus, whichever way the counter goes.
  Result jog(Direction direction);
  Result home();
  // The counter set so that Position reads `position`;
  // kCounterOutOfRange: "position 1e+300 is beyond the counter's range".
  Result definePosition(double position);
  Result stop();

 private:
  // With the lock held: the service's counter limits for `limits`.
  Result applyLimits(const UserLimits& limits);
  UserLimits limitsNow() const;
  Result step(const UserLimits& limits, std::int32_t pulses);
  Result setSpeed(std::int32_t SpeedProfile::*field, std::int32_t pulses,
                  const std::string& context);
  Result setSpeedInUnits(std::int32_t SpeedProfile::*field, double value, const char* name);
  Result setRamp(double acceleration, double deceleration);
  // A kBeyondLimit refusal said in user units.
  Result inUnits(Result result) const;

  StageService& stage_;
  const int axis_;
  const std::optional<std::chrono::milliseconds> jogKeepAlive_;

  mutable std::mutex lock_;
  MotorUnits units_;
  double acceleration_ = 0.0;
  double deceleration_ = 0.0;
  UserLimits limits_;
  LimitSource limitSource_;
  int originType_ = 0;
};

}  // namespace service
