#pragma once

#include <tango.h>

#include <memory>
#include <string>
#include <vector>

#include "station/service_registry.h"

namespace server {

// The device class T55T65Axis: its commands, attributes and properties, and
// the stage services its devices share.
class T55T65AxisClass final : public Tango::DeviceClass {
 public:
  static T55T65AxisClass* init(const char* className);
  static T55T65AxisClass* instance();

  // The services of the process. The server makes the registry before its
  // devices and keeps it until they are gone.
  static void useServices(station::ServiceRegistry* registry);
  static station::ServiceRegistry& services();

  // The admin device's RestartServer deletes the class and asks init for a
  // new one in the same process: the next init makes it anew.
  ~T55T65AxisClass() override;

 protected:
  explicit T55T65AxisClass(std::string className);
  void command_factory() override;
  void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
  void device_factory(const Tango::DevVarStringArray* names) override;

 private:
  void describeProperties();
};

}  // namespace server
