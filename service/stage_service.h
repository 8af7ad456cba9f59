#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gpib/driver.h"
#include "sim/clock.h"

namespace service {

// The axes of one controller are numbered 1 to 4 (X, Y, Z, W), as the panel's
// axis list numbers them.
inline constexpr int kAxisCount = 4;

// The three speeds of a move, as numbers: the initial speed, the
// acceleration rate and the driving speed. They go onto the command line as
// plain decimals, as the panel's entries carry them.
struct SpeedProfile {
  std::int32_t lSpeed = 100;
  std::int32_t rate = 200;
  std::int32_t speed = 1000;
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
  kAxisMoving,         // the axis moves (or a move of it was just accepted)
  kNotConnected,       // the device is not open on the bus
  kAxisNotSelectable,  // the axis reads "Axis selection is impossible."
  kStageNotConnected,  // the axis reads "The stage has not been connected."
  kCounterOutOfRange,  // a counter value beyond +-9999999
  kNotRunning,         // the service has not started or has shut down
};

// The answer of every operation, given at once: accepted, or refused with
// its reason and a sentence that says what was wrong ("driving speed 0 is
// outside 1 to 240000").
struct Result {
  Refusal refusal = Refusal::kNone;
  std::string reason;
  bool accepted() const { return refusal == Refusal::kNone; }
  explicit operator bool() const { return accepted(); }
};

// The state of one axis as last read from the controller.
struct AxisSnapshot {
  int axis = 0;  // 1 to 4
  // The panel's status text, word for word (a status reply decoded, a bus
  // error text, or the connection failure text when the device did not open).
  std::string status;
  // The position counter in pulses; the last one read when a reading failed.
  std::int32_t position = 0;
  // A move of the service runs on the axis, or its status reads "In operation".
  bool moving = false;
  Motion motion = Motion::kNone;
  // From the status text: "Origin detection", "CW limit detection",
  // "CCW limit detection.". The controller reports one of them at a time.
  bool homeLimit = false;
  bool cwLimit = false;
  bool ccwLimit = false;
  bool connected = false;       // the device is open on the bus
  bool stageConnected = false;  // status is not "The stage has not been connected."
  bool selectable = false;      // status is not "Axis selection is impossible."
  bool busError = false;        // the last exchange for this axis failed, or connecting did
  bool refreshed = false;       // status and position have been read at least once
  // Counts every snapshot published for this axis, from 1; 0 before the first.
  std::uint64_t sequence = 0;
};

// Timing of the service. The defaults suit a real bus.
struct ServiceTiming {
  // Status and position of an axis that moves are read this often...
  std::chrono::milliseconds movingRefresh{50};
  // ...and of every axis at rest this often (a hand at the controller's
  // front panel may move it).
  std::chrono::milliseconds restRefresh{1000};
  // A jog not renewed within this time is stopped.
  std::chrono::milliseconds jogKeepAlive{500};
  // While a step or origin move is waited for, the controller's service
  // request is tested this often (the panel's wait pumps about every 1 ms).
  std::chrono::milliseconds srqTestInterval{1};
  // A waited-for axis that has read anything but "In operation" this long
  // without an end-of-move request ends its wait all the same.
  std::chrono::milliseconds lostRequestGrace{1000};
};

// Called with each snapshot published. See StageService::subscribe.
using SnapshotListener = std::function<void(const AxisSnapshot&)>;

// One stage controller at (board, address) of a bus, served to several
// clients at once.
//
// Threading: every driver call goes out on one thread, the service thread.
// start() makes that thread; every operation below may be called from any
// thread, returns at once, and leaves its bus work to the service thread.
// Snapshots are published to listeners on a notifier thread of their own, so
// a slow listener never holds up the bus.
//
// Driven mode (tests, single-threaded callers): without start(), runFor()
// runs the service's work on the calling thread, which is then the service
// thread, and passes idle time by the clock's sleepFor, which on a manual
// clock advances it. Listeners are then called on that thread, right after
// each refresh.
//
// The stop command "E" halts every moving axis of the controller: stop(), a
// jog's release by its keep-alive and shutdown all send it, as the panel's
// STOP does.
class StageService {
 public:
  StageService(gpib::Driver& driver, int boardIndex, int address, sim::Clock& clock,
               ServiceTiming timing = {});
  // The service owns the driver.
  StageService(std::unique_ptr<gpib::Driver> driver, int boardIndex, int address,
               std::unique_ptr<sim::Clock> clock, ServiceTiming timing = {});
  // Shuts down (see shutdown) if still running.
  ~StageService();

  StageService(const StageService&) = delete;
  StageService& operator=(const StageService&) = delete;

  // Starts the service thread, which opens the device and reads every axis.
  // False when already started or shut down.
  bool start();
  // Orderly end: the stop command when any axis moves, then the device and
  // the board go offline; the service thread and the notifier end. Waits for
  // that; idempotent. Operations are refused afterwards (kNotRunning). Not
  // to be called from a listener (it waits for the notifier thread).
  void shutdown();

  // Driven mode: opens the device on first use and runs the service's work on
  // the calling thread until `duration` of clock time has passed.
  void runFor(sim::Clock::Duration duration);

  // The refusal an operation would get now, without doing it; same rules as
  // the operations themselves. `pulses` are signed; `speeds` are checked with
  // the rate range of that kind of move.
  Result checkStep(int axis, const SpeedProfile& speeds, std::int32_t pulses) const;
  Result checkOrigin(int axis, const SpeedProfile& speeds, int originType) const;
  Result checkJog(int axis, const SpeedProfile& speeds) const;
  Result checkCounter(int axis, std::int32_t value) const;

  // A step move of `pulses` (signed: the amount goes out without its sign,
  // with "UG" for a plus or zero amount, "DG" for a minus one), waited for by
  // the controller's end-of-move request.
  Result startStep(int axis, const SpeedProfile& speeds, std::int32_t pulses);
  // An origin return of `originType` 0 to 3 ("ORG 1" to "ORG 4"): the origin
  // type, speed and origin return commands, then the wait as for a step.
  Result startOrigin(int axis, const SpeedProfile& speeds, int originType);
  // Starts a continuous drive, or renews the same jog (same axis and
  // direction) while it runs. A jog not renewed within the keep-alive is
  // stopped by the stop command. A jog in the other direction while one runs
  // is refused (kAxisMoving).
  Result jog(int axis, const SpeedProfile& speeds, Direction direction);
  // The same with a keep-alive of its own instead of the service's: each
  // start or renewal sets the time the next renewal must come within.
  Result jog(int axis, const SpeedProfile& speeds, Direction direction,
             std::chrono::milliseconds keepAlive);
  // The stop command, ahead of any queued bus work: it halts every axis and
  // ends every wait; the axes are then read until they stand still. Accepted
  // in every state but kNotRunning.
  Result stop();
  // Sets the position counter of `axis` (the position set command).
  Result setCounter(int axis, std::int32_t value);
  // Closes and opens the device again, then reads every axis.
  Result reconnect();

  // The speeds kept for `axis` (the defaults until set), for the overloads
  // below that take none. Setting sends nothing: the speeds go out with each
  // move, as the panel sends them. Checked with the step move's ranges (a
  // rate of 0 is refused later by jog).
  Result setSpeedProfile(int axis, const SpeedProfile& speeds);
  SpeedProfile speedProfile(int axis) const;
  Result startStep(int axis, std::int32_t pulses);
  Result startOrigin(int axis, int originType);
  Result jog(int axis, Direction direction);

  // The last snapshot of `axis` 1 to 4 (an empty one with axis 0 for an axis
  // outside 1 to 4), with `motion` and `moving` as they stand now: a move is
  // moving from the moment it is accepted, before its command goes out and
  // before a snapshot says so. Thread-safe.
  AxisSnapshot latest(int axis) const;

  // Listeners get every snapshot published from now on, of every axis.
  // Thread-safe; returns an id for unsubscribe. Once unsubscribe returns, the
  // listener is not running and is not called again (unsubscribe from inside
  // the listener itself is allowed and returns at once).
  int subscribe(SnapshotListener listener);
  void unsubscribe(int id);

  int boardIndex() const;
  int address() const;
  const ServiceTiming& timing() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The text of a refusal reason, for messages: "axis out of range", ...
const char* RefusalName(Refusal refusal);

}  // namespace service
