/*
 * Puts a motor record on one axis of a stage service. Client reads and writes arrive through a
 * FieldChannel, are handled by Impl under the record's mutex, and turn user or dial positions into
 * axis model calls. A write that starts a motion parks its completion in the state. Snapshots from
 * the service later find the axis at rest, end the activity and release that completion. Changed
 * fields are posted before completions run, both with the mutex released. A worker thread renews
 * jogs and sends stops, and a relay shared by the records of one service puts a requested stop
 * ahead of the next motion.
 */
#include "epics/motor_record.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "controller/numbers.h"
#include "epics/motor_fields.h"
#include "service/axis_model.h"
#include "service/motor_units.h"
#include "service/operation_checks.h"

namespace epics {

using ca::Scalar;
using ca::WriteStatus;
using service::AxisSnapshot;
using service::Direction;
using service::Motion;
using service::Refusal;
using service::SpeedProfile;

namespace {

class FieldChannel;

// What the record is doing with its axis.
enum class Activity { kNone, kMove, kJogForward, kJogReverse, kHomeForward, kHomeReverse };

bool IsJog(Activity activity) {
  return activity == Activity::kJogForward || activity == Activity::kJogReverse;
}

// The motor record's own state: what it keeps beside the service's readings.
struct RecordState {
  // User units per pulse. It must not be 0, since units() and rawOfDial() divide by it; create()
  // and the MRES write both refuse 0. A negative value makes the dial position fall as the counter
  // rises.
  double mres = 1.0;
  int dir = kDirPos;
  double off = 0.0;
  int foff = kFoffVariable;
  int set = kSetUse;
  int spmg = kSpmgGo;
  double jvel = 1.0, twv = 1.0;  // VELO, VBAS and ACCL are the axis model's
  double dhlm = 0.0, dllm = 0.0;  // both 0: no limits
  int lvio = 0;
  double dval = 0.0;    // the drive position in dial units (VAL's)
  bool driveKnown = false;  // dval taken from the first reading
  int homf = 0, homr = 0;   // the service's origin types 0 to 3
  std::string egu, desc;
  int prec = 3;

  Activity activity = Activity::kNone;
  std::uint64_t jogCircuit = 0;
  bool jogReleased = false;  // stopped by a write or its circuit's closing
  bool stopped = false;      // a stop ended the activity...
  bool valTakesRbv = false;  // ...and VAL takes RBV (STOP, SPMG Stop; not Pause)
  bool moveOnce = false;     // SPMG Move: Pause when this move ends
  bool homed = false;
  bool lastPlus = true;
  std::vector<ca::Completion> waiting;  // completions of the running activity
  service::Result started;              // the service's answer that started it

  // The conversions between user, dial and raw positions, as the axis
  // model makes them (it is told every change of MRES, DIR and OFF).
  int sign() const { return dir == kDirNeg ? -1 : 1; }
  // The axis model counts in pulses per unit, the inverse of MRES: an MRES of 0.001 gives 1000.
  service::MotorUnits units() const { return {1.0 / mres, sign(), off}; }
  // With DIR Neg and OFF 5, dial 2 is user 3. The added 0.0 turns a negative zero into a plain
  // one, so that clients do not read "-0".
  double userOfDial(double dial) const { return sign() * dial + off + 0.0; }
  // The inverse of userOfDial: the sign is 1 or -1, so multiplying by it undoes it. With DIR Neg
  // and OFF 5, user 3 gives (3 - 5) * -1, dial 2 again.
  double dialOfUser(double user) const { return (user - off) * sign() + 0.0; }
  // Empty when the position has no 32-bit pulse count, so callers must check before they use it as
  // a target.
  std::optional<std::int32_t> rawOfDial(double dial) const {
    return controller::Round32(dial / mres);
  }
  // One limit at 0 still counts while the other is not 0: a DHLM of 10 with DLLM untouched allows
  // 0 to 10, not everything below 10.
  bool hasLimits() const { return dhlm != 0.0 || dllm != 0.0; }
  // A lower limit above the upper one: every move is beyond them, as a
  // motor record has it; the service keeps the last limits that did not
  // cross.
  bool crossed() const { return hasLimits() && dllm > dhlm; }
  // With DIR Neg the user axis is mirrored, so the upper user limit comes from the lower dial
  // limit. Dial limits -2 and 10 with OFF 0 read as HLM 2 and LLM -10.
  double hlm() const { return dir == kDirNeg ? off - dllm : dhlm + off; }
  double llm() const { return dir == kDirNeg ? off - dhlm : dllm + off; }
  // The dial limits in user units (both 0: none).
  service::UserLimits userLimits() const {
    // No limits must be told as an empty value: converting two zeros would give OFF for both and
    // pin the axis to that one place.
    if (!hasLimits()) return {};
    return {llm(), hlm()};
  }
  // The user position grows as the counter falls.
  bool reversed() const { return units().reversed(); }
};

// Takes a double that is neither infinite nor NaN. The variant must already hold a double, as an
// integer is not converted, and `out` is left alone on failure.
bool Finite(const Scalar& value, double* out) {
  const double* number = std::get_if<double>(&value);
  if (!number || !std::isfinite(*number)) return false;
  *out = *number;
  return true;
}

bool Whole(const Scalar& value, std::int32_t* out) {
  const std::int32_t* number = std::get_if<std::int32_t>(&value);
  if (!number) return false;
  *out = *number;
  return true;
}

// The last posted state of a field, to post only what changed.
struct Posted {
  // False until the first post, which makes postChanges() send every mask for the field whatever
  // its value.
  bool known = false;
  Scalar value;
  ca::Severity severity = ca::Severity::kNone;
  ca::Condition condition = ca::Condition::kNone;
  ca::Metadata metadata;
};

// The stops the records of one stage service have asked for and not yet
// written: the stop halts every axis of the controller, so a motion of any
// of them goes out after it.
struct StopRelay {
  // Guards both members below. It may be taken while a record's mutex is held, so code that holds
  // it must not go on to lock a record.
  std::mutex mutex;
  std::condition_variable idle;
  // One flag for all the records: several requests before a write merge into one stop, which is
  // enough as it halts every axis.
  bool wanted = false;
  // How many threads have taken a request and are still inside the service's stop call. Motions
  // wait for it to reach 0.
  int sending = 0;
};

// Gives all records of one service the same relay. The map holds weak pointers, so a relay lives
// as long as some record uses it, and entries left behind by destroyed records are dropped on the
// next call.
std::shared_ptr<StopRelay> RelayOf(const service::StageService* service) {
  static std::mutex lock;
  static std::map<const service::StageService*, std::weak_ptr<StopRelay>> relays;
  const std::lock_guard guard(lock);
  std::erase_if(relays, [](const auto& entry) { return entry.second.expired(); });
  std::shared_ptr<StopRelay> relay = relays[service].lock();
  if (!relay) {
    relay = std::make_shared<StopRelay>();
    relays[service] = relay;
  }
  return relay;
}

// The enum strings are not compared, as metadataLocked() takes them from the field alone and no
// write changes them.
bool SameMetadata(const ca::Metadata& a, const ca::Metadata& b) {
  return a.units == b.units && a.precision == b.precision && a.controlLow == b.controlLow &&
         a.controlHigh == b.controlHigh && a.displayLow == b.displayLow &&
         a.displayHigh == b.displayHigh;
}

}  // namespace

// The record's working half, held by a shared pointer so that channels and the service's
// subscription can refer to it weakly. The private helpers expect `mutex` to be held by their
// caller. create() also calls some of the setters without it, before anything else can reach the
// object.
struct MotorRecord::Impl : std::enable_shared_from_this<MotorRecord::Impl> {
  MotorConfig config;
  std::shared_ptr<service::StageService> service;
  std::unique_ptr<service::AxisModel> model;  // the axis in user units
  Poster poster;
  int axis = 1;

  // Guards state, stamp and posted. It is not recursive, so completions and the poster, which may
  // come back to read or write a field, must run after it is released.
  mutable std::mutex mutex;
  RecordState state;
  std::chrono::system_clock::time_point stamp = std::chrono::system_clock::now();
  std::vector<std::shared_ptr<FieldChannel>> channels;
  std::vector<Posted> posted;
  int subscription = -1;

  // The record's own thread: it renews the running jog and sends the stops,
  // whose call waits for its bus write, off the network thread.
  std::thread worker;
  std::mutex workerMutex;
  std::condition_variable workerWake;
  bool ending = false;      // under workerMutex
  bool stopWanted = false;  // likewise
  std::shared_ptr<StopRelay> stops;  // shared with the service's other records

  // What a write or a snapshot leaves to do once the mutex is released.
  struct After {
    // Each completion with the status it is to be called with. Filled under the mutex and emptied
    // by finish() without it.
    std::vector<std::pair<ca::Completion, WriteStatus>> completions;
  };

  ca::Reading read(Field field) const;
  ca::Metadata metadata(Field field) const;
  WriteStatus write(Field field, const ca::Client& client, const Scalar& value,
                    ca::Completion done);
  void onSnapshot(const AxisSnapshot& snapshot);
  void circuitClosed(std::uint64_t circuit);
  void renewJog();
  void postChanges();
  void runWorker();
  // The stop command: on the worker thread when there is one, else now.
  void requestStop();
  // A stop asked of a worker of the controller's records is out before the
  // motion that follows it: sent now when no worker has taken it, waited for
  // when one has. The one wait on the bus on the network thread, at most the
  // service's stop wait.
  void settleStop();
  // Writes the stop asked for, unless another thread has taken it.
  void sendWantedStop();
  WriteStatus setLimits(double dhlm, double dllm);
  WriteStatus setSpeed(Field field, double value);  // VELO, VBAS, ACCL
  // A jog at `jvel` with the other speeds as they are would be taken.
  bool jogSpeedFits(double jvel) const {
    // Tries the jog rate in a copy of the speeds, so the model is not changed. A speed with no
    // pulse rate becomes -1, which lies outside the accepted range. At MRES 0.001 a JVEL of 1 is
    // 1000 pulses per second.
    SpeedProfile jog = model->speeds();
    jog.speed = state.units().pulseRate(jvel).value_or(-1);
    return service::CheckSpeeds(jog, true).accepted();
  }

 private:
  ca::Reading readLocked(Field field, const AxisSnapshot& now) const;
  ca::Metadata metadataLocked(Field field) const;
  WriteStatus writeLocked(Field field, const ca::Client& client, const Scalar& value,
                          ca::Completion& done, After& after);
  WriteStatus moveToDial(double dial, ca::Completion& done, After& after);
  WriteStatus startJog(bool forward, const ca::Client& client, ca::Completion& done);
  WriteStatus startHome(bool forward, ca::Completion& done);
  WriteStatus setCounter(double dial);
  WriteStatus stopAxis(bool valTakesRbv);
  WriteStatus setUnits(const RecordState& trial);
  service::Direction jogDirection() const;
  bool idle(const AxisSnapshot& now) const;
  // The counter in dial units: 5000 pulses at MRES 0.001 are 5. The added 0.0 clears the negative
  // zero that a count of 0 gives with a negative MRES.
  double dialReadback(const AxisSnapshot& now) const { return now.position * state.mres + 0.0; }
  void endActivity(const AxisSnapshot& now, After& after);
  void finish(After& after);
};

namespace {

// One field of the record as clients see it. It refers to the record weakly, because a client may
// hold the channel longer than the record lives; from then on reads give an invalid communication
// alarm and writes fail.
class FieldChannel final : public ca::Channel {
 public:
  FieldChannel(std::weak_ptr<MotorRecord::Impl> record, Field field)
      : record_(std::move(record)), field_(field) {}

  ca::FieldType nativeType() const override { return InfoOf(field_).type; }
  ca::Reading read() const override {
    if (auto record = record_.lock()) return record->read(field_);
    ca::Reading gone;
    gone.value = Empty();
    gone.severity = ca::Severity::kInvalid;
    gone.condition = ca::Condition::kComm;
    return gone;
  }
  ca::Metadata metadata() const override {
    if (auto record = record_.lock()) return record->metadata(field_);
    return {};
  }
  bool writable() const override { return InfoOf(field_).writable; }
  std::string className() const override { return "motor"; }
  WriteStatus write(const ca::Client& client, const Scalar& value, ca::Completion done) override {
    auto record = record_.lock();
    if (!record) return WriteStatus::kFailed;
    return record->write(field_, client, value, std::move(done));
  }
  Field field() const { return field_; }

 private:
  // A value of the field's own type, so that a client of a record that is gone still gets the type
  // the channel announced.
  Scalar Empty() const {
    switch (InfoOf(field_).type) {
      case ca::FieldType::kString: return std::string();
      case ca::FieldType::kFloat:
      case ca::FieldType::kDouble: return 0.0;
      default: return std::int32_t{0};
    }
  }

  std::weak_ptr<MotorRecord::Impl> record_;
  Field field_;
};

}  // namespace

// --- reading -----------------------------------------------------------

bool MotorRecord::Impl::idle(const AxisSnapshot& now) const {
  // Both sides must agree: the record has closed its activity and the service reports neither
  // movement nor a motion under way. DMOV therefore stays 0 after the axis halts until
  // onSnapshot() has ended the activity.
  return state.activity == Activity::kNone && !now.moving && now.motion == Motion::kNone;
}

ca::Reading MotorRecord::Impl::read(Field field) const {
  const AxisSnapshot now = service->latest(axis);
  std::lock_guard lock(mutex);
  return readLocked(field, now);
}

ca::Metadata MotorRecord::Impl::metadata(Field field) const {
  std::lock_guard lock(mutex);
  return metadataLocked(field);
}

// Builds the reading from the record's state and one snapshot, so value and alarm belong together.
// The caller holds the mutex.
ca::Reading MotorRecord::Impl::readLocked(Field field, const AxisSnapshot& now) const {
  const RecordState& s = state;
  const double drbv = dialReadback(now);
  const bool upperSide = !s.reversed();  // the counter's plus side is the user's high side
  // HLS and LLS speak of user directions, while the switches belong to the counter. When DIR or
  // MRES, but not both, reverses the axis, the clockwise switch is the low one.
  const bool highSwitch = upperSide ? now.cwLimit : now.ccwLimit;
  const bool lowSwitch = upperSide ? now.ccwLimit : now.cwLimit;
  ca::Reading reading;
  reading.stamp = stamp;

  // The first matching case sets the alarm. A failed or missing communication comes first, since
  // the switch and stage flags of such a snapshot say nothing about the present.
  const bool readable = now.connected && now.refreshed && now.axisStatus.has_value() &&
                        !now.busError && !controller::IsBusError(*now.axisStatus);
  if (!readable) {
    reading.severity = ca::Severity::kInvalid;
    reading.condition = ca::Condition::kComm;
  } else if (!now.stageConnected || !now.selectable) {
    reading.severity = ca::Severity::kMajor;
    reading.condition = ca::Condition::kState;
  } else if (now.cwLimit || now.ccwLimit) {
    reading.severity = ca::Severity::kMajor;
    reading.condition = ca::Condition::kHwLimit;
  }

  const auto whole = [](bool value) { return Scalar(std::int32_t{value ? 1 : 0}); };
  const bool done = idle(now);
  switch (field) {
    case Field::kVal: reading.value = s.userOfDial(s.dval); break;
    case Field::kDval: reading.value = s.dval; break;
    // A drive position with no 32-bit pulse count, possible after MRES is made much smaller, reads
    // as 0.
    case Field::kRval: reading.value = s.rawOfDial(s.dval).value_or(0); break;
    case Field::kRbv: reading.value = s.userOfDial(drbv); break;
    case Field::kDrbv: reading.value = drbv; break;
    case Field::kRrbv: reading.value = now.position; break;
    case Field::kDmov: reading.value = whole(done); break;
    case Field::kMovn: reading.value = whole(now.moving); break;
    // Command fields: a write acts at once and leaves nothing stored, so they read 0.
    case Field::kStop:
    case Field::kTwf:
    case Field::kTwr:
    case Field::kVof:
    case Field::kFof:
    case Field::kSset:
    case Field::kSuse: reading.value = std::int32_t{0}; break;
    case Field::kSpmg: reading.value = std::int32_t{s.spmg}; break;
    case Field::kVelo: reading.value = model->velocity(); break;
    case Field::kVbas: reading.value = model->baseRate(); break;
    case Field::kAccl: reading.value = model->acceleration(); break;
    case Field::kJvel: reading.value = s.jvel; break;
    case Field::kBdst:
    case Field::kRlv: reading.value = 0.0; break;
    case Field::kHlm: reading.value = s.hlm(); break;
    case Field::kLlm: reading.value = s.llm(); break;
    case Field::kDhlm: reading.value = s.dhlm; break;
    case Field::kDllm: reading.value = s.dllm; break;
    case Field::kLvio: reading.value = std::int32_t{s.lvio}; break;
    case Field::kHls: reading.value = whole(highSwitch); break;
    case Field::kLls: reading.value = whole(lowSwitch); break;
    case Field::kHomf: reading.value = whole(s.activity == Activity::kHomeForward); break;
    case Field::kHomr: reading.value = whole(s.activity == Activity::kHomeReverse); break;
    case Field::kJogf: reading.value = whole(s.activity == Activity::kJogForward); break;
    case Field::kJogr: reading.value = whole(s.activity == Activity::kJogReverse); break;
    case Field::kTwv: reading.value = s.twv; break;
    case Field::kMres: reading.value = s.mres; break;
    case Field::kEgu: reading.value = s.egu; break;
    case Field::kPrec: reading.value = std::int32_t{s.prec}; break;
    case Field::kDesc: reading.value = s.desc; break;
    case Field::kOff: reading.value = s.off; break;
    case Field::kDir: reading.value = std::int32_t{s.dir}; break;
    case Field::kFoff: reading.value = std::int32_t{s.foff}; break;
    case Field::kSet: reading.value = std::int32_t{s.set}; break;
    // Unlike HLS and LLS, the limit and direction bits follow the counter's own plus and minus,
    // whatever DIR and the sign of MRES are. The bits leave as a double, so the set must stay
    // small enough for a double to hold exactly.
    case Field::kMsta: {
      std::int32_t bits = 0;
      if (s.lastPlus) bits |= msta::kDirection;
      if (done) bits |= msta::kDone;
      if (now.cwLimit) bits |= msta::kPlusLimit;
      if (now.homeLimit) bits |= msta::kHomeSwitch | msta::kHome;
      if (reading.severity == ca::Severity::kInvalid || !now.stageConnected || !now.selectable) {
        bits |= msta::kProblem;
      }
      if (now.moving) bits |= msta::kMoving;
      if (!now.connected || now.busError) bits |= msta::kCommError;
      if (now.ccwLimit) bits |= msta::kMinusLimit;
      if (s.homed) bits |= msta::kHomed;
      reading.value = static_cast<double>(bits);
      break;
    }
    case Field::kRtyp: reading.value = std::string("motor"); break;
    // STAT and SEVR repeat the alarm worked out above as plain values, so a change of alarm is
    // also a change of value for their monitors.
    case Field::kStat: reading.value = static_cast<std::int32_t>(reading.condition); break;
    case Field::kSevr: reading.value = static_cast<std::int32_t>(reading.severity); break;
  }
  return reading;
}

ca::Metadata MotorRecord::Impl::metadataLocked(Field field) const {
  const RecordState& s = state;
  ca::Metadata meta;
  meta.enumStrings = EnumStrings(field);
  switch (InfoOf(field).face) {
    case Face::kPosition: meta.units = s.egu; meta.precision = static_cast<std::int16_t>(s.prec); break;
    case Face::kSpeed: meta.precision = static_cast<std::int16_t>(s.prec); break;
    case Face::kSeconds: meta.units = "s"; meta.precision = static_cast<std::int16_t>(s.prec); break;
    case Face::kPlain: break;
  }
  // Control and display limits are kept equal, so one pair of numbers fills both.
  const auto limits = [&meta](double low, double high) {
    meta.controlLow = meta.displayLow = low;
    meta.controlHigh = meta.displayHigh = high;
  };
  // User fields get user limits and dial fields dial limits; with no limits set, the dial pair is
  // 0 and 0 and the user pair is OFF twice.
  if (field == Field::kVal || field == Field::kRbv) limits(s.llm(), s.hlm());
  if (field == Field::kDval || field == Field::kDrbv) limits(s.dllm, s.dhlm);
  return meta;
}

// --- writing -----------------------------------------------------------

WriteStatus MotorRecord::Impl::write(Field field, const ca::Client& client, const Scalar& value,
                                     ca::Completion done) {
  // The helpers take `done` by reference. One that starts a motion moves it into state.waiting and
  // leaves it empty; if it is still set after a successful write, nothing is left to wait for and
  // it is answered here. After a failed write it is not called, and the caller learns the outcome
  // from the returned status.
  After after;
  WriteStatus status;
  {
    std::lock_guard lock(mutex);
    status = writeLocked(field, client, value, done, after);
    if (status == WriteStatus::kDone) stamp = std::chrono::system_clock::now();
    // Answered now unless the completion waits for a move.
    if (status == WriteStatus::kDone && done) after.completions.emplace_back(std::move(done), status);
  }
  finish(after);
  return status;
}

// Checks the value against the field's type first, so the cases below may use `number` or `whole`
// without checking the type again. A value that can't be meant for the field gives kBadValue; a
// proper one the record or service refuses in its present state gives kFailed.
WriteStatus MotorRecord::Impl::writeLocked(Field field, const ca::Client& client,
                                           const Scalar& value, ca::Completion& done,
                                           After& after) {
  RecordState& s = state;
  if (!InfoOf(field).writable) return WriteStatus::kBadValue;
  double number = 0.0;
  std::int32_t whole = 0;
  const ca::FieldType type = InfoOf(field).type;
  if (type == ca::FieldType::kDouble && !Finite(value, &number)) return WriteStatus::kBadValue;
  if ((type == ca::FieldType::kShort || type == ca::FieldType::kEnum ||
       type == ca::FieldType::kLong) &&
      !Whole(value, &whole)) {
    return WriteStatus::kBadValue;
  }
  // An enum is an index into the field's strings: with four strings, 0 to 3 are accepted.
  if (type == ca::FieldType::kEnum &&
      (whole < 0 || whole >= static_cast<std::int32_t>(EnumStrings(field).size()))) {
    return WriteStatus::kBadValue;
  }
  const AxisSnapshot now = service->latest(axis);
  const double drbv = dialReadback(now);

  switch (field) {
    case Field::kVal:
      // In Set mode a written VAL renames the present place and nothing moves. With the offset
      // frozen the controller's counter is rewritten; otherwise OFF absorbs the difference. At
      // dial 5 with DIR Pos, writing 20 makes OFF 15, and user 20 is again dial 5.
      if (s.set == kSetSet) {
        if (s.foff == kFoffFrozen) return setCounter(s.dialOfUser(number));
        RecordState trial = s;
        trial.off = number - s.sign() * drbv;
        trial.dval = drbv;
        return setUnits(trial);
      }
      return moveToDial(s.dialOfUser(number), done, after);
    case Field::kDval:
      // A dial position does not depend on OFF, so in Set mode it can be redefined just by
      // rewriting the counter, whatever FOFF says.
      if (s.set == kSetSet) return setCounter(number);
      return moveToDial(number, done, after);
    case Field::kRval:
      if (s.set == kSetSet) return setCounter(whole * s.mres);
      return moveToDial(whole * s.mres, done, after);
    case Field::kRlv:
      // Steps from the last requested position, not the readback, so that repeated steps do not
      // gather the readback's deviations. The sign turns a user step into a dial one: with DIR Neg
      // and DVAL 5, an RLV of 2 goes to dial 3, which is 2 higher in user units.
      return moveToDial(s.dval + s.sign() * number, done, after);
    case Field::kTwf:
    case Field::kTwr:
      if (whole == 0) return WriteStatus::kDone;
      return moveToDial(s.dval + s.sign() * (field == Field::kTwf ? s.twv : -s.twv), done, after);
    case Field::kStop:
      if (whole == 0) return WriteStatus::kDone;
      return stopAxis(true);
    case Field::kSpmg: {
      // Must be stored before anything below runs: moveToDial() reads it, and with the old Stop or
      // Pause still in place it would just note the target and not move.
      s.spmg = whole;
      if (whole == kSpmgStop || whole == kSpmgPause) {
        // A Pause leaves VAL at its target so that a later Go can finish the move; a Stop gives
        // the target up and lets VAL take the readback.
        if (s.activity != Activity::kNone || now.moving) return stopAxis(whole == kSpmgStop);
        if (whole == kSpmgStop) s.dval = drbv;
        return WriteStatus::kDone;
      }
      // Move or Go: on to VAL when it is not where the axis stands.
      if (s.activity != Activity::kNone || now.moving) return WriteStatus::kDone;
      // Compared in whole pulses, so a DVAL between two pulses does not count as a move still to
      // be made.
      const auto target = s.rawOfDial(s.dval);
      if (!target || *target == now.position) return WriteStatus::kDone;
      // The move gets an empty completion, so a put to SPMG is answered at once and not at the end
      // of the move it sets off.
      ca::Completion none;
      return moveToDial(s.dval, none, after) == WriteStatus::kDone ? WriteStatus::kDone
                                                                   : WriteStatus::kFailed;
    }
    case Field::kJogf:
    case Field::kJogr: {
      const Activity mine = field == Field::kJogf ? Activity::kJogForward : Activity::kJogReverse;
      // Writing 0 ends just the jog of this field: JOGR 0 leaves a forward jog running. A jog
      // already being stopped is not stopped a second time.
      if (whole == 0) {
        if (s.activity == mine && !s.jogReleased) return stopAxis(true);
        return WriteStatus::kDone;
      }
      if (s.activity == mine) return WriteStatus::kDone;  // already jogging
      return startJog(field == Field::kJogf, client, done);
    }
    case Field::kHomf:
    case Field::kHomr:
      if (whole == 0) return WriteStatus::kDone;
      return startHome(field == Field::kHomf, done);
    case Field::kVelo:
    case Field::kVbas:
    case Field::kAccl: return setSpeed(field, number);
    case Field::kJvel:
      // startJog() reads JVEL when a jog begins, so this value counts from the next jog on.
      if (number <= 0) return WriteStatus::kBadValue;
      if (!jogSpeedFits(number)) return WriteStatus::kFailed;
      s.jvel = number;
      return WriteStatus::kDone;
    case Field::kMres: {
      if (number == 0.0) return WriteStatus::kBadValue;
      // A move under way was worked out with the old resolution, so MRES changes only at rest. At
      // 5000 pulses, going from 0.001 to 0.002 moves DVAL from 5 to 10 while the axis stays put.
      if (!idle(now)) return WriteStatus::kFailed;
      RecordState trial = s;
      trial.mres = number;
      // VAL stays where the axis stands, in the new units.
      trial.dval = now.position * number + 0.0;
      return setUnits(trial);
    }
    case Field::kTwv:
      // The direction of a tweak comes from the choice of TWF or TWR, so TWV is a size and may not
      // be negative. 0 is accepted.
      if (number < 0) return WriteStatus::kBadValue;
      s.twv = number;
      return WriteStatus::kDone;
    // No backlash distance is kept: 0, which the field reads, is the one value accepted.
    case Field::kBdst: return number == 0.0 ? WriteStatus::kDone : WriteStatus::kBadValue;
    // Turns the user limit back into the one dial limit it stands for. With DIR Neg and OFF 0, an
    // HLM of 2 becomes a DLLM of -2 and DHLM stays as it is.
    case Field::kHlm:
      return s.dir == kDirNeg ? setLimits(s.dhlm, s.off - number)
                              : setLimits(number - s.off, s.dllm);
    case Field::kLlm:
      return s.dir == kDirNeg ? setLimits(s.off - number, s.dllm)
                              : setLimits(s.dhlm, number - s.off);
    case Field::kDhlm: return setLimits(number, s.dllm);
    case Field::kDllm: return setLimits(s.dhlm, number);
    case Field::kEgu:
    case Field::kDesc: {
      const std::string* text = std::get_if<std::string>(&value);
      // The lengths are counted in bytes, so text with multi-byte characters reaches 8 or 40
      // sooner.
      if (!text || text->size() > (field == Field::kEgu ? 8u : 40u)) return WriteStatus::kBadValue;
      (field == Field::kEgu ? s.egu : s.desc) = *text;
      return WriteStatus::kDone;
    }
    case Field::kPrec:
      if (whole < 0 || whole > 15) return WriteStatus::kBadValue;
      s.prec = whole;
      return WriteStatus::kDone;
    case Field::kOff:
    case Field::kDir: {
      // DVAL is kept in the trial state, so the axis stays where it is and VAL reads differently
      // under the new offset or direction.
      RecordState trial = s;
      if (field == Field::kOff) {
        trial.off = number;
      } else {
        trial.dir = whole;
      }
      return setUnits(trial);
    }
    case Field::kFoff: s.foff = whole; return WriteStatus::kDone;
    case Field::kSet: s.set = whole; return WriteStatus::kDone;
    case Field::kVof:
    case Field::kFof:
      if (whole != 0) s.foff = field == Field::kVof ? kFoffVariable : kFoffFrozen;
      return WriteStatus::kDone;
    case Field::kSset:
    case Field::kSuse:
      if (whole != 0) s.set = field == Field::kSset ? kSetSet : kSetUse;
      return WriteStatus::kDone;
    default: return WriteStatus::kBadValue;
  }
}

// Every positioning write ends here, with the target in dial units. The state changes after the
// service has accepted the move, apart from LVIO, which records a refusal by the limits, and DVAL
// while the record is held. A completion is taken over only if a motion starts.
WriteStatus MotorRecord::Impl::moveToDial(double dial, ca::Completion& done, After&) {
  RecordState& s = state;
  const auto target = s.rawOfDial(dial);
  if (!target || !std::isfinite(dial)) return WriteStatus::kBadValue;
  if (s.spmg == kSpmgStop || s.spmg == kSpmgPause) {
    // Held: VAL takes the new place, the axis stays until Move or Go.
    s.dval = dial;
    return WriteStatus::kDone;
  }
  if (s.crossed()) {
    s.lvio = 1;
    return WriteStatus::kFailed;
  }
  settleStop();
  // Read after the stop has gone out and before the move starts, so the direction bit compares the
  // target with the place the axis leaves from.
  const std::int32_t from = service->latest(axis).position;
  const service::Result result = model->moveTo(s.userOfDial(dial));
  if (!result) {
    if (result.refusal == Refusal::kBeyondLimit) s.lvio = 1;
    return WriteStatus::kFailed;
  }
  s.dval = dial;
  s.lvio = 0;
  // A move to where the axis stands sends nothing and is done at once.
  if (!result.ticket) return WriteStatus::kDone;
  s.activity = Activity::kMove;
  s.started = result;
  s.stopped = false;
  // The direction in counter pulses, not user units; a target equal to the start counts as plus.
  s.lastPlus = *target >= from;
  s.moveOnce = s.spmg == kSpmgMove;
  // Emptying `done` tells write() that the answer waits. Completions already in the list stay
  // there and are answered together with this one.
  if (done) s.waiting.push_back(std::exchange(done, nullptr));
  return WriteStatus::kDone;
}


service::Direction MotorRecord::Impl::jogDirection() const {
  // Anything but a reverse jog gives plus, so callers must make sure that a jog is running.
  return state.activity == Activity::kJogReverse ? Direction::kMinus : Direction::kPlus;
}

// Starts a jog that runs until it is stopped or its client's circuit closes. It is refused while
// any activity is open, so changing direction takes a stop first and then a new write once the
// axis is at rest.
WriteStatus MotorRecord::Impl::startJog(bool forward, const ca::Client& client,
                                        ca::Completion& done) {
  RecordState& s = state;
  if (s.spmg == kSpmgStop || s.spmg == kSpmgPause || s.activity != Activity::kNone) {
    return WriteStatus::kFailed;
  }
  if (s.crossed()) {
    s.lvio = 1;
    return WriteStatus::kFailed;
  }
  // The jog runs at JVEL; the speeds go out with its command, and the
  // moves after it run at VELO again.
  settleStop();
  // JVEL is lent to the model as its velocity for the one command. The old speed is put back
  // before the result is looked at, so a refused jog restores it too and VELO does not go on
  // reading JVEL. It is kept in pulses, which avoids a rounding trip through user units.
  const SpeedProfile kept = model->speeds();
  if (!model->setVelocity(s.jvel)) return WriteStatus::kFailed;
  const service::Result result = model->jog(forward ? Direction::kPlus : Direction::kMinus);
  model->setVelocityPulses(kept.speed);
  if (!result) {
    if (result.refusal == Refusal::kBeyondLimit) s.lvio = 1;
    return WriteStatus::kFailed;
  }
  s.lvio = 0;
  s.activity = forward ? Activity::kJogForward : Activity::kJogReverse;
  s.started = result;
  // Remembered so that the jog stops when the circuit that started it closes.
  s.jogCircuit = client.circuit;
  s.jogReleased = false;
  s.stopped = false;
  // Forward is a user direction; on a reversed axis a forward jog makes the counter fall, so the
  // bit is then false.
  s.lastPlus = forward != s.reversed();
  if (done) s.waiting.push_back(std::exchange(done, nullptr));
  return WriteStatus::kDone;
}

// HOMF and HOMR differ in the origin type each one runs, not in a direction given here. The type
// is set first because home() is given no argument and works from what the model holds.
WriteStatus MotorRecord::Impl::startHome(bool forward, ca::Completion& done) {
  RecordState& s = state;
  if (s.spmg == kSpmgStop || s.spmg == kSpmgPause) return WriteStatus::kFailed;
  if (!model->setOriginType(forward ? s.homf : s.homr)) return WriteStatus::kFailed;
  settleStop();
  const service::Result result = model->home();
  if (!result) return WriteStatus::kFailed;
  s.activity = forward ? Activity::kHomeForward : Activity::kHomeReverse;
  s.started = result;
  s.stopped = false;
  if (done) s.waiting.push_back(std::exchange(done, nullptr));
  return WriteStatus::kDone;
}

// Rewrites the controller's counter without moving. The counter holds whole pulses, so DVAL takes
// the rounded place and not the written one: at MRES 0.01, writing 1.234 gives 123 pulses and a
// DVAL of 1.23.
WriteStatus MotorRecord::Impl::setCounter(double dial) {
  RecordState& s = state;
  const auto raw = s.rawOfDial(dial);
  if (!raw) return WriteStatus::kBadValue;
  const double whole = *raw * s.mres;
  if (!model->definePosition(s.userOfDial(whole))) return WriteStatus::kFailed;
  s.dval = whole;
  return WriteStatus::kDone;
}

WriteStatus MotorRecord::Impl::stopAxis(bool valTakesRbv) {
  RecordState& s = state;
  // Set before the stop is asked for, so the worker sends no further renewal for a jog that is on
  // its way out.
  s.jogReleased = true;
  requestStop();
  // At rest, VAL can take the readback now. During an activity the axis is still running down, so
  // the choice is noted for endActivity(), which knows where it ends. The write itself is answered
  // without waiting for the halt.
  if (s.activity == Activity::kNone) {
    if (valTakesRbv) s.dval = dialReadback(service->latest(axis));
  } else {
    s.stopped = true;
    s.valTakesRbv = valTakesRbv;
  }
  return WriteStatus::kDone;
}

WriteStatus MotorRecord::Impl::setLimits(double dhlm, double dllm) {
  // Tries the limits on a copy, so a refusal leaves the old ones in place. Crossed limits, say
  // DLLM 12 over DHLM 10, are stored but not passed on; moves and jogs then fail with LVIO set.
  RecordState trial = state;
  trial.dhlm = dhlm + 0.0;
  trial.dllm = dllm + 0.0;
  if (!trial.crossed() && !model->setUserLimits(trial.userLimits())) return WriteStatus::kFailed;
  state = trial;
  return WriteStatus::kDone;
}

WriteStatus MotorRecord::Impl::setUnits(const RecordState& trial) {
  // The dial limits stay; their user values follow the new units.
  const service::MotorUnits before = model->units();
  const service::MotorUnits after = trial.units();
  service::Result taken = model->setStepPerUnit(after.stepPerUnit);
  if (taken) taken = model->setSign(after.sign);
  if (taken) taken = model->setOffset(after.offset);
  // Has to come after the units, as the limits are given in the new user units: dial limits 0 and
  // 10 become 5 and 15 when OFF goes to 5.
  if (taken && !trial.crossed()) taken = model->setUserLimits(trial.userLimits());
  if (!taken) {
    model->setStepPerUnit(before.stepPerUnit);
    model->setSign(before.sign);
    model->setOffset(before.offset);
    if (!state.crossed()) model->setUserLimits(state.userLimits());
    return WriteStatus::kFailed;
  }
  // The whole state is replaced, so `trial` must be a copy taken under the same hold of the mutex,
  // or other changes would be lost.
  state = trial;
  return WriteStatus::kDone;
}

WriteStatus MotorRecord::Impl::setSpeed(Field field, double value) {
  // Written as negated comparisons so that NaN is refused too, which matters for values from a
  // configuration that did not pass through Finite(). VELO must be above 0; VBAS and ACCL may be
  // 0.
  if (field == Field::kVelo ? !(value > 0) : !(value >= 0)) return WriteStatus::kBadValue;
  service::Result taken;
  if (field == Field::kVelo) {
    taken = model->setVelocity(value);
  } else if (field == Field::kVbas) {
    taken = model->setBaseRate(value);
  } else {
    // The controller has one ramp: ACCL is both times.
    const double kept = model->acceleration();
    taken = model->setAcceleration(value);
    if (taken) taken = model->setDeceleration(value);
    // If the second time is refused the first is put back, so the two do not come to differ.
    if (!taken) model->setAcceleration(kept);
  }
  return taken ? WriteStatus::kDone : WriteStatus::kFailed;
}

// --- the service's side ------------------------------------------------

void MotorRecord::Impl::onSnapshot(const AxisSnapshot& snapshot) {
  // The snapshot passed in serves for its axis number alone; the values used are fetched again
  // below, under the lock.
  if (snapshot.axis != axis) return;
  After after;
  {
    // Read under the record's lock: a move the network thread has just
    // started must not be taken for ended by a reading from before it.
    std::lock_guard lock(mutex);
    const AxisSnapshot now = service->latest(axis);
    stamp = std::chrono::system_clock::now();
    RecordState& s = state;
    // VAL starts out where the axis stands. This happens once, at the first real reading, as later
    // readings must not overwrite a requested position.
    if (!s.driveKnown && now.refreshed) {
      s.driveKnown = true;
      s.dval = dialReadback(now);
    }
    if (s.activity != Activity::kNone && !now.moving && now.motion == Motion::kNone) {
      endActivity(now, after);
    }
  }
  finish(after);
}

// Closes the activity once the axis is at rest: settles VAL, decides how the waiting puts ended
// and clears the flags for the next activity. The caller holds the mutex and runs the completions
// later.
void MotorRecord::Impl::endActivity(const AxisSnapshot& now, After& after) {
  RecordState& s = state;
  const Activity ended = s.activity;
  // Cleared before the move below, so that finding kMove afterwards proves that a new move has
  // begun.
  s.activity = Activity::kNone;
  // A Go or Move written while a paused move ran down goes on to VAL; the
  // move's waiting writes wait for that move.
  if (ended == Activity::kMove && s.stopped && !s.valTakesRbv &&
      (s.spmg == kSpmgGo || s.spmg == kSpmgMove)) {
    std::vector<ca::Completion> waiting = std::move(s.waiting);
    s.waiting.clear();
    ca::Completion none;
    // kDone alone is not enough: when the axis already stands at VAL no move starts, and the ended
    // one is closed in the normal way below.
    if (moveToDial(s.dval, none, after) == WriteStatus::kDone && s.activity == Activity::kMove) {
      s.waiting = std::move(waiting);
      return;
    }
    s.waiting = std::move(waiting);
  }
  if (ended == Activity::kMove) {
    // SPMG Move allows one move, so the mode falls back to Pause. The next target is then just
    // stored until Move or Go is written again.
    if (s.moveOnce) s.spmg = kSpmgPause;
    if (s.stopped && s.valTakesRbv) s.dval = dialReadback(now);
  } else {
    // A jog or a homing has no target of its own, so VAL takes the place where it ended. Otherwise
    // a later Go would drive the axis back to the old VAL.
    s.dval = dialReadback(now);
    if ((ended == Activity::kHomeForward || ended == Activity::kHomeReverse) && !s.stopped) {
      s.homed = true;
    }
  }
  // A put whose command never reached the controller failed, unless a stop
  // of the record's ended it first. An activity that ended with its write
  // still unanswered was dropped (its ticket is settled just after).
  const std::optional<service::Result> verdict = s.started.verdict();
  const WriteStatus status = !s.stopped && (!verdict || !verdict->accepted())
                                 ? WriteStatus::kFailed
                                 : WriteStatus::kDone;
  s.moveOnce = false;
  s.stopped = false;
  s.valTakesRbv = false;
  s.jogReleased = false;
  s.started = {};
  for (ca::Completion& done : s.waiting) after.completions.emplace_back(std::move(done), status);
  s.waiting.clear();
}

void MotorRecord::Impl::circuitClosed(std::uint64_t circuit) {
  After after;
  {
    std::lock_guard lock(mutex);
    // Only the jog this circuit started is stopped; moves and homings go on when their client
    // leaves. A jog already being stopped needs no second stop.
    if (IsJog(state.activity) && state.jogCircuit == circuit && !state.jogReleased) {
      stopAxis(true);
    }
  }
  finish(after);
}

void MotorRecord::Impl::renewJog() {
  const AxisSnapshot now = service->latest(axis);
  std::lock_guard lock(mutex);
  const RecordState& s = state;
  // The service must also report a jog: one that is already over there gets no renewal, even if
  // the record has yet to close it.
  if (!IsJog(s.activity) || s.jogReleased || now.motion != Motion::kJog) return;
  // Renews only: a jog that a stop ended meanwhile stays ended.
  model->renewJog(jogDirection());
}

void MotorRecord::Impl::finish(After& after) {
  // The changes go out before the completions, as a motor record posts its
  // monitors before its put callback: a client whose move with wait has
  // ended reads DMOV 1 and the final RBV from its monitors.
  postChanges();
  for (auto& [done, status] : after.completions) done(status);
}

// Compares each field with what was last posted and tells the poster about the differences.
// Readings are gathered under the mutex and posted after it, because a poster that reads the
// channel would lock the mutex again.
void MotorRecord::Impl::postChanges() {
  if (!poster) return;
  std::vector<std::pair<std::shared_ptr<ca::Channel>, std::uint16_t>> posts;
  {
    const AxisSnapshot now = service->latest(axis);
    std::lock_guard lock(mutex);
    for (int i = 0; i < kFieldCount; ++i) {
      const auto field = static_cast<Field>(i);
      const ca::Reading reading = readLocked(field, now);
      const ca::Metadata meta = metadataLocked(field);
      Posted& last = posted[static_cast<std::size_t>(i)];
      std::uint16_t mask = 0;
      // When a move ends, DMOV going from 0 to 1 raises the value and log masks; the alarm mask is
      // added only if severity or condition changed as well.
      if (!last.known || last.value != reading.value) mask |= ca::kValueMask | ca::kLogMask;
      if (!last.known || last.severity != reading.severity ||
          last.condition != reading.condition) {
        mask |= ca::kAlarmMask;
      }
      if (!last.known || !SameMetadata(last.metadata, meta)) mask |= ca::kPropertyMask;
      if (mask == 0) continue;
      // Updated under the same lock as the comparison, so two threads posting at once do not both
      // announce one change.
      last = {true, reading.value, reading.severity, reading.condition, meta};
      posts.emplace_back(channels[static_cast<std::size_t>(i)], mask);
    }
  }
  for (auto& [channel, mask] : posts) poster(channel, mask);
}

// Hands the stop to the worker, as the call may wait on the bus. `wanted` is set before the worker
// is woken, since a worker that finds it false returns without sending. The two locks are held one
// after the other, not together.
void MotorRecord::Impl::requestStop() {
  if (!worker.joinable()) {
    model->stop();
    return;
  }
  {
    std::lock_guard lock(stops->mutex);
    stops->wanted = true;
  }
  {
    std::lock_guard lock(workerMutex);
    stopWanted = true;
  }
  workerWake.notify_all();
}

void MotorRecord::Impl::sendWantedStop() {
  {
    std::lock_guard lock(stops->mutex);
    // Whoever clears the flag sends the stop; others return. The count rises under the same lock,
    // so settleStop() cannot find the request gone and nobody sending while the stop is still to
    // be written.
    if (!std::exchange(stops->wanted, false)) return;
    ++stops->sending;
  }
  // A stop that cannot be written stays pending in the service, which
  // goes on trying.
  model->stop();
  {
    std::lock_guard lock(stops->mutex);
    --stops->sending;
  }
  stops->idle.notify_all();
}

void MotorRecord::Impl::settleStop() {
  // Without a worker requestStop() has already made the call itself, so this record has nothing
  // left to settle.
  if (!worker.joinable()) return;
  sendWantedStop();
  std::unique_lock lock(stops->mutex);
  stops->idle.wait(lock, [this] { return stops->sending == 0; });
}

// Sleeps until the next renewal is due or a flag is raised. A stop leaves the renewal time as it
// was, so stops do not put off the renewal of a jog.
void MotorRecord::Impl::runWorker() {
  std::unique_lock lock(workerMutex);
  auto renewal = std::chrono::steady_clock::now() + MotorRecord::kJogRenewal;
  while (!ending) {
    workerWake.wait_until(lock, renewal, [this] { return ending || stopWanted; });
    if (ending) break;
    const bool stop = std::exchange(stopWanted, false);
    // The lock must be released here: a write holding the record's mutex takes workerMutex in
    // requestStop(), while renewJog() takes the record's mutex. Holding both in opposite orders
    // would deadlock.
    lock.unlock();
    if (stop) {
      sendWantedStop();
    } else {
      renewJog();
      renewal = std::chrono::steady_clock::now() + MotorRecord::kJogRenewal;
    }
    lock.lock();
  }
}

// --- the record --------------------------------------------------------

std::unique_ptr<MotorRecord> MotorRecord::create(const MotorConfig& config,
                                                 std::shared_ptr<service::StageService> service,
                                                 Poster poster, std::string* why,
                                                 Renewal renewal) {
  // Used for each refusal: it fills in the reason if the caller wants one and gives the null
  // pointer to return.
  const auto refuse = [why](const std::string& reason) {
    if (why) *why = reason;
    return nullptr;
  };
  if (!service) return refuse("no stage service");
  if (!service::CheckAxis(config.axis)) return refuse("axis " + std::to_string(config.axis) + " is outside 1 to 4");
  // Zero is ruled out before the division that hands the inverse to the next check.
  if (!std::isfinite(config.mres) || config.mres == 0.0 ||
      !service::StepPerUnitFault(1.0 / config.mres).empty()) {
    return refuse("mres " + service::Readable(config.mres) + " is no resolution");
  }
  if (config.prec < 0 || config.prec > 15) {
    return refuse("prec " + std::to_string(config.prec) + " is outside 0 to 15");
  }
  if (config.egu.size() > 8) return refuse("egu \"" + config.egu + "\" is longer than 8 characters");
  if (config.desc.size() > 40) return refuse("desc is longer than 40 characters");
  for (int type : {config.homf, config.homr}) {
    if (type < 1 || type > 4) return refuse("origin type " + std::to_string(type) + " is outside 1 to 4");
  }
  auto impl = std::make_shared<Impl>();
  impl->config = config;
  impl->service = std::move(service);
  impl->poster = std::move(poster);
  impl->axis = config.axis;
  impl->stops = RelayOf(impl->service.get());
  RecordState& s = impl->state;
  s.mres = config.mres;
  s.egu = config.egu;
  s.desc = config.desc;
  s.prec = config.prec;
  // The configuration counts origin types from 1 to 4 and the service from 0 to 3.
  s.homf = config.homf - 1;
  s.homr = config.homr - 1;
  impl->model = std::make_unique<service::AxisModel>(*impl->service, config.axis,
                                                     1.0 / config.mres, kJogKeepAlive);
  const std::pair<Field, std::optional<double>> speeds[] = {
      {Field::kVelo, config.velo}, {Field::kVbas, config.vbas}, {Field::kAccl, config.accl}};
  // Goes through setSpeed(), so the file's values meet the same checks as a client's write. A
  // speed that is not given stays as the model has it.
  for (const auto& [field, value] : speeds) {
    if (value && impl->setSpeed(field, *value) != WriteStatus::kDone) {
      return refuse(std::string(InfoOf(field).name) + " " + service::Readable(*value) +
                    " is outside the controller's ranges");
    }
  }
  // JVEL and TWV start from VELO, so this has to follow the loop above. A JVEL taken from VELO is
  // not checked again.
  s.jvel = config.jvel.value_or(impl->model->velocity());
  s.twv = impl->model->velocity();
  if (config.jvel && !impl->jogSpeedFits(s.jvel)) {
    return refuse("JVEL " + service::Readable(s.jvel) + " is outside the controller's ranges");
  }
  // Limits that cross would refuse every move: in a motor file, a mistake.
  if ((config.hlm || config.llm) &&
      (impl->setLimits(config.hlm.value_or(0.0), config.llm.value_or(0.0)) != WriteStatus::kDone ||
       s.crossed())) {
    return refuse("llm " + service::Readable(config.llm.value_or(0.0)) + " is above hlm " +
                  service::Readable(config.hlm.value_or(0.0)));
  }
  impl->posted.resize(kFieldCount);
  for (int i = 0; i < kFieldCount; ++i) {
    // Channels and posted states are indexed by the field's number, which field() and
    // postChanges() rely on.
    impl->channels.push_back(std::make_shared<FieldChannel>(impl, static_cast<Field>(i)));
  }
  // The service's callback holds the record weakly; a strong pointer would make service and record
  // keep each other alive.
  std::weak_ptr<Impl> weak = impl;
  impl->subscription = impl->service->subscribe([weak](const AxisSnapshot& snapshot) {
    if (auto record = weak.lock()) record->onSnapshot(snapshot);
  });
  // Called by hand so that VAL and the first posts need not wait for the next change. It comes
  // after subscribing, so no snapshot falls between the two.
  impl->onSnapshot(impl->service->latest(config.axis));
  if (renewal == Renewal::kThread) {
    // A plain pointer will do, as the destructor joins the thread before it lets go of the object.
    impl->worker = std::thread([raw = impl.get()] { raw->runWorker(); });
  }
  return std::unique_ptr<MotorRecord>(new MotorRecord(std::move(impl)));
}

MotorRecord::MotorRecord(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Snapshots are cut off first, then the worker is told to end and waited for. The flag is set
// under workerMutex so that the worker cannot miss it between its check and its sleep, and the
// thread must be joined before it is destroyed.
MotorRecord::~MotorRecord() {
  impl_->service->unsubscribe(impl_->subscription);
  {
    std::lock_guard lock(impl_->workerMutex);
    impl_->ending = true;
  }
  impl_->workerWake.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
}

const std::string& MotorRecord::name() const { return impl_->config.name; }

// Null for a name that is no field.
std::shared_ptr<ca::Channel> MotorRecord::field(std::string_view name) const {
  const auto field = FieldNamed(name);
  if (!field) return nullptr;
  return impl_->channels[static_cast<std::size_t>(*field)];
}

void MotorRecord::circuitClosed(std::uint64_t circuit) { impl_->circuitClosed(circuit); }

void MotorRecord::renewJog() { impl_->renewJog(); }

// --- the provider ------------------------------------------------------

bool MotorProvider::add(std::unique_ptr<MotorRecord> record) {
  if (!record) return false;
  // Copied before the record is moved, as the order in which arguments are evaluated is not fixed.
  // If the name is taken the result is false, the earlier record stays and the new one is
  // destroyed.
  std::string name = record->name();
  return records_.emplace(std::move(name), std::move(record)).second;
}

MotorRecord* MotorProvider::record(std::string_view name) const {
  const auto found = records_.find(name);
  return found == records_.end() ? nullptr : found->second.get();
}

std::shared_ptr<ca::Channel> MotorProvider::find(std::string_view name) {
  // The full name is tried first, so a bare record name means its VAL and a record may have a dot
  // in its own name. Otherwise the last dot splits record and field: "LAB:m1.RBV" is field RBV of
  // LAB:m1.
  if (MotorRecord* whole = record(name)) return whole->field("VAL");
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  MotorRecord* found = record(name.substr(0, dot));
  return found ? found->field(name.substr(dot + 1)) : nullptr;
}

void MotorProvider::circuitClosed(const ca::Client& client) {
  // Every record is told, as the provider does not know which of them the circuit set jogging; the
  // others ignore it.
  for (auto& [name, record] : records_) record->circuitClosed(client.circuit);
}

}  // namespace epics
