#pragma once

#include <tango.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/axis_config.h"
#include "server/axis_state.h"
#include "service/motor_units.h"
#include "station/service_registry.h"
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
             station::ServiceRegistry& services);
  ~T55T65Axis() override;

  void init_device() override;
  void delete_device() override;
  Tango::DevState dev_state() override;

  // Attribute configuration (soft limits, formats, event thresholds) is kept
  // in the database; without one it cannot be changed, and Tango's own
  // write of it would crash the server, so it is refused.
  void set_attribute_config(const Tango::AttributeConfigList& newConfig) override;
  void set_attribute_config_3(const Tango::AttributeConfigList_3& newConfig) override;
  void set_attribute_config_4(const Tango::AttributeConfigList_3& newConfig,
                              const Tango::ClntIdent& client) override;
  void set_attribute_config_5(const Tango::AttributeConfigList_5& newConfig,
                              const Tango::ClntIdent& client) override;
  Tango::ConstDevString dev_status() override;

  // Commands.
  void Stop();
  void Abort();
  void MoveRelative(Tango::DevDouble amount);
  void Home();
  void DefinePosition(Tango::DevDouble position);
  void JogPlus();
  void JogMinus();

  // Attributes: the motor in user units (t55t65_axis_motor.cpp)...
  void readPosition(Tango::Attribute& attribute);
  void writePosition(Tango::WAttribute& attribute);
  void readDialPosition(Tango::Attribute& attribute);
  void readOffset(Tango::Attribute& attribute);
  void writeOffset(Tango::WAttribute& attribute);
  void readSign(Tango::Attribute& attribute);
  void writeSign(Tango::WAttribute& attribute);
  void readStepPerUnit(Tango::Attribute& attribute);
  void writeStepPerUnit(Tango::WAttribute& attribute);
  void readVelocity(Tango::Attribute& attribute);
  void writeVelocity(Tango::WAttribute& attribute);
  void readBaseRate(Tango::Attribute& attribute);
  void writeBaseRate(Tango::WAttribute& attribute);
  void readAcceleration(Tango::Attribute& attribute);
  void writeAcceleration(Tango::WAttribute& attribute);
  void readDeceleration(Tango::Attribute& attribute);
  void writeDeceleration(Tango::WAttribute& attribute);
  // ... and as the controller counts: pulses, pulses per second, ms.
  void readDialPositionPulses(Tango::Attribute& attribute);
  void readVelocityPulses(Tango::Attribute& attribute);
  void writeVelocityPulses(Tango::WAttribute& attribute);
  void readBaseRatePulses(Tango::Attribute& attribute);
  void writeBaseRatePulses(Tango::WAttribute& attribute);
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
  template <typename Value>
  void readPositionValue(Tango::Attribute& attribute, Value* value);
  void jog(service::Direction direction, const char* origin);
  void changeSpeeds(const char* origin, std::int32_t service::SpeedProfile::*field,
                    Tango::WAttribute& attribute);
  // The motor model (t55t65_axis_motor.cpp).
  void setSpeed(const char* origin, std::int32_t service::SpeedProfile::*field,
                std::int32_t pulses, const std::string& context);
  void setRamp(const char* origin, double acceleration, double deceleration);
  void readSpeed(Tango::Attribute& attribute, std::int32_t service::SpeedProfile::*field);
  void writeSpeed(Tango::WAttribute& attribute, const char* name,
                  std::int32_t service::SpeedProfile::*field);
  // The Position attribute's limits (else the properties') as the axis's
  // soft limits in the service, before each move.
  void applyLimits(const char* origin);
  // A step of `pulses`, with the limits applied; a step of 0 sends nothing.
  void step(std::int32_t pulses, const char* origin);
  // Position's set point becomes `position` (what a write widget shows).
  void setPoint(double position);
  // New units: Position and DialPosition read anew and go out as events.
  void changeUnits(const service::MotorUnits& units);
  void pushPositions(const service::AxisSnapshot& snapshot, timeval& when);

  // The event thread: pushes what changed in each snapshot that came.
  void pushEvents();
  bool takeMonitor();
  void push(const service::AxisSnapshot& snapshot);
  void pushState();
  void pushStatus();

  station::ServiceRegistry& services_;
  std::optional<AxisConfig> config_;
  std::optional<ConfigError> configError_;
  std::shared_ptr<service::StageService> stage_;
  int listener_ = 0;

  // The attributes' values, read and pushed under the device's monitor.
  service::AxisSnapshot current_;
  Tango::DevState state_ = Tango::INIT;
  std::string status_;
  service::MotorUnits units_;
  double acceleration_ = 0;  // s, as last set; the ramp is the longer of
  double deceleration_ = 0;  // the two (RampMs)
  Tango::DevDouble position_ = 0;
  Tango::DevDouble dialPosition_ = 0;
  Tango::DevLong dialPulses_ = 0;
  Tango::DevLong speedValue_ = 0;
  Tango::DevDouble realValue_ = 0;
  Tango::DevShort signValue_ = 1;
  Tango::DevBoolean limits_[3] = {false, false, false};
  Tango::DevShort originType_ = 0;

  // What the event thread pushed last, under the device's monitor.
  service::AxisSnapshot pushed_;
  Tango::DevDouble pushedPosition_ = 0;
  Tango::DevDouble pushedDial_ = 0;
  Tango::DevLong pushedDialPulses_ = 0;
  Tango::DevState pushedState_ = Tango::INIT;
  std::string pushedStatus_;
  Tango::DevString pushedStatusText_ = nullptr;
  Tango::DevBoolean pushedLimits_[3] = {false, false, false};

  // Snapshots on their way from the service to the event thread (see
  // PostSnapshot: no change of state is lost on the way).
  std::mutex mailLock_;
  std::condition_variable mailSignal_;
  std::deque<service::AxisSnapshot> mail_;
  bool mailStop_ = false;
  std::thread pusher_;
};

}  // namespace server
