/*
 * Translates between an axis's user units and the whole pulses its stage service works in. Setters
 * check a value, convert it and offer it to the service, and store it here only if it was
 * accepted; moves and jogs first hand over the soft limits, converted with the units of that
 * moment. Speeds are not stored here but read back from the service's profile, while units, both
 * ramp times, limits and origin type are kept under lock_. That mutex is not recursive: public
 * methods take it, and the helpers setSpeed, setRamp, applyLimits, step and inUnits expect it to
 * be held already.
 */
#include "service/axis_model.h"

#include <cmath>
#include <string>
#include <utility>

#include "controller/numbers.h"
#include "service/operation_checks.h"
#include "service/stage_service.h"

namespace service {
namespace {

using Lock = std::lock_guard<std::mutex>;

Result refused(Refusal refusal, std::string reason) { return {refusal, std::move(reason)}; }

// "Offset inf is not a finite number", or accepted.
Result finite(const char* name, double value) {
  // An empty Result means accepted and tests as true, which is why callers return early on !fault.
  if (std::isfinite(value)) return {};
  return refused(Refusal::kNotFinite,
                 std::string(name) + " " + Readable(value) + " is not a finite number");
}

// The service's refusal with `context` before its reason.
Result said(Result result, const std::string& context) {
  if (!result) result.reason = context + result.reason;
  return result;
}

}  // namespace

AxisModel::AxisModel(StageService& stage, int axis, double stepPerUnit,
                     std::optional<std::chrono::milliseconds> jogKeepAlive)
    : stage_(stage), axis_(axis), jogKeepAlive_(jogKeepAlive) {
  units_.stepPerUnit = stepPerUnit;
  // The service knows one ramp in ms, so both times start from it: a rate of 500 gives 0.5 s each.
  acceleration_ = deceleration_ = stage_.speedProfile(axis_).rate / 1000.0;
}

MotorUnits AxisModel::units() const {
  Lock lock(lock_);
  return units_;
}

Result AxisModel::setOffset(double offset) {
  if (Result fault = finite("Offset", offset); !fault) return fault;
  Lock lock(lock_);
  // Sends nothing to the service. Limits already handed over stay in pulses as they were until the
  // next move or jog converts them anew.
  units_.offset = offset;
  return {};
}

Result AxisModel::setSign(int sign) {
  if (sign != 1 && sign != -1) {
    return refused(Refusal::kBadSign, "Sign " + std::to_string(sign) + " is not 1 or -1");
  }
  Lock lock(lock_);
  units_.sign = sign;
  return {};
}

Result AxisModel::setStepPerUnit(double stepPerUnit) {
  if (Result fault = finite("Step_per_unit", stepPerUnit); !fault) return fault;
  if (const std::string fault = StepPerUnitFault(stepPerUnit); !fault.empty()) {
    return refused(Refusal::kBadStepPerUnit, fault);
  }
  Lock lock(lock_);
  // Works on a copy: units_ must still hold the old scale for the conversion below, and stays
  // untouched if the service refuses.
  MotorUnits units = units_;
  units.stepPerUnit = stepPerUnit;
  SpeedProfile speeds = stage_.speedProfile(axis_);
  for (std::int32_t SpeedProfile::*field : {&SpeedProfile::speed, &SpeedProfile::lSpeed}) {
    // Pulses to units/s by the old scale, then back by the new one: 1000 pulses/s at 100 pulses
    // per unit are 10 units/s, and become 2000 at 200. A rate with no pulse count becomes -1,
    // below both speed ranges, so the service refuses it.
    speeds.*field = units.pulseRate(units_.unitRate(speeds.*field)).value_or(-1);
  }
  Result taken = said(stage_.setSpeedProfile(axis_, speeds),
                      "Step_per_unit " + Readable(stepPerUnit) +
                          " would take Velocity and Base_rate to pulse rates the controller "
                          "does not take: ");
  if (taken) units_ = units;
  return taken;
}

double AxisModel::velocity() const {
  Lock lock(lock_);
  return units_.unitRate(stage_.speedProfile(axis_).speed);
}

double AxisModel::baseRate() const {
  Lock lock(lock_);
  return units_.unitRate(stage_.speedProfile(axis_).lSpeed);
}

// Reads the whole profile, changes one field and offers it back. The caller holds lock_ so that
// two setters cannot interleave and undo each other's field.
Result AxisModel::setSpeed(std::int32_t SpeedProfile::*field, std::int32_t pulses,
                           const std::string& context) {
  SpeedProfile speeds = stage_.speedProfile(axis_);
  speeds.*field = pulses;
  return said(stage_.setSpeedProfile(axis_, speeds), context);
}

Result AxisModel::setSpeedInUnits(std::int32_t SpeedProfile::*field, double value,
                                  const char* name) {
  if (Result fault = finite(name, value); !fault) return fault;
  Lock lock(lock_);
  const std::optional<std::int32_t> pulses = units_.pulseRate(value);
  // -1 stands for a rate too large to count and leads to the service's own refusal, with "beyond
  // any" in the text. A Velocity of 3000 at 100 pulses per unit is named as 300000 pulses/s, above
  // the 240000 allowed.
  return setSpeed(field, pulses.value_or(-1),
                  std::string(name) + " " + Readable(value) + " units/s is " +
                      (pulses ? controller::PlainDecimal(*pulses) : std::string("beyond any")) +
                      " pulses/s: ");
}

Result AxisModel::setVelocity(double unitsPerSecond) {
  return setSpeedInUnits(&SpeedProfile::speed, unitsPerSecond, "Velocity");
}

Result AxisModel::setBaseRate(double unitsPerSecond) {
  return setSpeedInUnits(&SpeedProfile::lSpeed, unitsPerSecond, "Base_rate");
}

double AxisModel::acceleration() const {
  Lock lock(lock_);
  // The time asked for, not the ramp in use: with Acceleration 0.2 and Deceleration 0.5 this gives
  // 0.2 while the controller ramps over 500 ms.
  return acceleration_;
}

double AxisModel::deceleration() const {
  Lock lock(lock_);
  return deceleration_;
}

// Takes both times because the longer one sets the single ramp. They are stored only after the
// service took it, so a refused write leaves the earlier pair in force.
Result AxisModel::setRamp(double acceleration, double deceleration) {
  const std::optional<std::int32_t> ramp = RampMs(acceleration, deceleration);
  const std::string context = "Acceleration " + Readable(acceleration) + " s and Deceleration " +
                              Readable(deceleration) + " s ramp over the longer, ";
  if (!ramp) return refused(Refusal::kRate, context + "which is no time");
  Result taken =
      setSpeed(&SpeedProfile::rate, *ramp, context + controller::PlainDecimal(*ramp) + " ms: ");
  if (!taken) return taken;
  acceleration_ = acceleration;
  deceleration_ = deceleration;
  return taken;
}

Result AxisModel::setAcceleration(double seconds) {
  if (Result fault = finite("Acceleration", seconds); !fault) return fault;
  Lock lock(lock_);
  return setRamp(seconds, deceleration_);
}

Result AxisModel::setDeceleration(double seconds) {
  if (Result fault = finite("Deceleration", seconds); !fault) return fault;
  Lock lock(lock_);
  return setRamp(acceleration_, seconds);
}

SpeedProfile AxisModel::speeds() const { return stage_.speedProfile(axis_); }

Result AxisModel::setVelocityPulses(std::int32_t pulsesPerSecond) {
  Lock lock(lock_);
  return setSpeed(&SpeedProfile::speed, pulsesPerSecond, {});
}

Result AxisModel::setBaseRatePulses(std::int32_t pulsesPerSecond) {
  Lock lock(lock_);
  return setSpeed(&SpeedProfile::lSpeed, pulsesPerSecond, {});
}

Result AxisModel::setRampMs(std::int32_t ms) {
  Lock lock(lock_);
  Result taken = setSpeed(&SpeedProfile::rate, ms, {});
  // Both times are the one ramp the controller now has.
  if (taken) acceleration_ = deceleration_ = ms / 1000.0;
  return taken;
}

UserLimits AxisModel::userLimits() const {
  Lock lock(lock_);
  return limits_;
}

// These limits count only while no limit source is set; limitsNow prefers the source.
Result AxisModel::setUserLimits(const UserLimits& limits) {
  Lock lock(lock_);
  Result taken = applyLimits(limits);
  if (taken) limits_ = limits;
  return taken;
}

void AxisModel::setLimitSource(LimitSource source) {
  Lock lock(lock_);
  limitSource_ = std::move(source);
}

// Must be called without lock_, which it takes itself. The source is copied and then run outside
// the lock, so it may wait for other locks or call this model without a deadlock.
UserLimits AxisModel::limitsNow() const {
  LimitSource source;
  {
    Lock lock(lock_);
    if (!limitSource_) return limits_;
    source = limitSource_;
  }
  return source();
}

Result AxisModel::applyLimits(const UserLimits& limits) {
  return stage_.setSoftLimits(axis_, units_.limits(limits.lowest, limits.highest));
}

int AxisModel::originType() const {
  Lock lock(lock_);
  return originType_;
}

Result AxisModel::setOriginType(int originType) {
  // The check needs no shared state, so it comes before the lock. The type takes effect at the
  // next home().
  Result taken = CheckOriginType(originType);
  if (!taken) return taken;
  Lock lock(lock_);
  originType_ = originType;
  return taken;
}

AxisReading AxisModel::reading(const AxisSnapshot& snapshot) const {
  Lock lock(lock_);
  // Both positions are worked out under one lock, so a change of units cannot fall between them.
  return {snapshot, units_.user(snapshot.position), units_.dial(snapshot.position)};
}

AxisReading AxisModel::read() const { return reading(stage_.latest(axis_)); }

// Rewrites a soft limit refusal, which the service words in pulses, in user units. reversed() is
// passed along because with reversed units the counter's lower limit is the user's upper one.
// Other results pass unchanged.
Result AxisModel::inUnits(Result result) const {
  if (result.breach) {
    const MotorUnits units = units_;
    const auto number = [units](std::int64_t pulses) { return Readable(units.user(pulses)); };
    result.reason = LimitText(*result.breach, number, units.reversed());
  }
  return result;
}

Result AxisModel::step(const UserLimits& limits, std::int32_t pulses) {
  // Done before each move, since the units or the limits may have changed since the last one.
  if (Result taken = applyLimits(limits); !taken) return taken;
  if (pulses == 0) {
    // Nothing to move: nothing goes out, but what would refuse a move
    // (a moving axis, a dead link) says so.
    return inUnits(stage_.checkStep(axis_, stage_.speedProfile(axis_), 0));
  }
  return inUnits(stage_.startStep(axis_, pulses));
}

Result AxisModel::moveTo(double position, double* target) {
  const UserLimits limits = limitsNow();
  Lock lock(lock_);
  const std::optional<std::int32_t> goal = units_.pulsesAt(position);
  // Subtracted as doubles, as the difference may not fit 32 bits: from -2000000000 to 2000000000
  // is 4000000000 pulses. HUGE_VAL, for a position without a pulse count, fails Round32 too, so
  // one refusal covers both cases.
  const double pulses =
      goal ? static_cast<double>(*goal) - stage_.latest(axis_).position : HUGE_VAL;
  const std::optional<std::int32_t> amount = controller::Round32(pulses);
  if (!amount) {
    return refused(Refusal::kAmountOutOfRange,
                   "position " + Readable(position) + " is beyond the controller's range");
  }
  Result taken = step(limits, *amount);
  if (taken && target) *target = position;
  return taken;
}

Result AxisModel::moveBy(double distance, double* target) {
  const UserLimits limits = limitsNow();
  Lock lock(lock_);
  const std::optional<std::int32_t> pulses = units_.pulsesFor(distance);
  if (!pulses) {
    return refused(Refusal::kAmountOutOfRange,
                   "a move of " + Readable(distance) + " units is beyond the controller's range");
  }
  // Read before the step starts, as the counter changes once the axis moves; 64 bits keep the sum
  // below from overflowing. The target comes from whole pulses, so it is where the axis will stop
  // rather than the exact distance asked for.
  const std::int64_t from = stage_.latest(axis_).position;
  Result taken = step(limits, *pulses);
  if (taken && target) *target = units_.user(from + *pulses);
  return taken;
}

Result AxisModel::jog(Direction direction) {
  const UserLimits limits = limitsNow();
  Lock lock(lock_);
  // Plus means a growing user position. With Sign -1 and a positive Step_per_unit that is a
  // falling counter, so the direction is swapped for the service.
  if (units_.reversed()) {
    direction = direction == Direction::kPlus ? Direction::kMinus : Direction::kPlus;
  }
  if (Result taken = applyLimits(limits); !taken) return taken;
  const SpeedProfile speeds = stage_.speedProfile(axis_);
  // Without a keep-alive time of its own the axis uses the service's overload that takes none.
  return inUnits(jogKeepAlive_ ? stage_.jog(axis_, speeds, direction, *jogKeepAlive_)
                               : stage_.jog(axis_, speeds, direction));
}

Result AxisModel::home() {
  Lock lock(lock_);
  return stage_.startOrigin(axis_, originType_);
}

// Position 7 with Offset 5, Sign 1 and 100 pulses per unit sets the counter to 200. Offset itself
// stays unchanged.
Result AxisModel::definePosition(double position) {
  Lock lock(lock_);
  const std::optional<std::int32_t> pulses = units_.pulsesAt(position);
  if (!pulses) {
    return refused(Refusal::kCounterOutOfRange,
                   "position " + Readable(position) + " is beyond the counter's range");
  }
  return stage_.setCounter(axis_, *pulses);
}

// Takes no lock_, so a stop does not wait for a setter or a move that holds it.
Result AxisModel::stop() { return stage_.stop(); }

}  // namespace service
