#include "service/bus_worker.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "controller/command_set.h"
#include "controller/numbers.h"
#include "controller/status_texts.h"

namespace service::detail {
namespace {

using controller::PlainDecimal;
namespace text = controller::status_text;

bool isBusErrorText(const std::string& status) {
  return status == text::kTransmissionError || status == text::kReceivingError;
}

// A status the controller reported, not a failure of the bus or of connecting.
bool isDecoded(const std::string& status) {
  return status == text::kAxisSelectionImpossible || status == text::kInOperation ||
         status == text::kOriginDetection || status == text::kStageNotConnected ||
         status == text::kCwLimitDetection || status == text::kCcwLimitDetection ||
         status == text::kStoppage;
}

controller::SpeedProfile asTyped(const SpeedProfile& speeds) {
  return {PlainDecimal(speeds.lSpeed), PlainDecimal(speeds.rate), PlainDecimal(speeds.speed)};
}

}  // namespace

BusWorker::BusWorker(gpib::Driver& driver, int boardIndex, int address, sim::Clock& clock,
                     const ServiceTiming& timing, SharedState& shared, SnapshotNotifier& notifier)
    : board_(boardIndex),
      address_(address),
      clock_(clock),
      timing_(timing),
      shared_(shared),
      notifier_(notifier),
      host_(clock, boardIndex),
      link_(driver, host_) {}

// Publishes the axis's snapshot as it stands (mutex held by the caller);
// the caller posts the copy after letting go of the mutex.
AxisSnapshot BusWorker::stamp(AxisState& state) {
  AxisSnapshot& s = state.snapshot;
  s.connected = link_.isConnected();
  s.motion = state.motion;
  s.moving = state.moving();
  const bool decoded = isDecoded(s.status);
  s.homeLimit = s.status == text::kOriginDetection;
  s.cwLimit = s.status == text::kCwLimitDetection;
  s.ccwLimit = s.status == text::kCcwLimitDetection;
  s.selectable = decoded && s.status != text::kAxisSelectionImpossible;
  s.stageConnected = s.selectable && s.status != text::kStageNotConnected;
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

void BusWorker::openDevice() {
  host_.connectionText.clear();
  link_.OpenDevice(static_cast<std::int16_t>(board_), static_cast<std::int16_t>(address_));
  if (link_.isConnected()) {
    for (int axis = 1; axis <= kAxisCount; ++axis) refresh(axis, WaitRule::kKeep);
    return;
  }
  for (int axis = 1; axis <= kAxisCount; ++axis) {
    {
      std::lock_guard lock(shared_.mutex);
      AxisState& state = shared_.at(axis);
      state.snapshot.status = host_.connectionText;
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
  const std::string status = controller::UpdateStatus(link_, axis);
  const std::optional<std::int32_t> position = controller::ReadPosition(link_, axis);
  const Duration now = clock_.now();
  AxisSnapshot copy;
  {
    std::lock_guard lock(shared_.mutex);
    AxisState& state = shared_.at(axis);
    state.snapshot.status = status;
    if (position) state.snapshot.position = *position;
    state.snapshot.busError = isBusErrorText(status) || !position;
    state.snapshot.refreshed = true;
    state.stopUnread = false;
    if (waits(state.motion) && state.started) {
      const bool standing = isDecoded(status) && status != text::kInOperation;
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
  state.standingSince.reset();
}

// The axes whose step or origin move is waited for.
std::vector<int> BusWorker::waitingAxes() {
  std::vector<int> found;
  std::lock_guard lock(shared_.mutex);
  for (int axis = 1; axis <= kAxisCount; ++axis) {
    if (waits(shared_.at(axis).motion) && shared_.at(axis).started) found.push_back(axis);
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

// The stop command; every motion of the service ends with it, queued
// motions never start, and the axes that moved are read.
void BusWorker::sendStop() {
  link_.SendCommand(controller::StopCommand());
  std::vector<int> moved;
  {
    std::lock_guard lock(shared_.mutex);
    for (int axis = 1; axis <= kAxisCount; ++axis) {
      AxisState& state = shared_.at(axis);
      if (state.moving()) {
        moved.push_back(axis);
        state.stopUnread = true;
        state.nextRefresh = clock_.now();
      }
      endMotion(state);
    }
    std::erase_if(shared_.queue, [](const Work& work) { return isMotion(work.kind); });
  }
  if (moved.empty()) {
    for (int axis = 1; axis <= kAxisCount; ++axis) moved.push_back(axis);
  }
  for (int axis : moved) {
    if (shared_.stopRequested.load()) return;
    refresh(axis, WaitRule::kKeep);
  }
}

void BusWorker::startMotion(const Work& work) {
  // As the panel's press: pending requests go first, so that an old one
  // does not end the new move's wait.
  link_.ClearServiceRequests();
  const controller::SpeedProfile speeds = asTyped(work.speeds);
  switch (work.kind) {
    case WorkKind::kStep: {
      const std::int64_t amount = std::llabs(static_cast<std::int64_t>(work.value));
      link_.SendCommand(
          controller::StepDriveCommand(work.axis, speeds, PlainDecimal(amount), work.value < 0));
      break;
    }
    case WorkKind::kOrigin:
      link_.SendCommand(controller::OriginTypeCommand(work.axis, work.originType));
      link_.SendCommand(controller::SpeedCommand(work.axis, speeds));
      link_.SendCommand(controller::OriginReturnCommand(work.axis));
      break;
    case WorkKind::kJog:
      link_.SendCommand(controller::ContinuousDriveCommand(
          work.axis, speeds, work.direction == Direction::kPlus ? 0 : 1));
      break;
    default:
      return;
  }
  const Duration now = clock_.now();
  {
    std::lock_guard lock(shared_.mutex);
    AxisState& state = shared_.at(work.axis);
    state.started = true;
    state.standingSince.reset();
    state.jogDeadline = now + state.jogKeepAlive;
    state.jogRenewed = false;
    state.nextRefresh = now + timing_.movingRefresh;
  }
  publish(work.axis);
  requestsPolledAway(work.axis);
}

void BusWorker::run(const Work& work) {
  if (isMotion(work.kind)) {
    startMotion(work);
  } else if (work.kind == WorkKind::kCounter) {
    controller::SetPosition(link_, work.axis, work.value);
    refresh(work.axis, WaitRule::kKeep);
  } else {
    openDevice();
  }
}

// One piece of due work; false when nothing was due.
bool BusWorker::pass() {
  if (shared_.stopRequested.exchange(false)) {
    sendStop();
    return true;
  }
  std::optional<Work> work;
  const Duration now = clock_.now();
  bool jogExpired = false;
  std::vector<int> dueRefreshes;
  {
    std::lock_guard lock(shared_.mutex);
    if (!shared_.queue.empty()) {
      work = shared_.queue.front();
      shared_.queue.pop_front();
    }
    for (AxisState& state : shared_.axes) {
      if (state.jogRenewed) {
        state.jogRenewed = false;
        if (state.started) state.jogDeadline = now + state.jogKeepAlive;
      }
      if (state.motion == Motion::kJog && state.started && now >= state.jogDeadline) {
        jogExpired = true;
      }
      if (now >= state.nextRefresh) dueRefreshes.push_back(state.snapshot.axis);
    }
  }
  if (work) {
    run(*work);
    return true;
  }
  // A jog left without renewal ends as the panel's release ends it.
  if (jogExpired) {
    sendStop();
    return true;
  }
  if (!waitingAxes().empty() && now >= nextSrqTest_) {
    testMotionEnd();
    return true;
  }
  for (int axis : dueRefreshes) {
    if (shared_.stopRequested.load()) break;
    refresh(axis, WaitRule::kKeep);
  }
  return !dueRefreshes.empty();
}

Duration BusWorker::nextDue() {
  const bool waiting = !waitingAxes().empty();
  std::lock_guard lock(shared_.mutex);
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
  {
    std::lock_guard lock(shared_.mutex);
    shared_.queue.clear();
    for (AxisState& state : shared_.axes) {
      anyMoving = anyMoving || state.snapshot.status == text::kInOperation ||
                  (state.motion != Motion::kNone && state.started);
      endMotion(state);
    }
  }
  if (anyMoving || shared_.stopRequested.exchange(false))
    link_.SendCommand(controller::StopCommand());
  link_.CloseDevice();
  for (int axis = 1; axis <= kAxisCount; ++axis) publish(axis);
}

void BusWorker::threadMain() {
  openDevice();
  std::unique_lock lock(shared_.mutex);
  shared_.ready = true;
  shared_.wake.notify_all();
  for (;;) {
    if (shared_.endRequested) break;
    lock.unlock();
    const bool did = pass();
    const Duration due = did ? Duration::zero() : nextDue();
    lock.lock();
    if (did || shared_.immediateWorkLocked()) continue;
    const Duration left = due - clock_.now();
    if (left > Duration::zero()) {
      shared_.wake.wait_for(lock, left, [this] { return shared_.immediateWorkLocked(); });
    }
  }
  lock.unlock();
  finish();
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
