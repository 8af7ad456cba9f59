#pragma once

#include <tango.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/axis_config.h"
#include "server/axis_state.h"
#include "server/service_registry.h"
#include "service/stage_service.h"

namespace server {

// One axis of a stage controller as a Tango device of class T55T65Axis. Its
// commands and attribute writes hand their work to the controller's stage
// service and return once its command lines went out (or raise why not);
// what the service reads back comes as change events, pushed by a thread of
// the device's own.
class T55T65Axis final : public Tango::Device_5Impl {
 public:
  // Its controller's stage service comes from `services`, which outlives
  // the device.
  T55T65Axis(Tango::DeviceClass* deviceClass, const std::string& name,
             ServiceRegistry& services);
  ~T55T65Axis() override;

  void init_device() override;
  void delete_device() override;
  Tango::DevState dev_state() override;
  Tango::ConstDevString dev_status() override;

  // Commands.
  void Stop();
  void Abort();
  void MoveRelative(Tango::DevDouble amount);
  void Home();
  void DefinePosition(Tango::DevDouble position);
  void JogPlus();
  void JogMinus();

  // Attributes.
  void readPosition(Tango::Attribute& attribute);
  void writePosition(Tango::WAttribute& attribute);
  void readDialPosition(Tango::Attribute& attribute);
  void readVelocity(Tango::Attribute& attribute);
  void writeVelocity(Tango::WAttribute& attribute);
  void readBaseRate(Tango::Attribute& attribute);
  void writeBaseRate(Tango::WAttribute& attribute);
  void readAccelerationRate(Tango::Attribute& attribute);
  void writeAccelerationRate(Tango::WAttribute& attribute);
  void readLimitSwitches(Tango::Attribute& attribute);
  void readOriginType(Tango::Attribute& attribute);
  void writeOriginType(Tango::WAttribute& attribute);

 private:
  AxisProperties readProperties();
  // The device's service, or a Tango error saying why there is none.
  service::StageService& stage();
  // A refused operation becomes a Tango error with its reason.
  void check(const service::Result& result, const char* origin);
  // An accepted operation waits for its bus write: a write that failed, or
  // did not go out in time, becomes a Tango error too.
  void settle(const service::Result& result, const char* origin);
  // Takes in a snapshot of this axis: the values that attributes read.
  void take(const service::AxisSnapshot& snapshot);
  void refresh();
  void jog(service::Direction direction, const char* origin);
  void changeSpeeds(const char* origin, std::int32_t service::SpeedProfile::*field,
                    Tango::WAttribute& attribute);

  // The event thread: pushes what changed in each snapshot that came.
  void pushEvents();
  bool takeMonitor();
  void push(const service::AxisSnapshot& snapshot);
  void pushState();

  ServiceRegistry& services_;
  std::optional<AxisConfig> config_;
  std::optional<ConfigError> configError_;
  std::shared_ptr<service::StageService> stage_;
  int listener_ = 0;

  // The attributes' values, read and pushed under the device's monitor.
  service::AxisSnapshot current_;
  Tango::DevState state_ = Tango::INIT;
  std::string status_;
  Tango::DevDouble position_ = 0;
  Tango::DevLong dialPosition_ = 0;
  Tango::DevLong speedValue_ = 0;
  Tango::DevBoolean limits_[3] = {false, false, false};
  Tango::DevShort originType_ = 0;

  // What the event thread pushed last, under the device's monitor.
  service::AxisSnapshot pushed_;
  Tango::DevDouble pushedPosition_ = 0;
  Tango::DevLong pushedDial_ = 0;
  Tango::DevState pushedState_ = Tango::INIT;
  std::string pushedStatus_;
  Tango::DevString pushedStatusText_ = nullptr;
  Tango::DevBoolean pushedLimits_[3] = {false, false, false};

  // Snapshots on their way from the service to the event thread: only the
  // latest counts.
  std::mutex mailLock_;
  std::condition_variable mailSignal_;
  std::optional<service::AxisSnapshot> mail_;
  bool mailStop_ = false;
  std::thread pusher_;
};

}  // namespace server
