// The T55T65Axis device's motor model: user units (Position = Sign *
// DialPosition + Offset, DialPosition = pulses / Step_per_unit), speeds in
// user units per second, ramp times in seconds, and the soft limits that
// Position's attribute configuration holds.

#include <sys/time.h>

#include <cmath>

#include "controller/numbers.h"
#include "server/t55t65_axis.h"

namespace server {
namespace {

using service::SpeedProfile;

[[noreturn]] void refuseWrite(const char* reason, const std::string& description,
                              const char* origin) {
  Tango::Except::throw_exception(reason, description, std::string("T55T65Axis::") + origin);
}

double finiteWrite(Tango::WAttribute& attribute, const char* name, const char* origin) {
  Tango::DevDouble value = 0;
  attribute.get_write_value(value);
  if (!std::isfinite(value)) {
    refuseWrite("NotFinite",
                std::string(name) + " " + service::Readable(value) + " is not a finite number",
                origin);
  }
  return value;
}

}  // namespace

void T55T65Axis::readOffset(Tango::Attribute& attribute) {
  stage();
  realValue_ = units_.offset;
  attribute.set_value(&realValue_);
}

void T55T65Axis::writeOffset(Tango::WAttribute& attribute) {
  stage();
  service::MotorUnits units = units_;
  units.offset = finiteWrite(attribute, "Offset", "write Offset");
  changeUnits(units);
}

void T55T65Axis::readSign(Tango::Attribute& attribute) {
  stage();
  signValue_ = static_cast<Tango::DevShort>(units_.sign);
  attribute.set_value(&signValue_);
}

void T55T65Axis::writeSign(Tango::WAttribute& attribute) {
  stage();
  Tango::DevShort value = 0;
  attribute.get_write_value(value);
  if (value != 1 && value != -1) {
    refuseWrite("BadSign", "Sign " + std::to_string(value) + " is not 1 or -1", "write Sign");
  }
  service::MotorUnits units = units_;
  units.sign = value;
  changeUnits(units);
}

void T55T65Axis::readStepPerUnit(Tango::Attribute& attribute) {
  stage();
  realValue_ = units_.stepPerUnit;
  attribute.set_value(&realValue_);
}

// The speeds stay what they are in user units per second: their pulse
// rates follow the new Step_per_unit, so that memorized speeds and
// Step_per_unit give the same motion after a restart, in whichever order
// they are written.
void T55T65Axis::writeStepPerUnit(Tango::WAttribute& attribute) {
  service::StageService& s = stage();
  const char* origin = "write Step_per_unit";
  const double value = finiteWrite(attribute, "Step_per_unit", origin);
  if (const std::string fault = service::StepPerUnitFault(value); !fault.empty()) {
    refuseWrite("BadStepPerUnit", fault, origin);
  }
  service::MotorUnits units = units_;
  units.stepPerUnit = value;
  SpeedProfile speeds = s.speedProfile(config_->axis);
  for (std::int32_t SpeedProfile::*field : {&SpeedProfile::speed, &SpeedProfile::lSpeed}) {
    const std::optional<std::int32_t> pulses = units.pulseRate(units_.unitRate(speeds.*field));
    speeds.*field = pulses.value_or(-1);
  }
  const service::Result taken = s.setSpeedProfile(config_->axis, speeds);
  if (!taken) {
    refuseWrite(RefusalReason(taken.refusal).c_str(),
                "Step_per_unit " + service::Readable(value) +
                    " would take Velocity and Base_rate to " +
                    "pulse rates the controller does not take: " + taken.reason,
                origin);
  }
  changeUnits(units);
}

void T55T65Axis::readSpeed(Tango::Attribute& attribute, std::int32_t SpeedProfile::*field) {
  realValue_ = units_.unitRate(stage().speedProfile(config_->axis).*field);
  attribute.set_value(&realValue_);
}

void T55T65Axis::setSpeed(const char* origin, std::int32_t SpeedProfile::*field,
                          std::int32_t pulses, const std::string& context) {
  service::StageService& s = stage();
  SpeedProfile speeds = s.speedProfile(config_->axis);
  speeds.*field = pulses;
  const service::Result taken = s.setSpeedProfile(config_->axis, speeds);
  if (!taken) refuseWrite(RefusalReason(taken.refusal).c_str(), context + taken.reason, origin);
}

void T55T65Axis::readVelocity(Tango::Attribute& attribute) {
  readSpeed(attribute, &SpeedProfile::speed);
}

void T55T65Axis::readBaseRate(Tango::Attribute& attribute) {
  readSpeed(attribute, &SpeedProfile::lSpeed);
}

void T55T65Axis::writeSpeed(Tango::WAttribute& attribute, const char* name,
                            std::int32_t SpeedProfile::*field) {
  const std::string origin = std::string("write ") + name;
  const double value = finiteWrite(attribute, name, origin.c_str());
  const std::optional<std::int32_t> pulses = units_.pulseRate(value);
  setSpeed(origin.c_str(), field, pulses.value_or(-1),
           std::string(name) + " " + service::Readable(value) + " units/s is " +
               (pulses ? controller::PlainDecimal(*pulses) : std::string("beyond any")) +
               " pulses/s: ");
}

void T55T65Axis::writeVelocity(Tango::WAttribute& attribute) {
  writeSpeed(attribute, "Velocity", &SpeedProfile::speed);
}

void T55T65Axis::writeBaseRate(Tango::WAttribute& attribute) {
  writeSpeed(attribute, "Base_rate", &SpeedProfile::lSpeed);
}

void T55T65Axis::setRamp(const char* origin, double acceleration, double deceleration) {
  const std::optional<std::int32_t> ramp = service::RampMs(acceleration, deceleration);
  const std::string context = "Acceleration " + service::Readable(acceleration) +
                              " s and Deceleration " + service::Readable(deceleration) +
                              " s ramp over the longer, ";
  if (!ramp) refuseWrite("RateOutOfRange", context + "which is no time", origin);
  setSpeed(origin, &SpeedProfile::rate, *ramp,
           context + controller::PlainDecimal(*ramp) + " ms: ");
  acceleration_ = acceleration;
  deceleration_ = deceleration;
}

void T55T65Axis::readAcceleration(Tango::Attribute& attribute) {
  stage();
  realValue_ = acceleration_;
  attribute.set_value(&realValue_);
}

void T55T65Axis::readDeceleration(Tango::Attribute& attribute) {
  stage();
  realValue_ = deceleration_;
  attribute.set_value(&realValue_);
}

void T55T65Axis::writeAcceleration(Tango::WAttribute& attribute) {
  stage();
  setRamp("write Acceleration", finiteWrite(attribute, "Acceleration", "write Acceleration"),
          deceleration_);
}

void T55T65Axis::writeDeceleration(Tango::WAttribute& attribute) {
  stage();
  setRamp("write Deceleration", acceleration_,
          finiteWrite(attribute, "Deceleration", "write Deceleration"));
}

void T55T65Axis::applyLimits(const char* origin) {
  Tango::WAttribute& position = get_device_attr()->get_w_attr_by_name("Position");
  std::optional<double> lowest = config_->lowerLimit;
  std::optional<double> highest = config_->upperLimit;
  Tango::DevDouble value = 0;
  if (position.is_min_value()) {
    position.get_min_value(value);
    lowest = value;
  }
  if (position.is_max_value()) {
    position.get_max_value(value);
    highest = value;
  }
  check(stage().setSoftLimits(config_->axis, units_.limits(lowest, highest)), origin);
}

void T55T65Axis::step(std::int32_t pulses, const char* origin) {
  service::StageService& s = stage();
  applyLimits(origin);
  if (pulses == 0) {
    // Nothing to move: nothing goes out, but what would refuse a move
    // (a moving axis, a dead link) says so.
    check(s.checkStep(config_->axis, s.speedProfile(config_->axis), 0), origin);
    return;
  }
  settle(s.startStep(config_->axis, pulses), origin);
}

void T55T65Axis::setPoint(double position) {
  try {
    get_device_attr()->get_w_attr_by_name("Position").set_write_value(position);
  } catch (const Tango::DevFailed&) {
    // A set point Tango does not take (beyond the limits) stays as it was.
  }
}

void T55T65Axis::changeUnits(const service::MotorUnits& units) {
  units_ = units;
  const service::AxisSnapshot held = current_;
  take(held);
  timeval now{};
  gettimeofday(&now, nullptr);
  try {
    pushPositions(pushed_, now);
  } catch (const Tango::DevFailed&) {
    // No events yet (the server is starting): subscribers read them later.
  }
}

}  // namespace server
