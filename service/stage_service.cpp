#include "service/stage_service.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "controller/command_set.h"
#include "controller/controller_link.h"
#include "controller/link_host.h"
#include "controller/numbers.h"
#include "controller/status_texts.h"
#include "service/operation_checks.h"
#include "service/snapshot_notifier.h"

namespace service {
namespace {

using Duration = sim::Clock::Duration;
using controller::PlainDecimal;
namespace text = controller::status_text;

constexpr std::chrono::milliseconds kShortestInterval{1};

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

ServiceTiming sane(ServiceTiming timing) {
  for (auto* interval : {&timing.movingRefresh, &timing.restRefresh, &timing.jogKeepAlive,
                         &timing.srqTestInterval}) {
    *interval = std::max(*interval, kShortestInterval);
  }
  timing.lostRequestGrace = std::max(timing.lostRequestGrace, std::chrono::milliseconds(0));
  return timing;
}

controller::SpeedProfile asTyped(const SpeedProfile& speeds) {
  return {PlainDecimal(speeds.lSpeed), PlainDecimal(speeds.rate), PlainDecimal(speeds.speed)};
}

bool waits(Motion motion) { return motion == Motion::kStep || motion == Motion::kOrigin; }

// The link's view of its host: the service has no window. Connection
// failure texts are kept for the snapshots; the listener probe's pause passes
// on the service's clock.
class ServiceHost final : public controller::LinkHost {
 public:
  ServiceHost(sim::Clock& clock, int boardIndex) : clock_(clock), boardIndex_(boardIndex) {}

  void setStatusText(const std::string& status) override { connectionText = status; }
  void setCloseEnabled(bool) override {}
  int selectedBoardItemData() const override { return boardIndex_; }
  bool stopRequested() const override { return false; }
  void processEvents(std::chrono::milliseconds) override {}
  void pause(std::chrono::milliseconds duration) override { clock_.sleepFor(duration); }

  std::string connectionText;

 private:
  sim::Clock& clock_;
  int boardIndex_;
};

enum class WorkKind { kStep, kOrigin, kJog, kCounter, kReconnect };

struct Work {
  WorkKind kind = WorkKind::kReconnect;
  int axis = 0;
  SpeedProfile speeds;
  std::int32_t value = 0;  // pulses, or the counter value
  Direction direction = Direction::kPlus;
  int originType = 0;
};

bool isMotion(WorkKind kind) {
  return kind == WorkKind::kStep || kind == WorkKind::kOrigin || kind == WorkKind::kJog;
}

Motion motionOf(WorkKind kind) {
  switch (kind) {
    case WorkKind::kStep: return Motion::kStep;
    case WorkKind::kOrigin: return Motion::kOrigin;
    case WorkKind::kJog: return Motion::kJog;
    default: return Motion::kNone;
  }
}

struct AxisState {
  AxisSnapshot snapshot;
  SpeedProfile profile;
  Motion motion = Motion::kNone;  // accepted: queued, or its command went out
  bool started = false;           // its command went out
  Direction jogDirection = Direction::kPlus;
  bool jogRenewed = false;
  Duration jogDeadline{0};
  Duration nextRefresh{0};
  // A waited-for axis that reads anything but "In operation": since when.
  std::optional<Duration> standingSince;

  bool moving() const { return motion != Motion::kNone || snapshot.status == text::kInOperation; }
};

enum class Phase { kNew, kRunning, kShutDown };

// How a refresh treats the wait of its axis.
enum class WaitRule {
  kKeep,           // a timer refresh: only a long standstill ends the wait
  kEndIfStanding,  // the controller reported the end of a move
  kEnd,            // the wait is over, whatever the axis reads
};

}  // namespace

struct StageService::Impl {
  Impl(gpib::Driver& d, int b, int a, sim::Clock& c, ServiceTiming t)
      : driver(d), board(b), address(a), clock(c), timing(sane(t)), host(c, b), link(d, host) {
    for (int i = 0; i < kAxisCount; ++i) axes[static_cast<std::size_t>(i)].snapshot.axis = i + 1;
  }

  gpib::Driver& driver;
  int board;
  int address;
  sim::Clock& clock;
  ServiceTiming timing;
  std::unique_ptr<gpib::Driver> ownedDriver;
  std::unique_ptr<sim::Clock> ownedClock;

  // Service thread only.
  ServiceHost host;
  controller::ControllerLink link;
  Duration nextSrqTest{0};

  SnapshotNotifier notifier;

  // Everything below is shared with the callers' threads.
  mutable std::mutex mutex;
  std::condition_variable wake;
  Phase phase = Phase::kNew;
  bool threaded = false;
  bool ready = false;  // the thread has opened the device and read the axes
  bool endRequested = false;
  std::deque<Work> queue;
  std::array<AxisState, kAxisCount> axes;
  std::atomic<bool> stopRequested{false};
  std::thread thread;

  AxisState& at(int axis) { return axes[static_cast<std::size_t>(axis - 1)]; }
  const AxisState& at(int axis) const { return axes[static_cast<std::size_t>(axis - 1)]; }

  // ---- callers' side (mutex held) ----

  Result stateRefusal(int axis) const {
    if (phase != Phase::kRunning) return {Refusal::kNotRunning, "the stage service is not running"};
    const AxisState& state = at(axis);
    const std::string& status = state.snapshot.status;
    if (!state.snapshot.connected) {
      return {Refusal::kNotConnected, "the controller at board " + PlainDecimal(board) +
                                          ", address " + PlainDecimal(address) +
                                          " is not connected: " + status};
    }
    if (status == text::kAxisSelectionImpossible) {
      return {Refusal::kAxisNotSelectable, "axis " + PlainDecimal(axis) + ": " + status};
    }
    if (status == text::kStageNotConnected) {
      return {Refusal::kStageNotConnected, "axis " + PlainDecimal(axis) + ": " + status};
    }
    if (state.moving()) {
      return {Refusal::kAxisMoving, "axis " + PlainDecimal(axis) + " is moving"};
    }
    return {};
  }

  Result check(int axis, const Result& input) const {
    Result found = FirstRefusal({CheckAxis(axis), input});
    if (!found) return found;
    std::lock_guard lock(mutex);
    return stateRefusal(axis);
  }

  Result accept(const Work& work, const Result& input) {
    Result found = FirstRefusal({CheckAxis(work.axis), input});
    if (!found) return found;
    {
      std::lock_guard lock(mutex);
      AxisState& state = at(work.axis);
      if (work.kind == WorkKind::kJog && phase == Phase::kRunning && state.motion == Motion::kJog &&
          state.jogDirection == work.direction) {
        state.jogRenewed = true;  // the same jog, renewed
      } else {
        found = stateRefusal(work.axis);
        if (!found) return found;
        if (isMotion(work.kind)) {
          state.motion = motionOf(work.kind);
          state.started = false;
          state.jogDirection = work.direction;
          state.jogRenewed = false;
        }
        queue.push_back(work);
      }
    }
    wake.notify_all();
    return {};
  }

  bool immediateWorkLocked() const {
    if (stopRequested.load() || !queue.empty() || endRequested) return true;
    for (const AxisState& state : axes) {
      if (state.jogRenewed) return true;
    }
    return false;
  }

  // ---- service thread ----

  // Publishes the axis's snapshot as it stands (mutex held by the caller);
  // the caller posts the copy after letting go of the mutex.
  AxisSnapshot stamp(AxisState& state) {
    AxisSnapshot& s = state.snapshot;
    s.connected = link.isConnected();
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

  void publish(int axis) {
    AxisSnapshot copy;
    {
      std::lock_guard lock(mutex);
      copy = stamp(at(axis));
    }
    notifier.post(copy);
  }

  void openDevice() {
    host.connectionText.clear();
    link.OpenDevice(static_cast<std::int16_t>(board), static_cast<std::int16_t>(address));
    if (link.isConnected()) {
      for (int axis = 1; axis <= kAxisCount; ++axis) refresh(axis, WaitRule::kKeep);
      return;
    }
    for (int axis = 1; axis <= kAxisCount; ++axis) {
      {
        std::lock_guard lock(mutex);
        AxisState& state = at(axis);
        state.snapshot.status = host.connectionText;
        state.snapshot.busError = true;
        state.nextRefresh = clock.now() + timing.restRefresh;
      }
      publish(axis);
    }
  }

  // Reads the status and the position of `axis` and publishes them.
  void refresh(int axis, WaitRule rule) {
    if (!link.isConnected()) {
      {
        std::lock_guard lock(mutex);
        at(axis).nextRefresh = clock.now() + timing.restRefresh;
      }
      publish(axis);
      return;
    }
    const std::string status = controller::UpdateStatus(link, axis);
    const std::optional<std::int32_t> position = controller::ReadPosition(link, axis);
    const Duration now = clock.now();
    AxisSnapshot copy;
    {
      std::lock_guard lock(mutex);
      AxisState& state = at(axis);
      state.snapshot.status = status;
      if (position) state.snapshot.position = *position;
      state.snapshot.busError = isBusErrorText(status) || !position;
      state.snapshot.refreshed = true;
      if (waits(state.motion) && state.started) {
        const bool standing = isDecoded(status) && status != text::kInOperation;
        if (!standing) {
          state.standingSince.reset();
        } else if (!state.standingSince) {
          state.standingSince = now;
        }
        const bool lost = state.standingSince && now - *state.standingSince >= timing.lostRequestGrace;
        if (rule == WaitRule::kEnd || (rule == WaitRule::kEndIfStanding && standing) || lost) {
          endMotion(state);
        }
      }
      state.nextRefresh = now + (state.moving() ? timing.movingRefresh : timing.restRefresh);
      copy = stamp(state);
    }
    notifier.post(copy);
  }

  static void endMotion(AxisState& state) {
    state.motion = Motion::kNone;
    state.started = false;
    state.jogRenewed = false;
    state.standingSince.reset();
  }

  // The axes whose step or origin move is waited for.
  std::vector<int> waitingAxes() {
    std::vector<int> found;
    std::lock_guard lock(mutex);
    for (int axis = 1; axis <= kAxisCount; ++axis) {
      if (waits(at(axis).motion) && at(axis).started) found.push_back(axis);
    }
    return found;
  }

  // Any axis but those of `except` moves.
  bool othersMove(const std::vector<int>& except) {
    std::lock_guard lock(mutex);
    for (int axis = 1; axis <= kAxisCount; ++axis) {
      if (std::find(except.begin(), except.end(), axis) != except.end()) continue;
      if (at(axis).moving()) return true;
    }
    return false;
  }

  // The controller reported that a move has ended. Its status byte does not
  // say which axis: alone, the one waited-for move has ended, as the panel's
  // wait takes it; with other axes moving, each waited-for axis is read and
  // its wait ends when it no longer reads "In operation".
  void motionEndReported() {
    const std::vector<int> waiting = waitingAxes();
    if (waiting.empty()) return;
    const WaitRule rule =
        waiting.size() == 1 && !othersMove(waiting) ? WaitRule::kEnd : WaitRule::kEndIfStanding;
    for (int axis : waiting) refresh(axis, rule);
  }

  // The polls before a new move of `newAxis` may have taken the request
  // that ended another axis's move: each waited-for axis is read, and its
  // wait ends when it no longer reads "In operation".
  void requestsPolledAway(int newAxis) {
    for (int axis : waitingAxes()) {
      if (axis != newAxis) refresh(axis, WaitRule::kEndIfStanding);
    }
  }

  void testMotionEnd() {
    using Test = controller::ControllerLink::MotionEndTest;
    const Test found = link.TestMotionEnd(board);
    nextSrqTest = clock.now() + timing.srqTestInterval;
    if (found == Test::kMotionEnded) {
      motionEndReported();
    } else if (found == Test::kBoardError) {
      // The driver failed the SRQ test: every wait ends, as the panel's does.
      for (int axis : waitingAxes()) refresh(axis, WaitRule::kEnd);
    }
  }

  // The stop command; every motion of the service ends with it, queued
  // motions never start, and the axes that moved are read.
  void sendStop() {
    link.SendCommand(controller::StopCommand());
    std::vector<int> moved;
    {
      std::lock_guard lock(mutex);
      for (int axis = 1; axis <= kAxisCount; ++axis) {
        AxisState& state = at(axis);
        if (state.moving()) moved.push_back(axis);
        endMotion(state);
      }
      std::erase_if(queue, [](const Work& work) { return isMotion(work.kind); });
    }
    if (moved.empty()) {
      for (int axis = 1; axis <= kAxisCount; ++axis) moved.push_back(axis);
    }
    for (int axis : moved) {
      if (stopRequested.load()) return;
      refresh(axis, WaitRule::kKeep);
    }
  }

  void startMotion(const Work& work) {
    // As the panel's press: pending requests go first, so that an old one
    // does not end the new move's wait.
    link.ClearServiceRequests();
    const controller::SpeedProfile speeds = asTyped(work.speeds);
    switch (work.kind) {
      case WorkKind::kStep: {
        const std::int64_t amount = std::llabs(static_cast<std::int64_t>(work.value));
        link.SendCommand(
            controller::StepDriveCommand(work.axis, speeds, PlainDecimal(amount), work.value < 0));
        break;
      }
      case WorkKind::kOrigin:
        link.SendCommand(controller::OriginTypeCommand(work.axis, work.originType));
        link.SendCommand(controller::SpeedCommand(work.axis, speeds));
        link.SendCommand(controller::OriginReturnCommand(work.axis));
        break;
      case WorkKind::kJog:
        link.SendCommand(controller::ContinuousDriveCommand(
            work.axis, speeds, work.direction == Direction::kPlus ? 0 : 1));
        break;
      default:
        return;
    }
    const Duration now = clock.now();
    {
      std::lock_guard lock(mutex);
      AxisState& state = at(work.axis);
      state.started = true;
      state.standingSince.reset();
      state.jogDeadline = now + timing.jogKeepAlive;
      state.jogRenewed = false;
      state.nextRefresh = now + timing.movingRefresh;
    }
    publish(work.axis);
    requestsPolledAway(work.axis);
  }

  void run(const Work& work) {
    if (isMotion(work.kind)) {
      startMotion(work);
    } else if (work.kind == WorkKind::kCounter) {
      controller::SetPosition(link, work.axis, work.value);
      refresh(work.axis, WaitRule::kKeep);
    } else {
      openDevice();
    }
  }

  // One piece of due work; false when nothing was due.
  bool pass() {
    if (stopRequested.exchange(false)) {
      sendStop();
      return true;
    }
    std::optional<Work> work;
    const Duration now = clock.now();
    bool jogExpired = false;
    std::vector<int> dueRefreshes;
    {
      std::lock_guard lock(mutex);
      if (!queue.empty()) {
        work = queue.front();
        queue.pop_front();
      }
      for (AxisState& state : axes) {
        if (state.jogRenewed) {
          state.jogRenewed = false;
          if (state.started) state.jogDeadline = now + timing.jogKeepAlive;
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
    if (!waitingAxes().empty() && now >= nextSrqTest) {
      testMotionEnd();
      return true;
    }
    for (int axis : dueRefreshes) {
      if (stopRequested.load()) break;
      refresh(axis, WaitRule::kKeep);
    }
    return !dueRefreshes.empty();
  }

  Duration nextDue() {
    const bool waiting = !waitingAxes().empty();
    std::lock_guard lock(mutex);
    Duration due = Duration::max();
    if (waiting) due = std::min(due, nextSrqTest);
    for (const AxisState& state : axes) {
      due = std::min(due, state.nextRefresh);
      if (state.motion == Motion::kJog && state.started) due = std::min(due, state.jogDeadline);
    }
    return due;
  }

  // The orderly end: the stop command when anything moves, then the device
  // and the board go offline.
  void finish() {
    bool anyMoving = false;
    {
      std::lock_guard lock(mutex);
      queue.clear();
      for (AxisState& state : axes) {
        anyMoving = anyMoving || state.snapshot.status == text::kInOperation ||
                    (state.motion != Motion::kNone && state.started);
        endMotion(state);
      }
    }
    if (anyMoving || stopRequested.exchange(false)) link.SendCommand(controller::StopCommand());
    link.CloseDevice();
    for (int axis = 1; axis <= kAxisCount; ++axis) publish(axis);
  }

  void threadMain() {
    openDevice();
    std::unique_lock lock(mutex);
    ready = true;
    wake.notify_all();
    for (;;) {
      if (endRequested) break;
      lock.unlock();
      const bool did = pass();
      const Duration due = did ? Duration::zero() : nextDue();
      lock.lock();
      if (did || immediateWorkLocked()) continue;
      const Duration left = due - clock.now();
      if (left > Duration::zero()) {
        wake.wait_for(lock, left, [this] { return immediateWorkLocked(); });
      }
    }
    lock.unlock();
    finish();
  }
};

StageService::StageService(gpib::Driver& driver, int boardIndex, int address, sim::Clock& clock,
                           ServiceTiming timing)
    : impl_(std::make_unique<Impl>(driver, boardIndex, address, clock, timing)) {}

StageService::StageService(std::unique_ptr<gpib::Driver> driver, int boardIndex, int address,
                           std::unique_ptr<sim::Clock> clock, ServiceTiming timing)
    : impl_(std::make_unique<Impl>(*driver, boardIndex, address, *clock, timing)) {
  impl_->ownedDriver = std::move(driver);
  impl_->ownedClock = std::move(clock);
}

StageService::~StageService() { shutdown(); }

bool StageService::start() {
  Impl& d = *impl_;
  std::unique_lock lock(d.mutex);
  if (d.phase != Phase::kNew) return false;
  d.phase = Phase::kRunning;
  d.threaded = true;
  d.notifier.startThread();
  d.thread = std::thread([&d] { d.threadMain(); });
  d.wake.wait(lock, [&d] { return d.ready; });
  return true;
}

void StageService::shutdown() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    if (d.phase != Phase::kRunning) return;
    d.phase = Phase::kShutDown;
    d.endRequested = true;
  }
  d.wake.notify_all();
  if (d.threaded) {
    d.thread.join();
    d.notifier.stopThread();
  } else {
    d.finish();
  }
}

void StageService::runFor(sim::Clock::Duration duration) {
  Impl& d = *impl_;
  bool first = false;
  {
    std::lock_guard lock(d.mutex);
    if (d.threaded || d.phase == Phase::kShutDown) return;
    first = d.phase == Phase::kNew;
    d.phase = Phase::kRunning;
    d.ready = true;
  }
  if (first) d.openDevice();
  const Duration end = d.clock.now() + duration;
  for (;;) {
    // Reads that wait out their time limit move the clock on; past the end
    // the run ends even when more has fallen due meanwhile.
    while (d.pass()) {
      if (d.clock.now() > end) return;
    }
    const Duration now = d.clock.now();
    if (now >= end) return;
    const Duration due = std::min(d.nextDue(), end);
    if (due > now) d.clock.sleepFor(due - now);
  }
}

namespace {

Result stepInput(const SpeedProfile& speeds, std::int32_t pulses) {
  return FirstRefusal({CheckSpeeds(speeds, false), CheckPulses(pulses)});
}

Result originInput(const SpeedProfile& speeds, int originType) {
  return FirstRefusal({CheckSpeeds(speeds, false), CheckOriginType(originType)});
}

Work motionWork(WorkKind kind, int axis, const SpeedProfile& speeds) {
  Work work;
  work.kind = kind;
  work.axis = axis;
  work.speeds = speeds;
  return work;
}

}  // namespace

Result StageService::checkStep(int axis, const SpeedProfile& speeds, std::int32_t pulses) const {
  return impl_->check(axis, stepInput(speeds, pulses));
}

Result StageService::checkOrigin(int axis, const SpeedProfile& speeds, int originType) const {
  return impl_->check(axis, originInput(speeds, originType));
}

Result StageService::checkJog(int axis, const SpeedProfile& speeds) const {
  return impl_->check(axis, CheckSpeeds(speeds, true));
}

Result StageService::checkCounter(int axis, std::int32_t value) const {
  return impl_->check(axis, CheckCounterValue(value));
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
  Work work = motionWork(WorkKind::kJog, axis, speeds);
  work.direction = direction;
  return impl_->accept(work, CheckSpeeds(speeds, true));
}

Result StageService::stop() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    if (d.phase != Phase::kRunning) {
      return {Refusal::kNotRunning, "the stage service is not running"};
    }
    d.stopRequested = true;
  }
  d.wake.notify_all();
  return {};
}

Result StageService::setCounter(int axis, std::int32_t value) {
  Work work;
  work.kind = WorkKind::kCounter;
  work.axis = axis;
  work.value = value;
  return impl_->accept(work, CheckCounterValue(value));
}

Result StageService::reconnect() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mutex);
    if (d.phase != Phase::kRunning) {
      return {Refusal::kNotRunning, "the stage service is not running"};
    }
    for (int axis = 1; axis <= kAxisCount; ++axis) {
      if (d.at(axis).moving()) {
        return {Refusal::kAxisMoving, "axis " + PlainDecimal(axis) + " is moving"};
      }
    }
    d.queue.push_back(Work{});
  }
  d.wake.notify_all();
  return {};
}

Result StageService::setSpeedProfile(int axis, const SpeedProfile& speeds) {
  Result found = FirstRefusal({CheckAxis(axis), CheckSpeeds(speeds, false)});
  if (!found) return found;
  std::lock_guard lock(impl_->mutex);
  impl_->at(axis).profile = speeds;
  return {};
}

SpeedProfile StageService::speedProfile(int axis) const {
  if (!CheckAxis(axis)) return {};
  std::lock_guard lock(impl_->mutex);
  return impl_->at(axis).profile;
}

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
  std::lock_guard lock(impl_->mutex);
  return impl_->at(axis).snapshot;
}

int StageService::subscribe(SnapshotListener listener) {
  return impl_->notifier.subscribe(std::move(listener));
}

void StageService::unsubscribe(int id) { impl_->notifier.unsubscribe(id); }

int StageService::boardIndex() const { return impl_->board; }
int StageService::address() const { return impl_->address; }
const ServiceTiming& StageService::timing() const { return impl_->timing; }

}  // namespace service
