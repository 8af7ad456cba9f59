#include "service/bus_worker.h"

#include <array>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "controller/command_set.h"
#include "controller/numbers.h"

namespace service::detail {
namespace {

using controller::PlainDecimal;
using controller::AxisStatus;

// A status the controller reported, not a failure of the bus or of connecting.
bool isDecoded(const std::optional<AxisStatus>& status) {
  return status && !controller::IsBusError(*status);
}

controller::SpeedTexts asTyped(const SpeedProfile& speeds) {
  return {PlainDecimal(speeds.lSpeed), PlainDecimal(speeds.rate), PlainDecimal(speeds.speed)};
}

}  // namespace

BusWorker::BusWorker(gpib::Driver& driver, int boardIndex, int address, timing::Clock& clock,
                     const ServiceTiming& timing, SharedState& shared, SnapshotNotifier& notifier,
                     BusThread& bus)
    : board_(boardIndex),
      address_(address),
      clock_(clock),
      timing_(timing),
      shared_(shared),
      notifier_(notifier),
      host_(clock, boardIndex, bus, *this),
      link_(driver, host_),
      bus_(bus) {}

bool BusWorker::jogOverdue(const AxisState& state, Duration now) {
  return state.motion == Motion::kJog && state.started && now >= state.jogDeadline;
}

bool BusWorker::stopRequested() const {
  if (shared_.stopRequested.load()) return true;
  // A jog whose keep-alive ran out (and no renewal waits to be seen) is
  // stopped as a stop asked is: between the exchanges of another
  // controller's work, not after all of it. A pending stop is tried on its
  // own schedule.
  const Duration now = clock_.now();
  std::lock_guard lock(shared_.mutex);
  if (shared_.stopPending) return false;
  return std::any_of(shared_.axes.begin(), shared_.axes.end(), [now](const AxisState& state) {
    return !state.jogRenewed && jogOverdue(state, now);
  });
}

bool BusWorker::stopWaiting() const { return stopRequested() || bus_.otherStopAsked(*this); }


// Publishes the axis's snapshot as it stands (mutex held by the caller);
// the caller posts the copy after letting go of the mutex.
AxisSnapshot BusWorker::stamp(AxisState& state) {
  AxisSnapshot& s = state.snapshot;
  s.connected = link_.isConnected();
  s.replyFaults = link_.replyFaults();
  s.motion = state.motion;
  s.moving = state.moving();
  const bool decoded = isDecoded(s.axisStatus);
  s.homeLimit = s.axisStatus == AxisStatus::kOriginDetection;
  s.cwLimit = s.axisStatus == AxisStatus::kCwLimitDetection;
  s.ccwLimit = s.axisStatus == AxisStatus::kCcwLimitDetection;
  s.selectable = decoded && s.axisStatus != AxisStatus::kAxisSelectionImpossible;
  s.stageConnected = s.selectable && s.axisStatus != AxisStatus::kStageNotConnected;
  ++s.sequence;
  return s;
}

void BusWorker::publish(int axis) {
  AxisSnapshot copy;
  {
    std::lock_guard lock(shared_.mutex);
    copy = stamp(shared_.at(axis));
  }
  notifier_.post(copy);
}

void BusWorker::open() {
  openDevice();
  {
    std::lock_guard lock(shared_.mutex);
    shared_.ready = true;
  }
  shared_.opened.notify_all();
}

void BusWorker::openDevice() {
  host_.connectionText.clear();
  link_.OpenDevice(static_cast<std::int16_t>(board_), static_cast<std::int16_t>(address_));
  bool stopPending = false;
  {
    std::lock_guard lock(shared_.mutex);
    shared_.answering = link_.isConnected();
    shared_.lastError = link_.isConnected() ? std::string() : host_.connectionText;
    stopPending = shared_.stopPending;
  }
  if (link_.isConnected()) {
    // A pending stop is the first line on the device once it is open again.
    std::vector<int> moved;
    if (stopPending && !writeStop(moved)) return;
    for (int axis = 1; axis <= kAxisCount; ++axis) refresh(axis, WaitRule::kKeep);
    if (!std::exchange(openedOnce_, true)) stopMotionFoundAtStart();
    return;
  }
  std::vector<int> moved;
  if (stopPending) writeStop(moved);  // fails at once: settles its callers, keeps it pending
  for (int axis = 1; axis <= kAxisCount; ++axis) {
    {
      std::lock_guard lock(shared_.mutex);
      AxisState& state = shared_.at(axis);
      state.snapshot.status = host_.connectionText;
      state.snapshot.axisStatus.reset();
      state.snapshot.busError = true;
      state.nextRefresh = clock_.now() + timing_.restRefresh;
    }
    publish(axis);
  }
}

// Reads the status and the position of `axis` and publishes them.
void BusWorker::refresh(int axis, WaitRule rule) {
  if (!link_.isConnected()) {
    {
      std::lock_guard lock(shared_.mutex);
      shared_.at(axis).nextRefresh = clock_.now() + timing_.restRefresh;
      shared_.at(axis).stopUnread = false;  // nothing more can be read
    }
    publish(axis);
    return;
  }
  // Before and between the two exchanges: another controller's stop goes
  // out here, not after the next read's deadline.
  bus_.serveOtherStops(*this);
  const AxisStatus status = controller::ReadStatus(link_, axis);
  bus_.serveOtherStops(*this);
  const std::optional<std::int32_t> position = controller::ReadPosition(link_, axis);
  const Duration now = clock_.now();
  AxisSnapshot copy;
  {
    std::lock_guard lock(shared_.mutex);
    AxisState& state = shared_.at(axis);
    state.snapshot.status = controller::StatusText(status);
    state.snapshot.axisStatus = status;
    if (position) state.snapshot.position = *position;
    state.snapshot.busError = controller::IsBusError(status) || !position;
    state.snapshot.refreshed = true;
    state.stopUnread = false;
    shared_.answering = !state.snapshot.busError;
    shared_.lastError.clear();
    if (state.snapshot.busError) {
      shared_.lastError = controller::StatusText(position ? status : AxisStatus::kReceivingError);
    }
    if (state.waited() && state.started) {
      const bool standing = isDecoded(status) && status != AxisStatus::kInOperation;
      if (!standing) {
        state.standingSince.reset();
      } else if (!state.standingSince) {
        state.standingSince = now;
      }
      const bool lost =
          state.standingSince && now - *state.standingSince >= timing_.lostRequestGrace;
      if (rule == WaitRule::kEnd || (rule == WaitRule::kEndIfStanding && standing) || lost) {
        endMotion(state);
      }
    }
    state.nextRefresh = now + (state.moving() ? timing_.movingRefresh : timing_.restRefresh);
    copy = stamp(state);
  }
  notifier_.post(copy);
}

void BusWorker::endMotion(AxisState& state) {
  state.motion = Motion::kNone;
  state.started = false;
  state.jogRenewed = false;
  state.boundedJog = false;
  state.standingSince.reset();
}

// The axes whose step or origin move is waited for.
std::vector<int> BusWorker::waitingAxes() {
  std::vector<int> found;
  std::lock_guard lock(shared_.mutex);
  for (int axis = 1; axis <= kAxisCount; ++axis) {
    if (shared_.at(axis).waited() && shared_.at(axis).started) found.push_back(axis);
  }
  return found;
}

// Any axis but those of `except` moves.
bool BusWorker::othersMove(const std::vector<int>& except) {
  std::lock_guard lock(shared_.mutex);
  for (int axis = 1; axis <= kAxisCount; ++axis) {
    if (std::find(except.begin(), except.end(), axis) != except.end()) continue;
    if (shared_.at(axis).moving()) return true;
  }
  return false;
}

// The controller reported that a move has ended. Its status byte does not
// say which axis: alone, the one waited-for move has ended, as the panel's
// wait takes it; with other axes moving, each waited-for axis is read and
// its wait ends when it no longer reads "In operation".
void BusWorker::motionEndReported() {
  const std::vector<int> waiting = waitingAxes();
  if (waiting.empty()) return;
  const WaitRule rule =
      waiting.size() == 1 && !othersMove(waiting) ? WaitRule::kEnd : WaitRule::kEndIfStanding;
  for (int axis : waiting) refresh(axis, rule);
}

// The polls before a new move of `newAxis` may have taken the request
// that ended another axis's move: each waited-for axis is read, and its
// wait ends when it no longer reads "In operation".
void BusWorker::requestsPolledAway(int newAxis) {
  for (int axis : waitingAxes()) {
    if (axis != newAxis) refresh(axis, WaitRule::kEndIfStanding);
  }
}

void BusWorker::testMotionEnd() {
  using Test = controller::ControllerLink::MotionEndTest;
  const Test found = link_.TestMotionEnd(board_);
  nextSrqTest_ = clock_.now() + timing_.srqTestInterval;
  if (found == Test::kMotionEnded) {
    motionEndReported();
  } else if (found == Test::kBoardError) {
    // The driver failed the SRQ test: every wait ends, as the panel's does.
    for (int axis : waitingAxes()) refresh(axis, WaitRule::kEnd);
  }
}

std::string BusWorker::writeFailure() const {
  if (link_.isConnected()) return controller::StatusText(AxisStatus::kTransmissionError);
  return host_.connectionText.empty() ? std::string("the device is not open") : host_.connectionText;
}

void BusWorker::linkLost(const std::string& reason) {
  {
    std::lock_guard lock(shared_.mutex);
    shared_.answering = false;
    shared_.lastError = reason;
    for (AxisState& state : shared_.axes) {
      state.snapshot.status = reason;
      state.snapshot.axisStatus.reset();
      state.snapshot.busError = true;
    }
  }
  for (int axis = 1; axis <= kAxisCount; ++axis) publish(axis);
}

bool BusWorker::writeStop(std::vector<int>& moved) {
  const bool written = link_.SendCommand(controller::StopCommand());
  const std::string failure = written ? std::string() : writeFailure();
  // Before its callers hear of it: a move they ask next is not one to drop.
  if (written) endEveryMotion(moved);
  std::vector<Ticket> tickets;
  {
    std::lock_guard lock(shared_.mutex);
    tickets.swap(shared_.stopTickets);
    shared_.stopPending = !written;
    shared_.stopRetryAt =
        clock_.now() + (link_.isConnected() ? timing_.stopRetry : timing_.restRefresh);
  }
  for (const Ticket& ticket : tickets) {
    ticket->settle(written, Refusal::kStopNotDelivered,
                   "the stop could not be written to the controller (" + failure +
                       "); it stays pending and goes out first when the link answers again");
  }
  if (!written && link_.isConnected()) linkLost(failure);
  return written;
}

void BusWorker::endEveryMotion(std::vector<int>& moved) {
  std::vector<Ticket> dropped;
  {
    std::lock_guard lock(shared_.mutex);
    // A motion asked after the stop goes out after it: its axis stood still
    // when it was accepted, and the stop is not for it.
    const auto askedBefore = [this](const Work& work) {
      return work.number < shared_.stopAskedAt;
    };
    std::array<bool, kAxisCount + 1> askedAfter{};
    for (const Work& work : shared_.queue) {
      if (isMotion(work.kind) && !askedBefore(work)) {
        askedAfter[static_cast<std::size_t>(work.axis)] = true;
      }
    }
    for (int axis = 1; axis <= kAxisCount; ++axis) {
      if (askedAfter[static_cast<std::size_t>(axis)]) continue;
      AxisState& state = shared_.at(axis);
      if (state.moving()) {
        moved.push_back(axis);
        state.stopUnread = true;
        state.nextRefresh = clock_.now();
      }
      endMotion(state);
    }
    std::erase_if(shared_.queue, [&](const Work& work) {
      if (!isMotion(work.kind) || !askedBefore(work)) return false;
      if (work.ticket) dropped.push_back(work.ticket);
      return true;
    });
  }
  for (const Ticket& ticket : dropped) {
    ticket->settle(false, Refusal::kBusFailure,
                   "the move was dropped: a stop went out before its command");
  }
}

// The stop command; every motion of the service ends with it, queued
// motions never start, and the axes that moved are read. With the device not
// open it is opened again, and the stop goes out first.
void BusWorker::sendStop() {
  if (!link_.isConnected()) {
    openDevice();
    return;
  }
  std::vector<int> moved;
  if (!writeStop(moved)) return;
  if (moved.empty()) {
    for (int axis = 1; axis <= kAxisCount; ++axis) moved.push_back(axis);
  }
  for (int axis : moved) {
    if (stopWaiting()) return;
    refresh(axis, WaitRule::kKeep);
  }
}

// Axes that run in no move of the service's when it first opens the device
// are marked, and stopped unless the timing says otherwise.
void BusWorker::stopMotionFoundAtStart() {
  bool found = false;
  {
    std::lock_guard lock(shared_.mutex);
    for (AxisState& state : shared_.axes) {
      state.snapshot.foundMovingAtStart =
          state.motion == Motion::kNone && state.snapshot.axisStatus == AxisStatus::kInOperation;
      found = found || state.snapshot.foundMovingAtStart;
    }
  }
  if (!found) return;
  if (timing_.stopMotionFoundAtStart) {
    sendStop();
  } else {
    for (int axis = 1; axis <= kAxisCount; ++axis) publish(axis);
  }
}

// The command lines of a move, in the order they go out.
std::vector<std::string> BusWorker::motionLines(const Work& work) {
  const controller::SpeedTexts speeds = asTyped(work.speeds);
  switch (work.kind) {
    case WorkKind::kStep: {
      const std::int64_t amount = std::llabs(static_cast<std::int64_t>(work.value));
      return controller::StepMoveLines(work.axis, speeds, PlainDecimal(amount), work.value < 0);
    }
    case WorkKind::kOrigin:
      return controller::OriginReturnLines(work.axis, speeds, work.originType);
    case WorkKind::kJog:
      if (work.jogAmount) {
        return controller::StepMoveLines(work.axis, speeds, PlainDecimal(*work.jogAmount),
                                         work.direction == Direction::kMinus);
      }
      return controller::JogLines(work.axis, speeds, work.direction == Direction::kPlus ? 0 : 1);
    default:
      return {};
  }
}

// Writes `lines` in order and tells the work's caller the outcome; false,
// with the rest left out, at the first that fails.
bool BusWorker::writeLines(const std::vector<std::string>& lines, const Ticket& ticket,
                           Settle settle) {
  for (const std::string& line : lines) {
    if (link_.SendCommand(line)) continue;
    const std::string failure = writeFailure();
    if (ticket) {
      ticket->settle(false, Refusal::kBusFailure,
                     "the command \"" + line + "\" could not be written to the controller: " +
                         failure);
    }
    linkLost(failure);
    return false;
  }
  if (ticket && settle == Settle::kAlways) ticket->settle(true, Refusal::kNone, {});
  return true;
}

void BusWorker::startMotion(const Work& work) {
  // As the panel's press: pending requests go first, so that an old one
  // does not end the new move's wait.
  link_.ClearServiceRequests();
  if (!writeLines(motionLines(work), work.ticket)) {
    // The move did not start.
    {
      std::lock_guard lock(shared_.mutex);
      endMotion(shared_.at(work.axis));
    }
    publish(work.axis);
    return;
  }
  const Duration now = clock_.now();
  {
    std::lock_guard lock(shared_.mutex);
    AxisState& state = shared_.at(work.axis);
    state.started = true;
    state.snapshot.foundMovingAtStart = false;
    state.standingSince.reset();
    state.jogDeadline = now + state.jogKeepAlive;
    state.jogRenewed = false;
    state.nextRefresh = now + timing_.movingRefresh;
  }
  publish(work.axis);
  requestsPolledAway(work.axis);
}

void BusWorker::run(const Work& work) {
  if (work.ticket && !work.ticket->take()) {
    // Its caller gave up on it before it went out: it is not done.
    std::lock_guard lock(shared_.mutex);
    AxisState& state = shared_.at(work.axis);
    if (isMotion(work.kind) && !state.started) endMotion(state);
    if (work.kind == WorkKind::kCounter) --state.countersUnread;
    return;
  }
  if (isMotion(work.kind)) {
    startMotion(work);
  } else if (work.kind == WorkKind::kCounter) {
    // Its caller hears that it went out once the new value has been read
    // back, so that a move it asks next starts from there.
    const bool written = writeLines({controller::PositionSetCommand(work.axis, work.value)},
                                    work.ticket, Settle::kFailureOnly);
    if (written) refresh(work.axis, WaitRule::kKeep);
    {
      std::lock_guard lock(shared_.mutex);
      --shared_.at(work.axis).countersUnread;
    }
    if (written && work.ticket) work.ticket->settle(true, Refusal::kNone, {});
  } else {
    openDevice();
  }
}

bool BusWorker::pass() {
  const bool fresh = shared_.stopRequested.exchange(false);
  const Duration now = clock_.now();
  bool stopDue = fresh;
  {
    std::lock_guard lock(shared_.mutex);
    if (shared_.stopPending && now >= shared_.stopRetryAt) stopDue = true;
    // Nothing goes before a pending stop.
    if (shared_.stopPending && !stopDue) return false;
  }
  if (stopDue) {
    sendStop();
    return true;
  }
  std::optional<Work> work;
  bool jogExpired = false;
  std::vector<int> dueRefreshes;
  {
    std::lock_guard lock(shared_.mutex);
    for (AxisState& state : shared_.axes) {
      if (state.jogRenewed) {
        state.jogRenewed = false;
        if (state.started) state.jogDeadline = now + state.jogKeepAlive;
      }
      if (jogOverdue(state, now)) jogExpired = true;
      if (now >= state.nextRefresh) dueRefreshes.push_back(state.snapshot.axis);
    }
    // The stop of an expired jog goes ahead of the queued work.
    if (!jogExpired && !shared_.queue.empty()) {
      work = shared_.queue.front();
      shared_.queue.pop_front();
    }
  }
  // A jog left without renewal ends as the panel's release ends it.
  if (jogExpired) {
    {
      std::lock_guard lock(shared_.mutex);
      shared_.stopPending = true;
      shared_.stopAskedAt = shared_.accepted;
    }
    sendStop();
    return true;
  }
  if (work) {
    run(*work);
    return true;
  }
  if (!waitingAxes().empty() && now >= nextSrqTest_) {
    testMotionEnd();
    return true;
  }
  for (int axis : dueRefreshes) {
    if (stopWaiting()) break;
    refresh(axis, WaitRule::kKeep);
  }
  return !dueRefreshes.empty();
}

Duration BusWorker::nextDue() {
  const bool waiting = !waitingAxes().empty();
  std::lock_guard lock(shared_.mutex);
  if (shared_.stopPending) return shared_.stopRetryAt;
  Duration due = Duration::max();
  if (waiting) due = std::min(due, nextSrqTest_);
  for (const AxisState& state : shared_.axes) {
    due = std::min(due, state.nextRefresh);
    if (state.motion == Motion::kJog && state.started) due = std::min(due, state.jogDeadline);
  }
  return due;
}

// The orderly end: the stop command when anything moves, then the device
// and the board go offline.
void BusWorker::finish() {
  bool anyMoving = false;
  std::deque<Work> dropped;
  {
    std::lock_guard lock(shared_.mutex);
    dropped.swap(shared_.queue);
    anyMoving = shared_.stopPending;
    for (AxisState& state : shared_.axes) {
      anyMoving = anyMoving || state.snapshot.axisStatus == AxisStatus::kInOperation ||
                  (state.motion != Motion::kNone && state.started);
      endMotion(state);
    }
  }
  for (const Work& work : dropped) {
    if (work.ticket) work.ticket->settle(false, Refusal::kNotRunning, "the stage service ended");
  }
  std::vector<int> moved;
  if (anyMoving || shared_.stopRequested.exchange(false)) writeStop(moved);
  link_.CloseDevice();
  for (int axis = 1; axis <= kAxisCount; ++axis) publish(axis);
}

void BusWorker::drive(Duration duration) {
  const Duration end = clock_.now() + duration;
  for (;;) {
    // Reads that wait out their time limit move the clock on; past the end
    // the run ends even when more has fallen due meanwhile.
    while (pass()) {
      if (clock_.now() > end) return;
    }
    const Duration now = clock_.now();
    if (now >= end) return;
    const Duration due = std::min(nextDue(), end);
    if (due > now) clock_.sleepFor(due - now);
  }
}

}  // namespace service::detail
