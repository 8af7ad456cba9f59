// The T55T65Axis device's motor attributes: the axis model's settings in
// user units (Position = Sign * DialPosition + Offset, DialPosition =
// pulses / Step_per_unit), speeds in user units per second, ramp times in
// seconds, and the same as the controller counts them.

#include <sys/time.h>

#include "server/axis_attributes.h"
#include "server/t55t65_axis.h"

namespace server {
namespace {

// Fetches the value a client wrote. Value must be the attribute's Tango type, since
// get_write_value throws on a mismatch: DevDouble for DEV_DOUBLE, DevLong for DEV_LONG, DevShort
// for DEV_SHORT and also for DEV_ENUM.
template <typename Value>
Value written(Tango::WAttribute& attribute) {
  Value value = 0;
  attribute.get_write_value(value);
  return value;
}

}  // namespace

// set_value is given an address, and the parameter ends with this call, so the value moves to a
// member first.
void T55T65Axis::readReal(Tango::Attribute& attribute, double value) {
  realValue_ = value;
  attribute.set_value(&realValue_);
}

void T55T65Axis::readWhole(Tango::Attribute& attribute, std::int32_t value) {
  wholeValue_ = value;
  attribute.set_value(&wholeValue_);
}

void T55T65Axis::readOffset(Tango::Attribute& attribute) {
  readReal(attribute, model().units().offset);
}

void T55T65Axis::writeOffset(Tango::WAttribute& attribute) {
  // check throws on a refusal, so unitsChanged runs only for an offset the model has taken. The
  // same order holds for Sign and Step_per_unit.
  check(model().setOffset(written<Tango::DevDouble>(attribute)), "write Offset");
  unitsChanged();
}

void T55T65Axis::readSign(Tango::Attribute& attribute) {
  shortValue_ = static_cast<Tango::DevShort>(model().units().sign);
  attribute.set_value(&shortValue_);
}

void T55T65Axis::writeSign(Tango::WAttribute& attribute) {
  check(model().setSign(written<Tango::DevShort>(attribute)), "write Sign");
  unitsChanged();
}

void T55T65Axis::readStepPerUnit(Tango::Attribute& attribute) {
  readReal(attribute, model().units().stepPerUnit);
}

void T55T65Axis::writeStepPerUnit(Tango::WAttribute& attribute) {
  // Can also be refused because of the speeds: the model converts them to the new unit and takes
  // nothing if the controller's range does not hold them.
  check(model().setStepPerUnit(written<Tango::DevDouble>(attribute)), "write Step_per_unit");
  unitsChanged();
}

void T55T65Axis::readVelocity(Tango::Attribute& attribute) {
  // Worked out from the controller's whole pulse rate, so it can differ slightly from the value
  // written.
  readReal(attribute, model().velocity());
}

void T55T65Axis::writeVelocity(Tango::WAttribute& attribute) {
  check(model().setVelocity(written<Tango::DevDouble>(attribute)), "write Velocity");
}

void T55T65Axis::readBaseRate(Tango::Attribute& attribute) {
  readReal(attribute, model().baseRate());
}

void T55T65Axis::writeBaseRate(Tango::WAttribute& attribute) {
  check(model().setBaseRate(written<Tango::DevDouble>(attribute)), "write Base_rate");
}

void T55T65Axis::readAcceleration(Tango::Attribute& attribute) {
  readReal(attribute, model().acceleration());
}

void T55T65Axis::writeAcceleration(Tango::WAttribute& attribute) {
  // The model combines this with the Deceleration it holds, so a write here may leave the
  // controller's ramp as it was.
  check(model().setAcceleration(written<Tango::DevDouble>(attribute)), "write Acceleration");
}

void T55T65Axis::readDeceleration(Tango::Attribute& attribute) {
  readReal(attribute, model().deceleration());
}

void T55T65Axis::writeDeceleration(Tango::WAttribute& attribute) {
  check(model().setDeceleration(written<Tango::DevDouble>(attribute)), "write Deceleration");
}

void T55T65Axis::readVelocityPulses(Tango::Attribute& attribute) {
  readWhole(attribute, model().speeds().speed);
}

void T55T65Axis::writeVelocityPulses(Tango::WAttribute& attribute) {
  check(model().setVelocityPulses(written<Tango::DevLong>(attribute)), "write VelocityPulses");
}

void T55T65Axis::readBaseRatePulses(Tango::Attribute& attribute) {
  readWhole(attribute, model().speeds().lSpeed);
}

void T55T65Axis::writeBaseRatePulses(Tango::WAttribute& attribute) {
  check(model().setBaseRatePulses(written<Tango::DevLong>(attribute)), "write BaseRatePulses");
}

void T55T65Axis::readAccelerationRate(Tango::Attribute& attribute) {
  readWhole(attribute, model().speeds().rate);
}

void T55T65Axis::writeAccelerationRate(Tango::WAttribute& attribute) {
  // Changes what Acceleration and Deceleration read as well: 500 here makes both 0.5 s.
  check(model().setRampMs(written<Tango::DevLong>(attribute)), "write AccelerationRate");
}

void T55T65Axis::readOriginType(Tango::Attribute& attribute) {
  shortValue_ = static_cast<Tango::DevShort>(model().originType());
  attribute.set_value(&shortValue_);
}

void T55T65Axis::writeOriginType(Tango::WAttribute& attribute) {
  check(model().setOriginType(written<Tango::DevShort>(attribute)), "write OriginType");
}

// Each end is decided alone. With property limits 0 and 100, and only min_value set, to -5, the
// result is -5 to 100. config_ must hold a configuration when this is called.
service::UserLimits T55T65Axis::positionLimits() {
  Tango::WAttribute& position = get_device_attr()->get_w_attr_by_name(attribute::kPosition);
  service::UserLimits limits{config_->lowerLimit, config_->upperLimit};
  Tango::DevDouble value = 0;
  if (position.is_min_value()) {
    position.get_min_value(value);
    limits.lowest = value;
  }
  if (position.is_max_value()) {
    position.get_max_value(value);
    limits.highest = value;
  }
  return limits;
}

void T55T65Axis::setPoint(double position) {
  try {
    // Changes only the set value that Tango reports for Position; nothing moves.
    get_device_attr()->get_w_attr_by_name(attribute::kPosition).set_write_value(position);
  } catch (const Tango::DevFailed&) {
    // A set point Tango does not take (beyond the limits) stays as it was.
  }
}

// The counter has not changed, only its meaning: 1000 pulses are 10 units at 100 pulses per unit
// and 5 at 200. Both views are therefore rebuilt from the snapshots they already hold. The caller
// must hold the device's monitor, which guards them.
void T55T65Axis::unitsChanged() {
  // A copy, because take receives its snapshot by reference and renews shown_, where the original
  // lies.
  const service::AxisSnapshot held = shown_.snapshot;
  take(held);
  // What was pushed last is restated in the new units, so the event thread's next comparison does
  // not mix old units with new.
  pushed_ = view(pushed_.snapshot);
  // One time stamp for both position events, as they come from one snapshot.
  timeval now{};
  gettimeofday(&now, nullptr);
  try {
    pushPositions(pushed_, now);
  } catch (const Tango::DevFailed&) {
    // No events yet (the server is starting): subscribers read them later.
  }
}

}  // namespace server
