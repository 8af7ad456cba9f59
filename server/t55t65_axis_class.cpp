#include "server/t55t65_axis_class.h"

#include <string>

#include "gpib/constants.h"
#include "server/t55t65_axis.h"

namespace server {
namespace {

T55T65AxisClass* theClass = nullptr;
ServiceRegistry* theServices = nullptr;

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
  LimitSwitchesAttr() : Tango::SpectrumAttr("Limit_switches", Tango::DEV_BOOLEAN, Tango::READ, 3) {}
  void read(Tango::DeviceImpl* device, Tango::Attribute& attribute) override {
    static_cast<T55T65Axis*>(device)->readLimitSwitches(attribute);
  }
};

Tango::Attr* described(Tango::Attr* attr, const char* unit, const char* description) {
  Tango::UserDefaultAttrProp properties;
  if (*unit != '\0') properties.set_unit(unit);
  properties.set_description(description);
  attr->set_default_properties(properties);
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

void T55T65AxisClass::useServices(ServiceRegistry* registry) { theServices = registry; }

ServiceRegistry& T55T65AxisClass::services() { return *theServices; }

void T55T65AxisClass::describeProperties() {
  // Shown by Jive and the database tools; the defaults stand for properties
  // not set.
  struct Property {
    const char* name;
    std::string description;
    const char* fallback;
  };
  const Property properties[] = {
      {"Bus",
       "simulate (the built-in simulated bus, virtual controller at board 0, address 7), "
       "driver (the system's GPIB driver), driver:PATH (a library the server's --allow-driver "
       "names), or a bus URL as the panel's --bus; required",
       ""},
      {"Board", "GPIB board index, 0 to " + std::to_string(gpib::kBoardCount - 1), "0"},
      {"Address", "The controller's primary address, 0 to " + std::to_string(gpib::kMaxAddress),
       "7"},
      {"Axis", "The axis, 1 to 4 (X, Y, Z, W)", "1"},
      {"Step_per_unit", "Pulses per user unit of Position", "1"},
      {"JogKeepAliveMs", "A jog stops unless its command comes again within this time (ms)",
       "500"},
      {"StopMotionFoundAtStart",
       "true: an axis found moving when the server first reaches its controller, in no move "
       "of this server's (a jog left by a server that died), is stopped; false: it runs on "
       "(another program drives the controller by right)",
       "true"},
  };
  for (const Property& p : properties) {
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
  attributes.push_back(described(
      new ScalarAttr("Position", Tango::DEV_DOUBLE, &T55T65Axis::readPosition,
                     &T55T65Axis::writePosition),
      "", "DialPosition / Step_per_unit; writing it moves there"));
  attributes.push_back(described(
      new ScalarAttr("DialPosition", Tango::DEV_LONG, &T55T65Axis::readDialPosition), "pulses",
      "The position counter as the controller counts it"));
  attributes.push_back(described(new ScalarAttr("Velocity", Tango::DEV_LONG,
                                                &T55T65Axis::readVelocity,
                                                &T55T65Axis::writeVelocity),
                                 "pulses/s", "The driving speed"));
  attributes.push_back(described(new ScalarAttr("Base_rate", Tango::DEV_LONG,
                                                &T55T65Axis::readBaseRate,
                                                &T55T65Axis::writeBaseRate),
                                 "pulses/s", "The initial speed"));
  attributes.push_back(described(
      new ScalarAttr("AccelerationRate", Tango::DEV_LONG, &T55T65Axis::readAccelerationRate,
                     &T55T65Axis::writeAccelerationRate),
      "", "The acceleration rate, as the controller takes it"));
  attributes.push_back(
      described(new LimitSwitchesAttr, "", "Home, upper (CW) and lower (CCW) limit switches"));

  auto* origin = new ScalarAttr("OriginType", Tango::DEV_ENUM, &T55T65Axis::readOriginType,
                                &T55T65Axis::writeOriginType);
  Tango::UserDefaultAttrProp properties;
  std::vector<std::string> labels{"ORG 1", "ORG 2", "ORG 3", "ORG 4"};
  properties.set_enum_labels(labels);
  properties.set_description("The origin return that Home runs");
  origin->set_default_properties(properties);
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
