#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "controller/axis_status.h"
#include "service/service_types.h"
#include "timing/clock.h"

namespace service::detail {

using Duration = timing::Clock::Duration;

// The outcome of one accepted operation's bus write, shared by its caller's
// Result and the bus thread.
struct WriteTicket {
  enum class State {
    kQueued,   // waiting in the queue
    kTaken,    // the bus thread has it (a stop's ticket starts here)
    kWritten,  // its command lines went out
    kFailed,   // a write failed, or the work was dropped
  };

  explicit WriteTicket(bool forStop) : stop(forStop), state(forStop ? State::kTaken : State::kQueued) {}

  // The bus thread takes the work up; false when its caller has given
  // up on it, and then it is not done.
  bool take() {
    std::lock_guard lock(mutex);
    if (state != State::kQueued) return false;
    state = State::kTaken;
    return true;
  }
  void settle(bool written, Refusal refusal, std::string why) {
    {
      std::lock_guard lock(mutex);
      if (state == State::kWritten || state == State::kFailed) return;
      state = written ? State::kWritten : State::kFailed;
      failure = refusal;
      reason = std::move(why);
    }
    settled.notify_all();
  }
  // True when the verdict came within `limit`.
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return settled.wait_for(lock, limit, [this] { return doneLocked(); });
  }
  bool doneLocked() const { return state == State::kWritten || state == State::kFailed; }

  const bool stop;
  std::mutex mutex;
  std::condition_variable settled;
  State state;
  Refusal failure = Refusal::kNone;
  std::string reason;
};

using Ticket = std::shared_ptr<WriteTicket>;

// Bus work queued by an operation for the bus thread.
enum class WorkKind { kStep, kOrigin, kJog, kCounter, kReconnect };

struct Work {
  WorkKind kind = WorkKind::kReconnect;
  int axis = 0;
  SpeedProfile speeds;
  std::int32_t value = 0;  // pulses, or the counter value
  Direction direction = Direction::kPlus;
  int originType = 0;
  std::chrono::milliseconds keepAlive{0};  // a jog's
  // A jog toward a soft limit: the pulses to it, sent as a step drive.
  std::optional<std::int32_t> jogAmount;
  Ticket ticket;                           // the caller's, when it has one
  std::uint64_t number = 0;                // in the order the work was accepted
};

inline bool isMotion(WorkKind kind) {
  return kind == WorkKind::kStep || kind == WorkKind::kOrigin || kind == WorkKind::kJog;
}

inline Motion motionOf(WorkKind kind) {
  switch (kind) {
    case WorkKind::kStep:
      return Motion::kStep;
    case WorkKind::kOrigin:
      return Motion::kOrigin;
    case WorkKind::kJog:
      return Motion::kJog;
    default:
      return Motion::kNone;
  }
}

// One axis as the service keeps it.
struct AxisState {
  AxisSnapshot snapshot;
  SpeedProfile profile;
  SoftLimits limits;
  Motion motion = Motion::kNone;  // accepted: queued, or its command went out
  // The jog runs toward a soft limit as a step: it ends there by itself, and
  // its end is waited for as a step's.
  bool boundedJog = false;
  bool started = false;           // its command went out
  Direction jogDirection = Direction::kPlus;
  bool jogRenewed = false;
  std::chrono::milliseconds jogKeepAlive{0};
  Duration jogDeadline{0};
  Duration nextRefresh{0};
  // A waited-for axis that reads anything but "In operation": since when.
  std::optional<Duration> standingSince;
  // The stop command went out while the axis moved, and its status has not
  // been read since: it may still run down, whatever the last reading said.
  bool stopUnread = false;
  // Counter settings queued or written and not yet read back: the position
  // read last is not the one a step or a jog would start from.
  int countersUnread = 0;

  // A move whose end the controller's end-of-move request tells.
  bool waited() const {
    return motion == Motion::kStep || motion == Motion::kOrigin ||
           (motion == Motion::kJog && boundedJog);
  }

  bool moving() const {
    return motion != Motion::kNone || stopUnread ||
           snapshot.axisStatus == controller::AxisStatus::kInOperation;
  }
};

enum class Phase { kNew, kRunning, kShutDown };

// What the callers' threads and the bus thread share: every member is under
// `mutex` but the stop flag, which the bus thread tests between its bus
// exchanges.
//
// A stop is pending from the moment it is asked until its write went out:
// while it is, the bus thread does nothing for this service but try it, at once when it is
// new and then every `stopRetry` (or, with the device not open, by opening
// it again every `restRefresh`).
struct SharedState {
  SharedState() {
    for (int i = 0; i < kAxisCount; ++i) axes[static_cast<std::size_t>(i)].snapshot.axis = i + 1;
  }

  mutable std::mutex mutex;
  std::condition_variable opened;  // `ready` came true
  Phase phase = Phase::kNew;
  bool threaded = false;
  bool ready = false;  // the device has been opened and the axes read
  std::deque<Work> queue;
  std::array<AxisState, kAxisCount> axes;
  std::atomic<bool> stopRequested{false};  // a stop asked and not tried yet
  bool stopPending = false;
  Duration stopRetryAt{0};
  std::vector<Ticket> stopTickets;  // the callers waiting for the stop's verdict
  // Work numbered so far, and the count of them when the latest stop was
  // asked: the stop drops the motions queued before it, not those after.
  std::uint64_t accepted = 0;
  std::uint64_t stopAskedAt = 0;
  // The last exchange with the controller went well (and the device opened);
  // otherwise what went wrong.
  bool answering = true;
  std::string lastError;

  AxisState& at(int axis) { return axes[static_cast<std::size_t>(axis - 1)]; }
  const AxisState& at(int axis) const { return axes[static_cast<std::size_t>(axis - 1)]; }
};

}  // namespace service::detail
