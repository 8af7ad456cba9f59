#include "server/t55t65_axis.h"

#include <sys/time.h>

#include <chrono>
#include <cmath>

#include "controller/numbers.h"
#include "station/service_registry.h"
#include "service/operation_checks.h"

namespace server {
namespace {

using service::AxisSnapshot;
using service::Direction;
using service::Refusal;
using service::Result;

// While another thread holds the device's monitor, the event thread looks
// again this often rather than waiting on it: the holder may be the thread
// that ends the device and waits for the event thread.
constexpr std::chrono::milliseconds kMonitorRetry{1};

Tango::DevState tangoState(AxisState state) {
  switch (state) {
    case AxisState::kInit: return Tango::INIT;
    case AxisState::kOn: return Tango::ON;
    case AxisState::kMoving: return Tango::MOVING;
    case AxisState::kAlarm: return Tango::ALARM;
    case AxisState::kDisable: return Tango::DISABLE;
    case AxisState::kFault: return Tango::FAULT;
  }
  return Tango::UNKNOWN;
}

Tango::AttrQuality tangoQuality(Quality quality) {
  switch (quality) {
    case Quality::kValid: return Tango::ATTR_VALID;
    case Quality::kInvalid: return Tango::ATTR_INVALID;
    case Quality::kChanging: return Tango::ATTR_CHANGING;
    case Quality::kAlarm: return Tango::ATTR_ALARM;
  }
  return Tango::ATTR_INVALID;
}

[[noreturn]] void refuse(const std::string& reason, const std::string& description,
                         const char* origin) {
  Tango::Except::throw_exception(reason, description, std::string("T55T65Axis::") + origin);
}

}  // namespace

T55T65Axis::T55T65Axis(Tango::DeviceClass* deviceClass, const std::string& name,
                       station::ServiceRegistry& services)
    : Tango::Device_5Impl(deviceClass, name.c_str()), services_(services) {
  init_device();
}

T55T65Axis::~T55T65Axis() { delete_device(); }

AxisProperties T55T65Axis::readProperties() {
  AxisProperties p;
  if (!Tango::Util::_UseDb) return p;
  const std::vector<PropertyEntry>& table = AxisPropertyTable();
  Tango::DbData data;
  for (const PropertyEntry& entry : table) data.push_back(Tango::DbDatum(entry.name));
  get_db_device()->get_property(data);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (!data[i].is_empty()) data[i] >> p.*table[i].field;
  }
  return p;
}

void T55T65Axis::init_device() {
  // Pushed by the device, without polling, to change and archive
  // subscribers alike.
  for (const char* name : {"Position", "DialPosition", "DialPositionPulses", "State", "Status",
                           "Limit_switches"}) {
    set_change_event(name, true, false);
    set_archive_event(name, true, false);
  }
  current_ = AxisSnapshot{};
  const ConfigReading reading = ReadAxisConfig(readProperties(), services_.busRules());
  config_ = reading.config;
  configError_ = reading.error;
  if (configError_) {
    state_ = Tango::FAULT;
    status_ = configError_->description;
    set_state(state_);
    set_status(status_);
    return;
  }
  stage_ = services_.acquire(config_->controller());
  // Until the memorized values come (the server writes them after start).
  units_ = service::MotorUnits{config_->stepPerUnit, 1, 0.0};
  acceleration_ = deceleration_ = stage_->speedProfile(config_->axis).rate / 1000.0;
  // Init on a device whose controller could not be reached, while another
  // device keeps the connection's service: connect again.
  const AxisSnapshot found = stage_->latest(config_->axis);
  if (!found.connected && (found.busError || found.refreshed)) stage_->reconnect();
  // Events tell what changed from what the device shows now.
  pushed_ = stage_->latest(config_->axis);
  pushedState_ = tangoState(StateOf(pushed_));
  take(pushed_);
  pushedStatus_ = status_;
  {
    std::lock_guard<std::mutex> guard(mailLock_);
    mailStop_ = false;
    mail_.clear();
  }
  pusher_ = std::thread([this] { pushEvents(); });
  const int axis = config_->axis;
  listener_ = stage_->subscribe([this, axis](const AxisSnapshot& snapshot) {
    if (snapshot.axis != axis) return;
    {
      std::lock_guard<std::mutex> guard(mailLock_);
      PostSnapshot(mail_, snapshot);
    }
    mailSignal_.notify_one();
  });
}

void T55T65Axis::delete_device() {
  if (stage_) stage_->unsubscribe(listener_);
  {
    std::lock_guard<std::mutex> guard(mailLock_);
    mailStop_ = true;
  }
  mailSignal_.notify_one();
  if (pusher_.joinable()) pusher_.join();
  // The last device of a controller lets its service go: it stops a moving
  // axis and takes the device and the board offline.
  stage_.reset();
}

namespace {

void refuseConfigWithoutDatabase() {
  if (Tango::Util::_UseDb) return;
  refuse("NoDatabase",
         "the attribute configuration is kept in the Tango database: without one (-nodb) it "
         "cannot be changed; run the server with a database or -file=FILE",
         "set_attribute_config");
}

}  // namespace

void T55T65Axis::set_attribute_config(const Tango::AttributeConfigList& newConfig) {
  refuseConfigWithoutDatabase();
  Device_5Impl::set_attribute_config(newConfig);
}

void T55T65Axis::set_attribute_config_3(const Tango::AttributeConfigList_3& newConfig) {
  refuseConfigWithoutDatabase();
  Device_5Impl::set_attribute_config_3(newConfig);
}

void T55T65Axis::set_attribute_config_4(const Tango::AttributeConfigList_3& newConfig,
                                        const Tango::ClntIdent& client) {
  refuseConfigWithoutDatabase();
  Device_5Impl::set_attribute_config_4(newConfig, client);
}

void T55T65Axis::set_attribute_config_5(const Tango::AttributeConfigList_5& newConfig,
                                        const Tango::ClntIdent& client) {
  refuseConfigWithoutDatabase();
  Device_5Impl::set_attribute_config_5(newConfig, client);
}

Tango::DevState T55T65Axis::dev_state() {
  refresh();
  return state_;
}

Tango::ConstDevString T55T65Axis::dev_status() {
  refresh();
  return status_.c_str();
}

void T55T65Axis::refresh() {
  if (stage_) take(stage_->latest(config_->axis));
}

void T55T65Axis::take(const AxisSnapshot& snapshot) {
  // A snapshot older than the one held (the event thread and a read may
  // cross) changes nothing.
  if (snapshot.sequence < current_.sequence) return;
  current_ = snapshot;
  state_ = tangoState(StateOf(snapshot));
  status_ = StatusOf(snapshot);
  // The service opens the device on its own thread, after the device starts.
  if (!snapshot.refreshed && !snapshot.busError) status_ = "Connecting to the controller";
  if (snapshot.foundMovingAtStart) {
    status_ += std::string("\nFound moving at start, not started by this server: ") +
               (stage_->timing().stopMotionFoundAtStart ? "stopped" : "left running");
  }
  // A controller another program holds: who it is, until it is reached.
  if (!snapshot.connected) {
    const std::string holder = services_.holderNotice(config_->bus);
    if (!holder.empty()) status_ += "\n" + holder;
  } else if (snapshot.refreshed) {
    services_.forgetHolderNotice(config_->bus);
  }
  dialPulses_ = snapshot.position;
  dialPosition_ = units_.dial(snapshot.position);
  position_ = units_.user(snapshot.position);
  // At rest the set point is where the axis is: a write widget's Enter
  // does not move it.
  if (!snapshot.moving) setPoint(position_);
  limits_[0] = snapshot.homeLimit;
  limits_[1] = snapshot.cwLimit;
  limits_[2] = snapshot.ccwLimit;
  set_state(state_);
  set_status(status_);
}

service::StageService& T55T65Axis::stage() {
  if (configError_) refuse(configError_->reason, configError_->description, "stage");
  return *stage_;
}

void T55T65Axis::check(const Result& result, const char* origin) {
  if (result.accepted()) return;
  if (result.breach) {
    // Said in the device's units.
    const service::MotorUnits units = units_;
    const auto number = [units](std::int64_t pulses) {
      return service::Readable(units.user(pulses));
    };
    refuse(RefusalReason(result.refusal), LimitText(*result.breach, number, units.reversed()),
           origin);
  }
  refuse(RefusalReason(result.refusal), result.reason, origin);
}

void T55T65Axis::settle(const Result& result, const char* origin) {
  check(result.outcome(stage().timing().outcomeWait), origin);
}

// Commands.

void T55T65Axis::Stop() { check(stage().stop(), "Stop"); }

void T55T65Axis::Abort() { check(stage().stop(), "Abort"); }

void T55T65Axis::MoveRelative(Tango::DevDouble amount) {
  stage();
  const std::optional<std::int32_t> pulses = units_.pulsesFor(amount);
  if (!pulses) {
    refuse(RefusalReason(Refusal::kAmountOutOfRange),
           "a move of " + service::Readable(amount) + " units is beyond the controller's range",
           "MoveRelative");
  }
  refresh();
  const std::int64_t from = current_.position;
  step(*pulses, "MoveRelative");
  setPoint(units_.user(from + *pulses));
}

void T55T65Axis::Home() { settle(stage().startOrigin(config_->axis, originType_), "Home"); }

void T55T65Axis::DefinePosition(Tango::DevDouble position) {
  service::StageService& s = stage();
  const std::optional<std::int32_t> pulses = units_.pulsesAt(position);
  if (!pulses) {
    refuse(RefusalReason(Refusal::kCounterOutOfRange),
           "position " + service::Readable(position) + " is beyond the counter's range",
           "DefinePosition");
  }
  settle(s.setCounter(config_->axis, *pulses), "DefinePosition");
  setPoint(position);
}

void T55T65Axis::jog(Direction direction, const char* origin) {
  service::StageService& s = stage();
  // JogPlus runs toward a greater Position, whichever way the counter goes.
  if (units_.reversed()) {
    direction = direction == Direction::kPlus ? Direction::kMinus : Direction::kPlus;
  }
  applyLimits(origin);
  // The device's own keep-alive: devices of one controller may differ.
  settle(s.jog(config_->axis, s.speedProfile(config_->axis), direction, config_->jogKeepAlive),
         origin);
}

void T55T65Axis::JogPlus() { jog(Direction::kPlus, "JogPlus"); }

void T55T65Axis::JogMinus() { jog(Direction::kMinus, "JogMinus"); }

// Attributes.

// A position as the controller read it last, with the position's quality.
template <typename Value>
void T55T65Axis::readPositionValue(Tango::Attribute& attribute, Value* value) {
  stage();
  refresh();
  attribute.set_value(value);
  attribute.set_quality(tangoQuality(PositionQuality(current_)));
}

void T55T65Axis::readPosition(Tango::Attribute& attribute) {
  readPositionValue(attribute, &position_);
}

void T55T65Axis::writePosition(Tango::WAttribute& attribute) {
  stage();
  Tango::DevDouble target = 0;
  attribute.get_write_value(target);
  refresh();  // the set point goes back to the position until the move is taken
  const std::optional<std::int32_t> goal = units_.pulsesAt(target);
  const double pulses = goal ? static_cast<double>(*goal) - current_.position : HUGE_VAL;
  const std::optional<std::int32_t> amount = controller::Round32(pulses);
  if (!amount) {
    refuse(RefusalReason(Refusal::kAmountOutOfRange),
           "position " + service::Readable(target) + " is beyond the controller's range",
           "write Position");
  }
  step(*amount, "write Position");
  setPoint(target);
}

void T55T65Axis::readDialPosition(Tango::Attribute& attribute) {
  readPositionValue(attribute, &dialPosition_);
}

void T55T65Axis::readDialPositionPulses(Tango::Attribute& attribute) {
  readPositionValue(attribute, &dialPulses_);
}

void T55T65Axis::readVelocityPulses(Tango::Attribute& attribute) {
  speedValue_ = stage().speedProfile(config_->axis).speed;
  attribute.set_value(&speedValue_);
}

void T55T65Axis::readBaseRatePulses(Tango::Attribute& attribute) {
  speedValue_ = stage().speedProfile(config_->axis).lSpeed;
  attribute.set_value(&speedValue_);
}

void T55T65Axis::readAccelerationRate(Tango::Attribute& attribute) {
  speedValue_ = stage().speedProfile(config_->axis).rate;
  attribute.set_value(&speedValue_);
}

void T55T65Axis::changeSpeeds(const char* origin, std::int32_t service::SpeedProfile::*field,
                              Tango::WAttribute& attribute) {
  service::StageService& s = stage();
  Tango::DevLong value = 0;
  attribute.get_write_value(value);
  service::SpeedProfile speeds = s.speedProfile(config_->axis);
  speeds.*field = value;
  check(s.setSpeedProfile(config_->axis, speeds), origin);
}

void T55T65Axis::writeVelocityPulses(Tango::WAttribute& attribute) {
  changeSpeeds("write VelocityPulses", &service::SpeedProfile::speed, attribute);
}

void T55T65Axis::writeBaseRatePulses(Tango::WAttribute& attribute) {
  changeSpeeds("write BaseRatePulses", &service::SpeedProfile::lSpeed, attribute);
}

void T55T65Axis::writeAccelerationRate(Tango::WAttribute& attribute) {
  changeSpeeds("write AccelerationRate", &service::SpeedProfile::rate, attribute);
  // Both times are the one ramp the controller now has.
  acceleration_ = deceleration_ = stage().speedProfile(config_->axis).rate / 1000.0;
}

void T55T65Axis::readLimitSwitches(Tango::Attribute& attribute) {
  stage();
  refresh();
  attribute.set_value(limits_, 3);
  attribute.set_quality(tangoQuality(ReadingQuality(current_)));
}

void T55T65Axis::readOriginType(Tango::Attribute& attribute) { attribute.set_value(&originType_); }

void T55T65Axis::writeOriginType(Tango::WAttribute& attribute) {
  Tango::DevShort value = 0;
  attribute.get_write_value(value);
  check(service::CheckOriginType(value), "write OriginType");
  originType_ = value;
}

// Events.

bool T55T65Axis::takeMonitor() {
  Tango::TangoMonitor& monitor = get_dev_monitor();
  if (monitor.get_locking_ctr() != 0) return false;
  monitor.get_monitor();
  return true;
}

void T55T65Axis::pushEvents() {
  omni_thread::ensure_self self;
  std::unique_lock<std::mutex> lock(mailLock_);
  for (;;) {
    mailSignal_.wait(lock, [this] { return mailStop_ || !mail_.empty(); });
    if (mailStop_) return;
    const AxisSnapshot snapshot = mail_.front();
    mail_.pop_front();
    lock.unlock();
    bool taken = false;
    for (;;) {
      taken = takeMonitor();
      if (taken) break;
      lock.lock();
      const bool stopping = mailStop_;
      lock.unlock();
      if (stopping) break;
      std::this_thread::sleep_for(kMonitorRetry);
    }
    if (taken) {
      try {
        push(snapshot);
      } catch (const Tango::DevFailed& e) {
        Tango::Except::print_exception(e);
      }
      get_dev_monitor().rel_monitor();
    }
    lock.lock();
  }
}

// Position, DialPosition and DialPositionPulses of `snapshot`, to change
// and archive subscribers.
void T55T65Axis::pushPositions(const AxisSnapshot& snapshot, timeval& when) {
  pushedPosition_ = units_.user(snapshot.position);
  pushedDial_ = units_.dial(snapshot.position);
  pushedDialPulses_ = snapshot.position;
  const Tango::AttrQuality quality = tangoQuality(PositionQuality(snapshot));
  push_change_event("Position", &pushedPosition_, when, quality);
  push_archive_event("Position", &pushedPosition_, when, quality);
  push_change_event("DialPosition", &pushedDial_, when, quality);
  push_archive_event("DialPosition", &pushedDial_, when, quality);
  push_change_event("DialPositionPulses", &pushedDialPulses_, when, quality);
  push_archive_event("DialPositionPulses", &pushedDialPulses_, when, quality);
}

// The State attribute's pushed value, to change and archive subscribers:
// Tango (9.3) wraps it in a sequence that it never frees for State, 24
// bytes a push; freed here after each push.
void T55T65Axis::pushState() {
  Tango::Attribute& state = get_device_attr()->get_attr_by_name("State");
  push_change_event("State", &pushedState_);
  if (state.get_state_value() != nullptr) state.delete_seq();
  push_archive_event("State", &pushedState_);
  if (state.get_state_value() != nullptr) state.delete_seq();
}

// The Status attribute's, likewise: Tango (9.3) keeps each pushed text in
// a sequence of its own that it never frees for Status.
void T55T65Axis::pushStatus() {
  Tango::Attribute& status = get_device_attr()->get_attr_by_name("Status");
  pushedStatusText_ = const_cast<char*>(pushedStatus_.c_str());
  push_change_event("Status", &pushedStatusText_);
  if (status.get_string_value() != nullptr) status.delete_seq();
  push_archive_event("Status", &pushedStatusText_);
  if (status.get_string_value() != nullptr) status.delete_seq();
}

void T55T65Axis::push(const AxisSnapshot& snapshot) {
  take(snapshot);
  if (snapshot.sequence <= pushed_.sequence) return;  // an older one
  const AxisSnapshot before = pushed_;
  pushed_ = snapshot;
  // The values pushed are the snapshot's own, kept until the next push.
  const Tango::DevState state = tangoState(StateOf(snapshot));
  const bool stateChanged = state != pushedState_;
  pushedState_ = state;
  // Status as the device shows it: the snapshot's text and what the device
  // adds (moving before it is read so, connecting, motion found at start).
  const bool statusChanged = status_ != pushedStatus_;
  pushedStatus_ = status_;
  pushedLimits_[0] = snapshot.homeLimit;
  pushedLimits_[1] = snapshot.cwLimit;
  pushedLimits_[2] = snapshot.ccwLimit;
  // What changed since the last push goes out, with the quality a read
  // gives; a subscriber got the values before it when it subscribed. While
  // the axis moves the position goes out with every reading, and once more
  // when the axis stops.
  timeval now{};
  gettimeofday(&now, nullptr);
  const Quality position = PositionQuality(snapshot);
  const Quality reading = ReadingQuality(snapshot);
  if (snapshot.moving || before.moving || snapshot.position != before.position ||
      position != PositionQuality(before)) {
    pushPositions(snapshot, now);
  }
  if (stateChanged) pushState();
  if (statusChanged) {
    pushStatus();
  }
  if (snapshot.homeLimit != before.homeLimit || snapshot.cwLimit != before.cwLimit ||
      snapshot.ccwLimit != before.ccwLimit || reading != ReadingQuality(before)) {
    push_change_event("Limit_switches", pushedLimits_, now, tangoQuality(reading), 3);
    push_archive_event("Limit_switches", pushedLimits_, now, tangoQuality(reading), 3);
  }
}

}  // namespace server
