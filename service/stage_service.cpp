/*
 * Turns callers' requests into bus work for one stage controller. An operation is checked first by
 * its input alone, then, under the shared mutex, against the axis's state and soft limits; if it
 * passes, it is queued with a ticket and the bus thread is woken. The caller's Result holds the
 * same ticket, through which it can later wait for or peek at the fate of the write. A stop takes
 * another path: it is flagged as pending instead of queued, and a threaded caller waits for its
 * verdict. Work is accepted only between start(), or the first runFor(), and shutdown().
 */
#include "service/stage_service.h"

#include "controller/axis_status.h"
#include "controller/numbers.h"
#include "service/bus_thread.h"
#include "service/bus_worker.h"
#include "service/operation_checks.h"
#include "service/shared_state.h"
#include "service/snapshot_notifier.h"

namespace service {
namespace {

using namespace detail;
using controller::PlainDecimal;

// The floor for every interval that must not be zero or negative, a jog's own keep-alive included.
constexpr std::chrono::milliseconds kShortestInterval{1};

// Raises out-of-range settings instead of refusing them: a restRefresh of 0 becomes 1 ms, a
// lostRequestGrace of -5 ms becomes 0. The loop in stop() relies on this, since a stopCancelAfter
// of 0 would make it spin.
ServiceTiming sane(ServiceTiming timing) {
  for (auto* interval : {&timing.movingRefresh, &timing.restRefresh, &timing.jogKeepAlive,
                         &timing.srqTestInterval}) {
    *interval = std::max(*interval, kShortestInterval);
  }
  // No grace at all is a valid setting, so the floor here is 0 and not 1 ms.
  timing.lostRequestGrace = std::max(timing.lostRequestGrace, std::chrono::milliseconds(0));
  for (auto* wait : {&timing.stopVerdictWait, &timing.stopCancelAfter, &timing.stopRetry,
                     &timing.outcomeWait}) {
    *wait = std::max(*wait, kShortestInterval);
  }
  return timing;
}

}  // namespace

// Waits up to `limit` for the bus thread to settle the ticket. A refusal, or a Result without a
// ticket such as a renewed jog's, comes back unchanged and at once. Calling this is not neutral:
// work still queued when the limit passes is marked failed, after which take() returns false and
// the bus thread leaves it undone.
Result Result::outcome(std::chrono::milliseconds limit) const {
  if (!accepted() || !ticket) return *this;
  WriteTicket& t = *ticket;
  // Held from the wait to the end of the switch, so that take() cannot claim the work between the
  // timeout and the moment it is dropped.
  std::unique_lock lock(t.mutex);
  t.settled.wait_for(lock, limit, [&t] { return t.doneLocked(); });
  const std::string waited = PlainDecimal(limit.count()) + " ms";
  switch (t.state) {
    case WriteTicket::State::kWritten:
      return {};
    case WriteTicket::State::kFailed:
      return {t.failure, t.reason};
    case WriteTicket::State::kQueued:
      // Not taken up yet: it is dropped, so that it cannot go out unasked.
      t.state = WriteTicket::State::kFailed;
      t.failure = Refusal::kBusFailure;
      t.reason = "the command did not go out within " + waited + " (the bus is busy) and is dropped";
      return {t.failure, t.reason};
    case WriteTicket::State::kTaken:
      break;
  }
  // Work already taken cannot be called back, so the ticket keeps its state and a later call may
  // still find it written. A stop's ticket starts as taken and therefore never reaches the branch
  // that drops work.
  if (t.stop) {
    return {Refusal::kStopNotDelivered,
            "the stop has not been written to the controller within " + waited +
                "; it stays pending and goes out first when the link answers again"};
  }
  return {Refusal::kBusFailure,
          "the command's write to the controller did not end within " + waited};
}

// The look without a wait: nullopt while the work is queued or taken. Unlike outcome(), it never
// drops anything.
std::optional<Result> Result::verdict() const {
  if (!accepted() || !ticket) return *this;
  const WriteTicket& t = *ticket;
  std::lock_guard lock(ticket->mutex);
  if (t.state == WriteTicket::State::kWritten) return Result{};
  if (t.state == WriteTicket::State::kFailed) return Result{t.failure, t.reason};
  return std::nullopt;
}

// The order of the members matters, as they are built from the top down and destroyed from the
// bottom up. The worker comes last because it is given `timing`, `shared`, `notifier` and `bus`,
// and so it also goes first.
struct StageService::Impl {
  Impl(gpib::Driver& d, int b, int a, timing::Clock& clock, ServiceTiming t, BusThread* onBus)
      : driver(d),
        board(b),
        address(a),
        timing(sane(t)),
        ownBus(onBus ? nullptr : std::make_unique<BusThread>(d, clock)),
        bus(onBus ? *onBus : *ownBus),
        worker(d, b, a, clock, timing, shared, notifier, bus) {}

  // New work for the bus thread (the lock let go).
  void wake() { bus.poke(); }

  gpib::Driver& driver;
  int board;
  int address;
  // The corrected copy; the worker is given this one, not the caller's values.
  ServiceTiming timing;
  // Empty unless the service owns its driver. It stands above `ownBus` and `worker` so that the
  // driver outlives both.
  std::unique_ptr<gpib::Driver> ownedDriver;
  std::unique_ptr<timing::Clock> ownedClock;
  SharedState shared;
  SnapshotNotifier notifier;
  // A service made without a bus thread has one of its own.
  std::unique_ptr<BusThread> ownBus;
  // The shared bus thread or `*ownBus`; it must be declared after `ownBus`, which it may refer to.
  BusThread& bus;
  BusWorker worker;

  // The checks on the callers' threads.

  std::string controllerName() const {
    return "the controller at board " + PlainDecimal(board) + ", address " + PlainDecimal(address);
  }

  // The device is open, but its controller did not answer the last exchange
  // (mutex held).
  Result answerRefusal() const {
    if (shared.answering) return {};
    return {Refusal::kNoAnswer, controllerName() + " does not answer: " + shared.lastError};
  }

  // Needs the mutex held and an axis already checked. The first match wins, so the link is judged
  // before the axis: a moving axis on a silent link is refused with kNoAnswer, not kAxisMoving.
  Result stateRefusal(int axis) const {
    if (shared.phase != Phase::kRunning) return NotRunning();
    const AxisState& state = shared.at(axis);
    const std::string& status = state.snapshot.status;
    if (!state.snapshot.connected) {
      return {Refusal::kNotConnected, controllerName() + " is not connected: " + status};
    }
    if (Result silent = answerRefusal(); !silent) return silent;
    // The axis's own last exchange failed (its device is in FAULT), though a
    // later one of another axis went well.
    if (state.snapshot.busError) {
      return {Refusal::kNoAnswer, controllerName() + " does not answer: " + status};
    }
    if (state.snapshot.axisStatus == controller::AxisStatus::kAxisSelectionImpossible) {
      return {Refusal::kAxisNotSelectable, "axis " + PlainDecimal(axis) + ": " + status};
    }
    if (state.snapshot.axisStatus == controller::AxisStatus::kStageNotConnected) {
      return {Refusal::kStageNotConnected, "axis " + PlainDecimal(axis) + ": " + status};
    }
    // moving() is already true for a move that is only queued, so a second move or a counter
    // setting is refused before the first command goes out.
    if (state.moving()) {
      return {Refusal::kAxisMoving, "axis " + PlainDecimal(axis) + " is moving"};
    }
    return {};
  }

  // The soft limits of the axis for a step or a jog (mutex held); a jog
  // toward a limit gets the pulses to it in `work`.
  Result limitRefusal(Work& work) const {
    // Origin returns and counter settings are not held to the soft limits.
    if (work.kind != WorkKind::kStep && work.kind != WorkKind::kJog) return {};
    const AxisState& state = shared.at(work.axis);
    // The last position read is out of date here. With the counter going from 5000 to 0, a step of
    // 1000 would be judged as starting at 5000.
    if (state.countersUnread > 0) {
      return {Refusal::kAxisMoving,
              "axis " + PlainDecimal(work.axis) + ": its position counter is being set"};
    }
    return CheckLimits(state.limits, state.snapshot.position, work.kind == WorkKind::kJog,
                       work.direction, work.value, &work.jogAmount);
  }

  // Takes a copy of the work, so a jog amount filled in by limitRefusal() is thrown away with it.
  // Nothing is reserved: another caller may take the axis before the operation itself is called.
  Result check(Work work, const Result& input) const {
    Result found = FirstRefusal({CheckAxis(work.axis), input});
    if (!found) return found;
    std::lock_guard lock(shared.mutex);
    found = stateRefusal(work.axis);
    if (!found) return found;
    return limitRefusal(work);
  }

  // Checks and queues under one hold of the mutex, so two callers cannot both find the axis at
  // rest and both start it. The axis number has to pass before the lock is taken, because at()
  // indexes with axis - 1.
  Result accept(Work work, const Result& input) {
    Result found = FirstRefusal({CheckAxis(work.axis), input});
    if (!found) return found;
    {
      std::lock_guard lock(shared.mutex);
      AxisState& state = shared.at(work.axis);
      // A renewal queues nothing and carries no ticket; its speeds are ignored, and only the
      // keep-alive is taken over. Once the service is not running, the other branch refuses the
      // call.
      if (work.kind == WorkKind::kJog && shared.phase == Phase::kRunning &&
          state.motion == Motion::kJog && state.jogDirection == work.direction) {
        // The same jog, renewed; on a silent link its keep-alive runs out.
        found = answerRefusal();
        if (!found) return found;
        state.jogRenewed = true;
        state.jogKeepAlive = work.keepAlive;
      } else {
        // limitRefusal() also writes `work.jogAmount`, which decides `boundedJog` below and
        // travels with the queued work.
        found = FirstRefusal({stateRefusal(work.axis), limitRefusal(work)});
        if (!found) return found;
        // One ticket, two holders: the queued work and the caller's Result. It stays valid if the
        // caller discards its Result.
        work.ticket = std::make_shared<WriteTicket>(false);
        found.ticket = work.ticket;
        if (isMotion(work.kind)) {
          // Set on acceptance, not on sending; this is what makes the axis count as moving from
          // now on.
          state.motion = motionOf(work.kind);
          state.started = false;
          state.jogDirection = work.direction;
          state.jogRenewed = false;
          state.jogKeepAlive = work.keepAlive;
          state.boundedJog = work.jogAmount.has_value();
        }
        if (work.kind == WorkKind::kCounter) ++state.countersUnread;
        // The first work gets number 0, so `accepted` is always the next number to be given out;
        // stop() uses it as its dividing line.
        work.number = shared.accepted++;
        shared.queue.push_back(std::move(work));
      }
    }
    wake();
    return found;
  }
};

StageService::StageService(gpib::Driver& driver, int boardIndex, int address, timing::Clock& clock,
                           ServiceTiming timing)
    : impl_(std::make_unique<Impl>(driver, boardIndex, address, clock, timing, nullptr)) {}

// The Impl binds to the objects first and takes ownership afterwards. Moving a unique_ptr does not
// move what it points to, so the references stay good.
StageService::StageService(std::unique_ptr<gpib::Driver> driver, int boardIndex, int address,
                           std::unique_ptr<timing::Clock> clock, ServiceTiming timing)
    : impl_(std::make_unique<Impl>(*driver, boardIndex, address, *clock, timing, nullptr)) {
  impl_->ownedDriver = std::move(driver);
  impl_->ownedClock = std::move(clock);
}

StageService::StageService(BusThread& bus, int boardIndex, int address, ServiceTiming timing)
    : impl_(std::make_unique<Impl>(bus.driver(), boardIndex, address, bus.clock(), timing, &bus)) {
}

// Does nothing more for a service that never ran or is already shut down.
StageService::~StageService() { shutdown(); }

// Works only on a new service; a first runFor() also uses up that chance, so driven mode cannot
// turn into threaded mode.
bool StageService::start(OpenWait wait) {
  Impl& d = *impl_;
  std::unique_lock lock(d.shared.mutex);
  if (d.shared.phase != Phase::kNew) return false;
  d.shared.phase = Phase::kRunning;
  d.shared.threaded = true;
  // Started before the worker is attached, so that the first snapshots already go to the notifier
  // thread instead of calling listeners on the bus thread.
  d.notifier.startThread();
  // Under the service's lock: a shutdown comes after the attach.
  d.bus.attach(d.worker);
  // The wait lets go of the mutex, which the bus thread needs in order to set `ready`.
  if (wait == OpenWait::kWait) d.shared.opened.wait(lock, [&d] { return d.shared.ready; });
  return true;
}

// The phase changes first, under the mutex, so new operations are refused while the end is under
// way and only one caller carries it out. The mutex is let go before the detach, as the worker's
// last work needs the shared state.
void StageService::shutdown() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.shared.mutex);
    if (d.shared.phase != Phase::kRunning) return;
    d.shared.phase = Phase::kShutDown;
  }
  d.wake();
  if (d.shared.threaded) {
    // The notifier ends after the worker has left the bus, so that stopThread() can still deliver
    // the worker's last snapshots.
    d.bus.detach(d.worker);
    d.notifier.stopThread();
  } else {
    d.worker.finish();
  }
}

void StageService::runFor(timing::Clock::Duration duration) {
  Impl& d = *impl_;
  bool first = false;
  {
    std::lock_guard lock(d.shared.mutex);
    // On a shared bus the bus thread makes the driver calls, and no one else.
    if (d.shared.threaded || d.shared.phase == Phase::kShutDown || !d.ownBus) return;
    // Noted before the phase changes: only the first call opens the device, and it does so with
    // the mutex let go.
    first = d.shared.phase == Phase::kNew;
    d.shared.phase = Phase::kRunning;
    d.shared.ready = true;
  }
  if (first) d.worker.openDevice();
  d.worker.drive(duration);
}

namespace {

// The `false` asks for the step rates; a jog passes `true`, which refuses a rate of 0.
Result stepInput(const SpeedProfile& speeds, std::int32_t pulses) {
  return FirstRefusal({CheckSpeeds(speeds, false), CheckPulses(pulses)});
}

Result originInput(const SpeedProfile& speeds, int originType) {
  return FirstRefusal({CheckSpeeds(speeds, false), CheckOriginType(originType)});
}

// Fills in what all moves share. The caller adds the amount, origin type or direction; accept()
// adds the ticket and number.
Work motionWork(WorkKind kind, int axis, const SpeedProfile& speeds) {
  Work work;
  work.kind = kind;
  work.axis = axis;
  work.speeds = speeds;
  return work;
}

}  // namespace

Result StageService::checkStep(int axis, const SpeedProfile& speeds, std::int32_t pulses) const {
  Work work = motionWork(WorkKind::kStep, axis, speeds);
  work.value = pulses;
  return impl_->check(work, stepInput(speeds, pulses));
}

Result StageService::checkOrigin(int axis, const SpeedProfile& speeds, int originType) const {
  return impl_->check(motionWork(WorkKind::kOrigin, axis, speeds),
                      originInput(speeds, originType));
}

Result StageService::checkJog(int axis, const SpeedProfile& speeds, Direction direction) const {
  Work work = motionWork(WorkKind::kJog, axis, speeds);
  work.direction = direction;
  return impl_->check(work, CheckSpeeds(speeds, true));
}

// The value is judged by CheckCounterValue() alone, so the work does not need to carry it.
Result StageService::checkCounter(int axis, std::int32_t value) const {
  Work work;
  work.kind = WorkKind::kCounter;
  work.axis = axis;
  return impl_->check(work, CheckCounterValue(value));
}

Result StageService::startStep(int axis, const SpeedProfile& speeds, std::int32_t pulses) {
  Work work = motionWork(WorkKind::kStep, axis, speeds);
  work.value = pulses;
  return impl_->accept(work, stepInput(speeds, pulses));
}

Result StageService::startOrigin(int axis, const SpeedProfile& speeds, int originType) {
  Work work = motionWork(WorkKind::kOrigin, axis, speeds);
  work.originType = originType;
  return impl_->accept(work, originInput(speeds, originType));
}

Result StageService::jog(int axis, const SpeedProfile& speeds, Direction direction) {
  return jog(axis, speeds, direction, impl_->timing.jogKeepAlive);
}

Result StageService::jog(int axis, const SpeedProfile& speeds, Direction direction,
                         std::chrono::milliseconds keepAlive) {
  Work work = motionWork(WorkKind::kJog, axis, speeds);
  work.direction = direction;
  // A keep-alive of 0 or less becomes 1 ms, so such a jog ends almost at once unless renewed.
  work.keepAlive = std::max(keepAlive, kShortestInterval);
  return impl_->accept(work, CheckSpeeds(speeds, true));
}

// Can only prolong a jog, never start one: a renewal that arrives after the jog has ended returns
// false and does not set the axis going again. The keep-alive last given to jog() stays in force.
bool StageService::renewJog(int axis, Direction direction) {
  if (!CheckAxis(axis)) return false;
  Impl& d = *impl_;
  std::lock_guard lock(d.shared.mutex);
  AxisState& state = d.shared.at(axis);
  if (d.shared.phase != Phase::kRunning || state.motion != Motion::kJog ||
      state.jogDirection != direction || !d.answerRefusal()) {
    return false;
  }
  state.jogRenewed = true;
  return true;
}

// Skips the state checks that moves go through, so it is accepted on a silent link or a closed
// device. Each call adds its own ticket, and several callers can wait for the same pending stop.
Result StageService::stop() {
  Impl& d = *impl_;
  Result asked;
  asked.ticket = std::make_shared<WriteTicket>(true);
  bool threaded = false;
  {
    std::lock_guard lock(d.shared.mutex);
    if (d.shared.phase != Phase::kRunning) {
      return NotRunning();
    }
    d.shared.stopPending = true;
    // Divides older motions from newer ones. After three accepted works, numbered 0 to 2, this is
    // 3: motions below 3 are dropped, and one accepted after the stop gets number 3 and is kept.
    d.shared.stopAskedAt = d.shared.accepted;
    d.shared.stopTickets.push_back(asked.ticket);
    d.shared.stopRequested = true;
    threaded = d.shared.threaded;
  }
  d.wake();
  // Driven mode: the caller runs the bus thread's work itself and
  // learns the verdict from the ticket afterwards.
  if (!threaded) return asked;
  // A driver call in progress on the bus thread (a read waiting for its
  // deadline on a link that went silent, of this controller or of another
  // on the bus) gives up, so the stop goes next.
  const auto deadline = std::chrono::steady_clock::now() + d.timing.stopVerdictWait;
  // Waits in slices and cancels the driver call in progress after each slice without a verdict,
  // since another call may have begun meanwhile. With a stopVerdictWait of 1000 ms and a
  // stopCancelAfter of 300 ms, the slices are about 300, 300, 300 and 100 ms.
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) break;
    if (asked.ticket->waitFor(std::min(left, d.timing.stopCancelAfter))) break;
    d.driver.cancelPending();
  }
  // The waiting is over, so this only turns the ticket's state into a Result. An unwritten stop is
  // reported as kStopNotDelivered but stays pending.
  return asked.outcome(std::chrono::milliseconds(0));
}

// Leaves `motion` alone; steps and jogs are held back by `countersUnread` instead.
Result StageService::setCounter(int axis, std::int32_t value) {
  Work work;
  work.kind = WorkKind::kCounter;
  work.axis = axis;
  work.value = value;
  return impl_->accept(work, CheckCounterValue(value));
}

// Does not ask for a connected or answering controller, since this is the way back from such a
// state. The Result has no ticket: it says that the work was queued, not that the device opened.
Result StageService::reconnect() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.shared.mutex);
    if (d.shared.phase != Phase::kRunning) {
      return NotRunning();
    }
    for (int axis = 1; axis <= kAxisCount; ++axis) {
      if (d.shared.at(axis).moving()) {
        return {Refusal::kAxisMoving, "axis " + PlainDecimal(axis) + " is moving"};
      }
    }
    // A default Work is a reconnect. It takes no number from `accepted`.
    d.shared.queue.push_back(Work{});
  }
  d.wake();
  return {};
}

// Affects later calls only; work already queued carries its own copy of the speeds.
Result StageService::setSpeedProfile(int axis, const SpeedProfile& speeds) {
  Result found = FirstRefusal({CheckAxis(axis), CheckSpeeds(speeds, false)});
  if (!found) return found;
  std::lock_guard lock(impl_->shared.mutex);
  impl_->shared.at(axis).profile = speeds;
  return {};
}

Result StageService::setSoftLimits(int axis, const SoftLimits& limits) {
  Result found = CheckAxis(axis);
  if (!found) return found;
  // Equal limits pass, and a missing one is not compared: lower 100 with upper 50 is refused, 50
  // with 50 is kept.
  if (limits.lower && limits.upper && *limits.lower > *limits.upper) {
    return {Refusal::kBeyondLimit, "the lower limit " + PlainDecimal(*limits.lower) +
                                       " is above the upper limit " + PlainDecimal(*limits.upper)};
  }
  std::lock_guard lock(impl_->shared.mutex);
  impl_->shared.at(axis).limits = limits;
  return {};
}

// An invalid axis gives the same empty answer as an axis without limits.
SoftLimits StageService::softLimits(int axis) const {
  if (!CheckAxis(axis)) return {};
  std::lock_guard lock(impl_->shared.mutex);
  return impl_->shared.at(axis).limits;
}

SpeedProfile StageService::speedProfile(int axis) const {
  if (!CheckAxis(axis)) return {};
  std::lock_guard lock(impl_->shared.mutex);
  return impl_->shared.at(axis).profile;
}

// The profile is read under its own short lock, before accept() takes the mutex again. For an
// invalid axis it is a default one, and the refusal then comes from accept().
Result StageService::startStep(int axis, std::int32_t pulses) {
  return startStep(axis, speedProfile(axis), pulses);
}

Result StageService::startOrigin(int axis, int originType) {
  return startOrigin(axis, speedProfile(axis), originType);
}

Result StageService::jog(int axis, Direction direction) {
  return jog(axis, speedProfile(axis), direction);
}

AxisSnapshot StageService::latest(int axis) const {
  if (!CheckAxis(axis)) return {};
  std::lock_guard lock(impl_->shared.mutex);
  // A move accepted but not sent yet moves already: the caller that started
  // it and reads at once must not take the axis for one at rest.
  const AxisState& state = impl_->shared.at(axis);
  // The live values are laid over a copy; the stored snapshot stays as it was last read.
  AxisSnapshot snapshot = state.snapshot;
  snapshot.motion = state.motion;
  snapshot.moving = state.moving();
  return snapshot;
}

int StageService::subscribe(SnapshotListener listener) {
  return impl_->notifier.subscribe(std::move(listener));
}

void StageService::unsubscribe(int id) { impl_->notifier.unsubscribe(id); }

int StageService::boardIndex() const { return impl_->board; }
int StageService::address() const { return impl_->address; }
// Gives the values in force after correction, which may differ from those passed in.
const ServiceTiming& StageService::timing() const { return impl_->timing; }

}  // namespace service
