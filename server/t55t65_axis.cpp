#include "server/t55t65_axis.h"

#include <sys/time.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "server/axis_attributes.h"
#include "service/motor_units.h"
#include "station/service_registry.h"

namespace server {
namespace {

using service::AxisSnapshot;
using service::Direction;
using service::Result;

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
  pusher_ = std::thread([this] { pushEvents(); });
  try {
    init_device();
  } catch (...) {
    // No destructor runs for a device that was never made: its event
    // thread ends here, or the joinable thread would end the server.
    endPusher();
    throw;
  }
  initialised_ = true;
}

T55T65Axis::~T55T65Axis() {
  endPusher();
  delete_device();
}

void T55T65Axis::endPusher() {
  {
    std::lock_guard<std::mutex> guard(mailLock_);
    mailEnd_ = true;
  }
  mailSignal_.notify_one();
  if (pusher_.joinable()) pusher_.join();
}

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
  for (const char* name : attribute::kPushed) {
    set_change_event(name, true, false);
    set_archive_event(name, true, false);
  }
  shown_ = View{};
  const ConfigReading reading = ReadAxisConfig(readProperties(), services_.busRules());
  config_ = reading.config;
  configError_ = reading.error;
  if (configError_) {
    shown_.state = Tango::FAULT;
    shown_.status = configError_->description;
    set_state(shown_.state);
    set_status(shown_.status);
    // An Init into FAULT tells the subscribers, as one out of it does.
    const View sent = pushed_;
    pushed_.state = shown_.state;
    pushed_.status = shown_.status;
    if (initialised_) {
      try {
        if (pushed_.state != sent.state) pushState();
        if (pushed_.status != sent.status) pushStatus();
      } catch (const Tango::DevFailed& e) {
        Tango::Except::print_exception(e);
      }
    }
    return;
  }
  stage_ = services_.acquire(config_->controller());
  // The units until the memorized values come (the server writes them
  // after start); the device's own keep-alive: devices of one controller
  // may differ.
  model_ = std::make_unique<service::AxisModel>(*stage_, config_->axis, startingStepPerUnit(),
                                                config_->jogKeepAlive);
  model_->setLimitSource([this] { return positionLimits(); });
  // Init on a device whose controller could not be reached, while another
  // device keeps the connection's service: connect again.
  const AxisSnapshot found = stage_->latest(config_->axis);
  if (!found.connected && (found.busError || found.refreshed)) stage_->reconnect();
  // Events tell what changed from what the device shows now; after an
  // Init, what changed from what subscribers were sent last goes out at
  // once: the Init may have taken in readings the event thread had not
  // pushed yet (a move's end), which that thread then drops as the old
  // device's.
  const View sent = pushed_;
  pushed_ = view(stage_->latest(config_->axis));
  take(pushed_.snapshot);
  if (initialised_) {
    try {
      pushChanges(sent);
    } catch (const Tango::DevFailed& e) {
      Tango::Except::print_exception(e);
    }
  }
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

double T55T65Axis::startingStepPerUnit() {
  // Tango writes the memorized Step_per_unit again after the start and
  // each Init, before the speeds: the speeds' pulse rates follow it from
  // the model's first units, which may take them beyond the controller's
  // ranges (the default 100 pulses/s initial speed at 1 pulse a unit, a
  // memorized 400), and the write would be refused, leaving the device on
  // the property's units. Starting from the memorized value, its write
  // changes nothing.
  Tango::WAttribute& kept = get_device_attr()->get_w_attr_by_name(attribute::kStepPerUnit);
  // The database's text before the first write; once written, Tango keeps
  // the value as the attribute's write value.
  const std::string& text = kept.get_mem_value();
  double value = config_->stepPerUnit;
  if (text == Tango::MemNotUsed) return value;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size()) kept.get_write_value(value);
  if (!std::isfinite(value) || !service::StepPerUnitFault(value).empty()) {
    return config_->stepPerUnit;
  }
  return value;
}

void T55T65Axis::delete_device() {
  if (stage_) stage_->unsubscribe(listener_);
  {
    // What the event thread took before is of the device as it was.
    std::lock_guard<std::mutex> guard(mailLock_);
    mail_.clear();
    ++generation_;
  }
  model_.reset();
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
  return shown_.state;
}

Tango::ConstDevString T55T65Axis::dev_status() {
  refresh();
  return shown_.status.c_str();
}

void T55T65Axis::refresh() {
  if (stage_) take(stage_->latest(config_->axis));
}

T55T65Axis::View T55T65Axis::view(const AxisSnapshot& snapshot) {
  View v;
  v.snapshot = snapshot;
  v.state = tangoState(StateOf(snapshot));
  v.status = StatusOf(snapshot);
  // The service opens the device on its own thread, after the device starts.
  if (!snapshot.refreshed && !snapshot.busError) v.status = "Connecting to the controller";
  if (snapshot.foundMovingAtStart) {
    v.status += std::string("\nFound moving at start, not started by this server: ") +
                (stage_->timing().stopMotionFoundAtStart ? "stopped" : "left running");
  }
  // A controller another program holds: who it is, until it is reached.
  if (!snapshot.connected) {
    const std::string holder = services_.holderNotice(config_->bus);
    if (!holder.empty()) v.status += "\n" + holder;
  } else if (snapshot.refreshed) {
    services_.forgetHolderNotice(config_->bus);
  }
  const service::AxisReading reading = model_->reading(snapshot);
  v.pulses = snapshot.position;
  v.dial = reading.dial;
  v.position = reading.position;
  v.limits[0] = snapshot.homeLimit;
  v.limits[1] = snapshot.cwLimit;
  v.limits[2] = snapshot.ccwLimit;
  return v;
}

void T55T65Axis::take(const AxisSnapshot& snapshot) {
  // A snapshot older than the one held (the event thread and a read may
  // cross) changes nothing.
  if (snapshot.sequence < shown_.snapshot.sequence) return;
  shown_ = view(snapshot);
  // At rest the set point is where the axis is: a write widget's Enter
  // does not move it.
  if (!snapshot.moving) setPoint(shown_.position);
  set_state(shown_.state);
  set_status(shown_.status);
}

service::AxisModel& T55T65Axis::model() {
  if (configError_) refuse(configError_->reason, configError_->description, "stage");
  return *model_;
}

void T55T65Axis::check(const Result& result, const char* origin) {
  if (!result.accepted()) refuse(RefusalReason(result.refusal), result.reason, origin);
}

void T55T65Axis::settle(const Result& result, const char* origin) {
  check(result.outcome(model().stage().timing().outcomeWait), origin);
}

// Commands.

void T55T65Axis::Stop() { check(model().stop(), "Stop"); }

void T55T65Axis::Abort() { check(model().stop(), "Abort"); }

void T55T65Axis::MoveRelative(Tango::DevDouble amount) {
  service::AxisModel& m = model();
  refresh();
  double target = 0;
  settle(m.moveBy(amount, &target), "MoveRelative");
  setPoint(target);
}

void T55T65Axis::Home() { settle(model().home(), "Home"); }

void T55T65Axis::DefinePosition(Tango::DevDouble position) {
  settle(model().definePosition(position), "DefinePosition");
  setPoint(position);
}

void T55T65Axis::jog(Direction direction, const char* origin) {
  settle(model().jog(direction), origin);
}

void T55T65Axis::JogPlus() { jog(Direction::kPlus, "JogPlus"); }

void T55T65Axis::JogMinus() { jog(Direction::kMinus, "JogMinus"); }

// Attributes.

// A position as the controller read it last, with the position's quality.
template <typename Value>
void T55T65Axis::readPositionValue(Tango::Attribute& attribute, Value* value) {
  model();
  refresh();
  attribute.set_value(value);
  attribute.set_quality(tangoQuality(PositionQuality(shown_.snapshot)));
}

void T55T65Axis::readPosition(Tango::Attribute& attribute) {
  readPositionValue(attribute, &shown_.position);
}

void T55T65Axis::writePosition(Tango::WAttribute& attribute) {
  service::AxisModel& m = model();
  Tango::DevDouble target = 0;
  attribute.get_write_value(target);
  refresh();  // the set point goes back to the position until the move is taken
  settle(m.moveTo(target), "write Position");
  setPoint(target);
}

void T55T65Axis::readDialPosition(Tango::Attribute& attribute) {
  readPositionValue(attribute, &shown_.dial);
}

void T55T65Axis::readDialPositionPulses(Tango::Attribute& attribute) {
  readPositionValue(attribute, &shown_.pulses);
}

void T55T65Axis::readLimitSwitches(Tango::Attribute& attribute) {
  model();
  refresh();
  attribute.set_value(shown_.limits, 3);
  attribute.set_quality(tangoQuality(ReadingQuality(shown_.snapshot)));
}

// Events.

// The event thread waits for snapshots, then for the device's monitor, so
// that a push never crosses a client's read or an Init: Init (delete_device
// and init_device) runs under the monitor and leaves the thread running,
// and only the device's end, when no client holds the monitor, stops it.
void T55T65Axis::pushEvents() {
  omni_thread::ensure_self self;
  std::unique_lock<std::mutex> lock(mailLock_);
  for (;;) {
    mailSignal_.wait(lock, [this] { return mailEnd_ || !mail_.empty(); });
    if (mailEnd_) return;
    const AxisSnapshot snapshot = mail_.front();
    mail_.pop_front();
    const std::uint64_t generation = generation_;
    lock.unlock();
    try {
      // Waits (within Tango's own time limit) on the monitor's condition.
      Tango::TangoMonitor& monitor = get_dev_monitor();
      monitor.get_monitor();
      try {
        lock.lock();
        const bool current = generation == generation_;
        lock.unlock();
        if (current && stage_) push(snapshot);
      } catch (const Tango::DevFailed& e) {
        Tango::Except::print_exception(e);
      }
      monitor.rel_monitor();
    } catch (const Tango::DevFailed&) {
      // The monitor stayed held past Tango's limit: the snapshot goes back
      // in front, for the next wait.
      lock.lock();
      if (generation == generation_ && !mailEnd_) mail_.push_front(snapshot);
      lock.unlock();
    }
    lock.lock();
  }
}

// Position, DialPosition and DialPositionPulses of `pushing`, to change
// and archive subscribers.
void T55T65Axis::pushPositions(View& pushing, timeval& when) {
  const Tango::AttrQuality quality = tangoQuality(PositionQuality(pushing.snapshot));
  push_change_event(attribute::kPosition, &pushing.position, when, quality);
  push_archive_event(attribute::kPosition, &pushing.position, when, quality);
  push_change_event(attribute::kDialPosition, &pushing.dial, when, quality);
  push_archive_event(attribute::kDialPosition, &pushing.dial, when, quality);
  push_change_event(attribute::kDialPositionPulses, &pushing.pulses, when, quality);
  push_archive_event(attribute::kDialPositionPulses, &pushing.pulses, when, quality);
}

// The State attribute's pushed value, to change and archive subscribers:
// Tango (9.3) wraps it in a sequence that it never frees for State, 24
// bytes a push; freed here after each push.
void T55T65Axis::pushState() {
  Tango::Attribute& state = get_device_attr()->get_attr_by_name(attribute::kState);
  push_change_event(attribute::kState, &pushed_.state);
  if (state.get_state_value() != nullptr) state.delete_seq();
  push_archive_event(attribute::kState, &pushed_.state);
  if (state.get_state_value() != nullptr) state.delete_seq();
}

// The Status attribute's, likewise: Tango (9.3) keeps each pushed text in
// a sequence of its own that it never frees for Status.
void T55T65Axis::pushStatus() {
  Tango::Attribute& status = get_device_attr()->get_attr_by_name(attribute::kStatus);
  pushed_.statusText = const_cast<char*>(pushed_.status.c_str());
  push_change_event(attribute::kStatus, &pushed_.statusText);
  if (status.get_string_value() != nullptr) status.delete_seq();
  push_archive_event(attribute::kStatus, &pushed_.statusText);
  if (status.get_string_value() != nullptr) status.delete_seq();
}

void T55T65Axis::push(const AxisSnapshot& snapshot) {
  take(snapshot);
  if (snapshot.sequence <= pushed_.snapshot.sequence) return;  // an older one
  const View before = pushed_;
  // The values pushed are the snapshot's own, kept until the next push;
  // Status as the device shows it: the snapshot's text and what the device
  // adds (moving before it is read so, connecting, motion found at start).
  pushed_ = view(snapshot);
  pushChanges(before);
}

// What changed since the last push goes out, with the quality a read
// gives; a subscriber got the values before it when it subscribed. While
// the axis moves the position goes out with every reading, and once more
// when the axis stops.
void T55T65Axis::pushChanges(const View& before) {
  const AxisSnapshot& snapshot = pushed_.snapshot;
  timeval now{};
  gettimeofday(&now, nullptr);
  const AxisSnapshot& was = before.snapshot;
  const Quality position = PositionQuality(snapshot);
  const Quality reading = ReadingQuality(snapshot);
  if (snapshot.moving || was.moving || snapshot.position != was.position ||
      position != PositionQuality(was)) {
    pushPositions(pushed_, now);
  }
  if (pushed_.state != before.state) pushState();
  if (pushed_.status != before.status) pushStatus();
  if (snapshot.homeLimit != was.homeLimit || snapshot.cwLimit != was.cwLimit ||
      snapshot.ccwLimit != was.ccwLimit || reading != ReadingQuality(was)) {
    const Tango::AttrQuality quality = tangoQuality(reading);
    push_change_event(attribute::kLimitSwitches, pushed_.limits, now, quality, 3);
    push_archive_event(attribute::kLimitSwitches, pushed_.limits, now, quality, 3);
  }
}

}  // namespace server
