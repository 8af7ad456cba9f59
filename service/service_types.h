#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "controller/axes.h"
#include "controller/axis_status.h"

namespace service {

namespace detail {
struct WriteTicket;
}

// The values the stage service takes and gives: speeds, directions, the
// answer of an operation, the state of an axis, the service's timing.

// The axes of one controller: 1 to controller::kAxisCount.
using controller::kAxisCount;

// The three speeds of a move, as numbers: the initial speed, the
// acceleration rate and the driving speed. They go onto the command line as
// plain decimals, as the panel's entries carry them.
struct SpeedProfile {
  std::int32_t lSpeed = controller::kDefaultInitialSpeed;
  std::int32_t rate = controller::kDefaultRate;
  std::int32_t speed = controller::kDefaultDrivingSpeed;
};

// Direction of a jog or a step move: plus is the drive suffix "UG", minus "DG".
enum class Direction { kPlus, kMinus };

// What the service is doing with an axis.
enum class Motion {
  kNone,    // nothing of the service's; the axis may still run down after a stop
  kJog,     // a continuous drive, renewed by its caller
  kStep,    // a step move, waiting for the controller's end-of-move request
  kOrigin,  // an origin return, waiting likewise
};

// Why an operation was refused. Nothing goes to the bus for a refused one.
enum class Refusal {
  kNone,               // accepted
  kAxisOutOfRange,     // axis outside 1 to 4
  kAmountOutOfRange,   // a step beyond +-9999999 pulses
  kInitialSpeed,       // initial speed outside 0 to 9999
  kRate,               // acceleration rate outside 1 (0 for step and origin) to 9999
  kDrivingSpeed,       // driving speed outside 1 to 240000
  kOriginType,         // origin type outside 0 to 3
  kAxisMoving,         // the axis moves, or a move or counter setting of it was just accepted
  kNotConnected,       // the device is not open on the bus
  kAxisNotSelectable,  // the axis reads "Axis selection is impossible."
  kStageNotConnected,  // the axis reads "The stage has not been connected."
  kCounterOutOfRange,  // a counter value beyond +-9999999
  kNotRunning,         // the service has not started or has shut down
  kNoAnswer,           // the device is open, but the controller does not answer now
  kStopNotDelivered,   // the stop could not be written yet; it stays pending
  kBusFailure,         // the accepted work's bus write failed, or never went out
  kBeyondLimit,        // the move's target is beyond a soft limit of the axis
  // Settings in user units (AxisModel):
  kNotFinite,       // a setting that is no finite number
  kBadSign,         // a sign that is not 1 or -1
  kBadStepPerUnit,  // steps per unit outside the range of StepPerUnitFault
};

// The soft limits of an axis, in pulses of its position counter; a side
// without one has no limit. A step whose target lies beyond a limit is
// refused; a jog toward a limit runs as a step that ends at the limit, so
// that the controller itself stops there; a jog from a limit (or beyond it)
// further out is refused. Origin returns run to their sensor regardless.
struct SoftLimits {
  std::optional<std::int32_t> lower;
  std::optional<std::int32_t> upper;
};

// What a kBeyondLimit refusal found, in pulses, for callers that say it in
// units of their own (LimitText in operation_checks.h).
struct LimitBreach {
  bool jog = false;         // a jog from `value`, the axis's position, toward the limit
  std::int64_t value = 0;   // the step's target, or the jog's starting position
  std::int32_t limit = 0;
  bool upper = false;       // the upper limit (else the lower one)
};

// The answer of every operation, given at once: accepted, or refused with
// its reason and a sentence that says what was wrong ("driving speed 0 is
// outside 1 to 240000").
//
// An accepted operation whose work goes to the bus carries a ticket for that
// work's write: outcome() waits for it. Accepted means queued; outcome()
// says whether the controller was told.
struct Result {
  Refusal refusal = Refusal::kNone;
  std::string reason;
  std::shared_ptr<detail::WriteTicket> ticket = {};
  std::optional<LimitBreach> breach = {};  // set with kBeyondLimit
  bool accepted() const { return refusal == Refusal::kNone; }
  explicit operator bool() const { return accepted(); }
  // Waits up to `limit` (real time) for the bus write of the accepted work:
  // accepted when it went out; kBusFailure with the reason when it failed;
  // the stop's kStopNotDelivered when the stop could not be written (it stays
  // pending). Work not yet taken up by the bus thread when `limit` passes is
  // dropped (kBusFailure); work whose write is under way then is not waited
  // for further: kBusFailure says its write did not end within `limit`, and
  // it may still go out (verdict() tells later). A refusal, or a result
  // without a ticket, is returned as it is.
  Result outcome(std::chrono::milliseconds limit) const;
  // The same verdict without waiting and without dropping anything: none
  // while the write is still to come; accepted when it went out (or when
  // there was nothing to write); the refusal when it failed or was dropped.
  std::optional<Result> verdict() const;
};

// The state of one axis as last read from the controller.
struct AxisSnapshot {
  int axis = 0;  // 1 to 4
  // The panel's status text, word for word (a status reply decoded, a bus
  // error text, or the connection failure text when the device did not open).
  std::string status;
  // The same reading as data, for every decision; none when no status was
  // read: before the first reading, and while the device is not open (then
  // `status` says why).
  std::optional<controller::AxisStatus> axisStatus;
  // The position counter in pulses; the last one read when a reading failed.
  std::int32_t position = 0;
  // A move of the service runs on the axis, or its status reads "In operation".
  bool moving = false;
  Motion motion = Motion::kNone;
  // From the status read: "Origin detection", "CW limit detection",
  // "CCW limit detection.". The controller reports one of them at a time.
  bool homeLimit = false;
  bool cwLimit = false;
  bool ccwLimit = false;
  bool connected = false;       // the device is open on the bus
  bool stageConnected = false;  // status is not "The stage has not been connected."
  bool selectable = false;      // status is not "Axis selection is impossible."
  bool busError = false;        // the last exchange for this axis failed, or connecting did
  bool refreshed = false;       // status and position have been read at least once
  // The axis read "In operation" when the service first opened the device,
  // in no move of the service's: another program's, or one left by a program
  // that died. Until the service moves the axis itself.
  bool foundMovingAtStart = false;
  // Replies thrown away on this controller's link since the service started
  // (for any axis): a reply that did not fit its query, as one left unread
  // by an earlier query would; the device is cleared after each.
  std::uint64_t replyFaults = 0;
  // Counts every snapshot published for this axis, from 1; 0 before the first.
  std::uint64_t sequence = 0;
};

// A jog not renewed within this time is stopped, unless its caller says
// otherwise.
inline constexpr std::chrono::milliseconds kDefaultJogKeepAlive{500};

// Timing of the service. The defaults suit a real bus.
struct ServiceTiming {
  // Status and position of an axis that moves are read this often...
  std::chrono::milliseconds movingRefresh{50};
  // ...and of every axis at rest this often (a hand at the controller's
  // front panel may move it).
  std::chrono::milliseconds restRefresh{1000};
  // A jog not renewed within this time is stopped.
  std::chrono::milliseconds jogKeepAlive = kDefaultJogKeepAlive;
  // While a step or origin move is waited for, the controller's service
  // request is tested this often (the panel's wait pumps about every 1 ms).
  std::chrono::milliseconds srqTestInterval{1};
  // A waited-for axis that has read anything but "In operation" this long
  // without an end-of-move request ends its wait all the same.
  std::chrono::milliseconds lostRequestGrace{1000};
  // An axis found moving at the first opening of the device, in no move of
  // the service's, is stopped with the stop command: a jog whose program died
  // has no one left to renew or stop it. Off where another program may drive
  // the controller by right.
  bool stopMotionFoundAtStart = true;
  // stop() waits this long for the bus thread's verdict on its write (a
  // write on a live link takes a few milliseconds)...
  std::chrono::milliseconds stopVerdictWait{300};
  // ...and after this part of it makes a driver call in progress give up,
  // again at every such interval while no verdict came.
  std::chrono::milliseconds stopCancelAfter{20};
  // While a stop is pending, its write is tried again this often (each try
  // may take the driver's own time limit on a dead link).
  std::chrono::milliseconds stopRetry{50};
  // How long a server's command waits for the outcome of its work's write
  // (Result::outcome) before it reports the command as not sent: well
  // within a remote client's own call timeout.
  std::chrono::milliseconds outcomeWait{1000};
};

// Called with each snapshot published. See StageService::subscribe.
using SnapshotListener = std::function<void(const AxisSnapshot&)>;

}  // namespace service
