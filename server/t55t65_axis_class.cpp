#include "server/t55t65_axis_class.h"

#include <string>

#include "controller/entry_ranges.h"
#include "server/axis_attributes.h"
#include "server/t55t65_axis.h"

namespace server {
namespace {

T55T65AxisClass* theClass = nullptr;
station::ServiceRegistry* theServices = nullptr;

// A command without argument, allowed in every state: the service refuses
// what cannot be done now.
class VoidCommand final : public Tango::Command {
 public:
  VoidCommand(const char* commandName, void (T55T65Axis::*method)())
      : Tango::Command(commandName, Tango::DEV_VOID, Tango::DEV_VOID), method_(method) {}
  CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any&) override {
    (static_cast<T55T65Axis*>(device)->*method_)();
    return insert();
  }
  bool is_allowed(Tango::DeviceImpl*, const CORBA::Any&) override { return true; }

 private:
  void (T55T65Axis::*method_)();
};

class DoubleCommand final : public Tango::Command {
 public:
  DoubleCommand(const char* commandName, void (T55T65Axis::*method)(Tango::DevDouble),
                const char* argument)
      : Tango::Command(commandName, Tango::DEV_DOUBLE, Tango::DEV_VOID, argument, ""),
        method_(method) {}
  CORBA::Any* execute(Tango::DeviceImpl* device, const CORBA::Any& in) override {
    Tango::DevDouble value = 0;
    extract(in, value);
    (static_cast<T55T65Axis*>(device)->*method_)(value);
    return insert();
  }
  bool is_allowed(Tango::DeviceImpl*, const CORBA::Any&) override { return true; }

 private:
  void (T55T65Axis::*method_)(Tango::DevDouble);
};

using Reader = void (T55T65Axis::*)(Tango::Attribute&);
using Writer = void (T55T65Axis::*)(Tango::WAttribute&);

class ScalarAttr final : public Tango::Attr {
 public:
  ScalarAttr(const char* attrName, long attrType, Reader reader, Writer writer = nullptr)
      : Tango::Attr(attrName, attrType, writer != nullptr ? Tango::READ_WRITE : Tango::READ),
        reader_(reader),
        writer_(writer) {}
  void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override {
    (static_cast<T55T65Axis*>(device)->*reader_)(attribute);
  }
  void write(Tango::DeviceImpl* device, Tango::WAttribute& attribute) override {
    if (writer_ != nullptr) (static_cast<T55T65Axis*>(device)->*writer_)(attribute);
  }

 private:
  Reader reader_;
  Writer writer_;
};

class LimitSwitchesAttr final : public Tango::SpectrumAttr {
 public:
  LimitSwitchesAttr()
      : Tango::SpectrumAttr(attribute::kLimitSwitches, Tango::DEV_BOOLEAN, Tango::READ, 3) {}
  void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override {
    static_cast<T55T65Axis*>(device)->readLimitSwitches(attribute);
  }
};

// What clients show of an attribute: its unit, format, description and,
// for one written, the range Tango itself holds a write to.
struct Look {
  const char* unit;
  const char* format;
  const char* description;
  std::string min = {};
  std::string max = {};
};

std::string text(std::int32_t value) { return std::to_string(value); }

// Change and archive events: the device pushes them itself (no polling
// needed); these are the defaults for a client that polls all the same.
struct Events {
  const char* absChange = nullptr;
  const char* archivePeriodMs = nullptr;
};

enum class Kept { kNo, kMemorized };

Tango::Attr* shaped(Tango::Attr* attr, const Look& look, Kept kept = Kept::kNo,
                    Events events = {}) {
  Tango::UserDefaultAttrProp properties;
  if (*look.unit != '\0') properties.set_unit(look.unit);
  properties.set_format(look.format);
  properties.set_description(look.description);
  if (!look.min.empty()) properties.set_min_value(look.min.c_str());
  if (!look.max.empty()) properties.set_max_value(look.max.c_str());
  if (events.absChange != nullptr) {
    properties.set_event_abs_change(events.absChange);
    properties.set_archive_event_abs_change(events.absChange);
  }
  if (events.archivePeriodMs != nullptr) properties.set_archive_event_period(events.archivePeriodMs);
  attr->set_default_properties(properties);
  if (kept == Kept::kMemorized) {
    // Tango keeps the last value written in its database and writes it
    // again when the device starts.
    attr->set_memorized();
    attr->set_memorized_init(true);
  }
  return attr;
}

}  // namespace

T55T65AxisClass::T55T65AxisClass(std::string className) : Tango::DeviceClass(className) {
  describeProperties();
}

T55T65AxisClass::~T55T65AxisClass() {
  if (theClass == this) theClass = nullptr;
}

T55T65AxisClass* T55T65AxisClass::init(const char* className) {
  if (theClass == nullptr) theClass = new T55T65AxisClass(className);
  return theClass;
}

T55T65AxisClass* T55T65AxisClass::instance() { return theClass; }

void T55T65AxisClass::useServices(station::ServiceRegistry* registry) { theServices = registry; }

station::ServiceRegistry& T55T65AxisClass::services() { return *theServices; }

void T55T65AxisClass::describeProperties() {
  // Shown by Jive and the database tools; the defaults stand for properties
  // not set.
  for (const PropertyEntry& p : AxisPropertyTable()) {
    std::string propertyName = p.name;
    std::string description = p.description;
    std::string fallback = p.fallback;
    add_wiz_dev_prop(propertyName, description, fallback);
  }
}

void T55T65AxisClass::command_factory() {
  command_list.push_back(new VoidCommand("Stop", &T55T65Axis::Stop));
  command_list.push_back(new VoidCommand("Abort", &T55T65Axis::Abort));
  command_list.push_back(new DoubleCommand("MoveRelative", &T55T65Axis::MoveRelative,
                                           "The distance, in user units"));
  command_list.push_back(new VoidCommand("Home", &T55T65Axis::Home));
  command_list.push_back(new DoubleCommand("DefinePosition", &T55T65Axis::DefinePosition,
                                           "The position counter's new value, in user units"));
  command_list.push_back(new VoidCommand("JogPlus", &T55T65Axis::JogPlus));
  command_list.push_back(new VoidCommand("JogMinus", &T55T65Axis::JogMinus));
}

void T55T65AxisClass::attribute_factory(std::vector<Tango::Attr*>& attributes) {
  namespace range = controller::entry_range;
  using T = T55T65Axis;
  const auto rw = [](const char* attrName, long attrType, Reader reader, Writer writer) {
    return new ScalarAttr(attrName, attrType, reader, writer);
  };
  const auto ro = [](const char* attrName, long attrType, Reader reader) {
    return new ScalarAttr(attrName, attrType, reader);
  };
  const Events position{"0.0001", "10000"};
  attributes.push_back(shaped(
      rw(attribute::kPosition, Tango::DEV_DOUBLE, &T::readPosition, &T::writePosition),
      {"unit", "%.6g",
       "Sign * DialPosition + Offset; writing it moves there. Its min_value and max_value are "
       "the soft limits"},
      Kept::kNo, position));
  attributes.push_back(shaped(ro(attribute::kDialPosition, Tango::DEV_DOUBLE, &T::readDialPosition),
                              {"unit", "%.6g", "The position counter / Step_per_unit"}, Kept::kNo,
                              position));
  attributes.push_back(
      shaped(ro(attribute::kDialPositionPulses, Tango::DEV_LONG, &T::readDialPositionPulses),
             {"pulses", "%d", "The position counter as the controller counts it"}, Kept::kNo,
             {"1", "10000"}));
  // Step_per_unit, Sign and Offset go before the speeds, whose memorized
  // values are in their units.
  attributes.push_back(shaped(
      rw(attribute::kStepPerUnit, Tango::DEV_DOUBLE, &T::readStepPerUnit, &T::writeStepPerUnit),
      {"pulses/unit", "%.6g",
       "Pulses per user unit; negative: the dial counts against the counter. Magnitude 1e-6 to "
       "1e9; the speeds keep their values in units/s",
       "-1e9", "1e9"},
      Kept::kMemorized));
  attributes.push_back(shaped(
      rw(attribute::kSign, Tango::DEV_SHORT, &T::readSign, &T::writeSign),
      {"", "%d", "1 or -1: Position = Sign * DialPosition + Offset", "-1", "1"}, Kept::kMemorized));
  attributes.push_back(
      shaped(rw(attribute::kOffset, Tango::DEV_DOUBLE, &T::readOffset, &T::writeOffset),
             {"unit", "%.6g", "Position = Sign * DialPosition + Offset"}, Kept::kMemorized));
  attributes.push_back(
      shaped(rw(attribute::kVelocity, Tango::DEV_DOUBLE, &T::readVelocity, &T::writeVelocity),
             {"unit/s", "%.6g",
              "The driving speed; the controller takes 1 to 240000 pulses/s (VelocityPulses)", "0"},
             Kept::kMemorized));
  attributes.push_back(shaped(
      rw(attribute::kBaseRate, Tango::DEV_DOUBLE, &T::readBaseRate, &T::writeBaseRate),
      {"unit/s", "%.6g",
       "The initial speed, where a move starts and stops; 0 to 9999 pulses/s (BaseRatePulses)",
       "0"},
      Kept::kMemorized));
  const std::string longestRamp = std::to_string(range::kMoveRate.high / 1000.0);
  attributes.push_back(shaped(
      rw(attribute::kAcceleration, Tango::DEV_DOUBLE, &T::readAcceleration, &T::writeAcceleration),
      {"s", "%.3f",
       "Time from Base_rate to Velocity. The controller has one ramp for both ways: the longer "
       "of Acceleration and Deceleration",
       "0", longestRamp},
      Kept::kMemorized));
  attributes.push_back(shaped(
      rw(attribute::kDeceleration, Tango::DEV_DOUBLE, &T::readDeceleration, &T::writeDeceleration),
      {"s", "%.3f",
       "Time from Velocity to Base_rate. The controller has one ramp for both ways: the longer "
       "of Acceleration and Deceleration",
       "0", longestRamp},
      Kept::kMemorized));
  attributes.push_back(shaped(rw(attribute::kVelocityPulses, Tango::DEV_LONG,
                                 &T::readVelocityPulses, &T::writeVelocityPulses),
                              {"pulses/s", "%d", "The driving speed as the controller takes it (F)",
                               text(range::kDrivingSpeed.low), text(range::kDrivingSpeed.high)}));
  attributes.push_back(shaped(rw(attribute::kBaseRatePulses, Tango::DEV_LONG,
                                 &T::readBaseRatePulses, &T::writeBaseRatePulses),
                              {"pulses/s", "%d", "The initial speed as the controller takes it (L)",
                               text(range::kInitialSpeed.low), text(range::kInitialSpeed.high)}));
  attributes.push_back(
      shaped(rw(attribute::kAccelerationRate, Tango::DEV_LONG, &T::readAccelerationRate,
                &T::writeAccelerationRate),
             {"ms", "%d",
              "The ramp time as the controller takes it (R); writing it sets Acceleration and "
              "Deceleration both. A jog needs at least 1",
              text(range::kMoveRate.low), text(range::kMoveRate.high)}));
  attributes.push_back(shaped(
      new LimitSwitchesAttr,
      {"", "%d", "Home (origin sensor), upper (CW) and lower (CCW) limit switches"}, Kept::kNo,
      {nullptr, "10000"}));

  auto* origin = new ScalarAttr(attribute::kOriginType, Tango::DEV_ENUM,
                                &T55T65Axis::readOriginType, &T55T65Axis::writeOriginType);
  Tango::UserDefaultAttrProp properties;
  std::vector<std::string> labels{"ORG 1", "ORG 2", "ORG 3", "ORG 4"};
  properties.set_enum_labels(labels);
  properties.set_description("The origin return that Home runs");
  origin->set_default_properties(properties);
  origin->set_memorized();
  origin->set_memorized_init(true);
  attributes.push_back(origin);
}

void T55T65AxisClass::device_factory(const Tango::DevVarStringArray* names) {
  for (CORBA::ULong i = 0; i < names->length(); ++i) {
    auto* device = new T55T65Axis(this, std::string((*names)[i]), services());
    device_list.push_back(device);
    // Without a database (and with a file for one) the device is exported
    // under its name, or clients find no object behind it.
    if (Tango::Util::_UseDb && !Tango::Util::_FileDb) {
      export_device(device);
    } else {
      export_device(device, device->get_name().c_str());
    }
  }
}

}  // namespace server
