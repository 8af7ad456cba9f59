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
#include "service/axis_model.h"
#include "station/service_registry.h"
#include "service/stage_service.h"

namespace server {

// One axis of a stage controller as a Tango device of class T55T65Axis: the
// service's axis model (service/axis_model.h) under Tango's names. Its
// commands and attribute writes hand their work to the model and return once
// its command lines went out (or raise why not); what the service reads back
// comes as change events, pushed by a thread of the device's own. What is
// Tango's alone stays here: memorized attributes, the errors' reasons, and
// Position's min_value and max_value as the soft limits.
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
  // What the device shows of one snapshot: every value its reads and its
  // events give, in user units.
  struct View {
    service::AxisSnapshot snapshot;
    Tango::DevState state = Tango::INIT;
    std::string status;
    Tango::DevString statusText = nullptr;  // status, as Tango takes a string
    Tango::DevDouble position = 0;
    Tango::DevDouble dial = 0;
    Tango::DevLong pulses = 0;
    Tango::DevBoolean limits[3] = {false, false, false};
  };

  AxisProperties readProperties();
  // The Step_per_unit the device starts from: the memorized one, when
  // Tango keeps one, else the property's.
  double startingStepPerUnit();
  // The device's axis, or a Tango error saying why there is none.
  service::AxisModel& model();
  // A refused operation becomes a Tango error with its reason.
  void check(const service::Result& result, const char* origin);
  // An accepted operation waits for its bus write: a write that failed, or
  // did not go out in time, becomes a Tango error too.
  void settle(const service::Result& result, const char* origin);
  View view(const service::AxisSnapshot& snapshot);
  // Takes in a snapshot of this axis: the values that attributes read.
  void take(const service::AxisSnapshot& snapshot);
  void refresh();
  template <typename Value>
  void readPositionValue(Tango::Attribute& attribute, Value* value);
  void jog(service::Direction direction, const char* origin);
  void readReal(Tango::Attribute& attribute, double value);
  void readWhole(Tango::Attribute& attribute, std::int32_t value);
  // The Position attribute's limits, else the properties'.
  service::UserLimits positionLimits();
  // Position's set point becomes `position` (what a write widget shows).
  void setPoint(double position);
  // After new units: Position and DialPosition read anew and go out as
  // events.
  void unitsChanged();
  void pushPositions(View& view, timeval& when);

  // The event thread: pushes what changed in each snapshot that came, until
  // endPusher.
  void pushEvents();
  void endPusher();
  void push(const service::AxisSnapshot& snapshot);
  // Pushes what pushed_ changed from `before`.
  void pushChanges(const View& before);
  void pushState();
  void pushStatus();

  station::ServiceRegistry& services_;
  std::optional<AxisConfig> config_;
  std::optional<ConfigError> configError_;
  std::shared_ptr<service::StageService> stage_;
  std::unique_ptr<service::AxisModel> model_;
  int listener_ = 0;

  // What reads give (the newest snapshot taken), and what the event thread
  // pushed last; both under the device's monitor.
  View shown_;
  View pushed_;
  // Where a read's value stays until Tango has sent it.
  Tango::DevDouble realValue_ = 0;
  Tango::DevLong wholeValue_ = 0;
  Tango::DevShort shortValue_ = 0;

  // Snapshots on their way from the service to the event thread (see
  // PostSnapshot: no change of state is lost on the way).
  std::mutex mailLock_;
  std::condition_variable mailSignal_;
  std::deque<service::AxisSnapshot> mail_;
  std::uint64_t generation_ = 0;  // counts the device's Inits
  bool mailEnd_ = false;          // the device ends
  bool initialised_ = false;      // the first Init is done: events may go out
  std::thread pusher_;
};

}  // namespace server
