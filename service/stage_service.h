#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gpib/driver.h"
#include "service/service_types.h"
#include "timing/clock.h"

namespace service {

class BusThread;

// One stage controller at (board, address) of a bus, served to several
// clients at once.
//
// Threading: every driver call goes out on one thread, the bus thread
// (BusThread), which serves every service on the bus: a service made on a
// BusThread shares it with the other controllers of that bus; one made on a
// driver has a bus thread of its own. start() puts the service on it; every
// operation below may be called from any thread, returns at once, and leaves
// its bus work to the bus thread. Snapshots are published to listeners on a
// notifier thread of their own, so a slow listener never holds up the bus.
//
// Driven mode (tests, single-threaded callers), for a service with a bus
// thread of its own: without start(), runFor() runs the service's work on
// the calling thread, which is then its bus thread, and passes idle time
// by the clock's sleepFor, which on a manual clock advances it. Listeners
// are then called on that thread, right after each refresh.
//
// The stop command "E" halts every moving axis of the controller: stop(), a
// jog's release by its keep-alive and shutdown all send it, as the panel's
// STOP does.
class StageService {
 public:
  StageService(gpib::Driver& driver, int boardIndex, int address, timing::Clock& clock,
               ServiceTiming timing = {});
  // The service owns the driver.
  StageService(std::unique_ptr<gpib::Driver> driver, int boardIndex, int address,
               std::unique_ptr<timing::Clock> clock, ServiceTiming timing = {});
  // On the bus that `bus` serves, with its driver and its clock; `bus` must
  // outlive the service.
  StageService(BusThread& bus, int boardIndex, int address, ServiceTiming timing = {});
  // Shuts down (see shutdown) if still running.
  ~StageService();

  StageService(const StageService&) = delete;
  StageService& operator=(const StageService&) = delete;

  // Puts the service on its bus thread, which opens the device and reads
  // every axis. False when already started or shut down. Waits for the
  // opening unless told not to; until then every axis reads as never
  // refreshed, and operations are refused (kNotConnected).
  enum class OpenWait { kWait, kNoWait };
  bool start(OpenWait wait = OpenWait::kWait);
  // Orderly end: the stop command when any axis moves, then the device and
  // the board go offline; the notifier ends, and so does a bus thread of the
  // service's own. Waits for that; idempotent. Operations are refused
  // afterwards (kNotRunning). Not to be called from a listener (it waits for
  // the notifier thread).
  void shutdown();

  // Driven mode: opens the device on first use and runs the service's work on
  // the calling thread until `duration` of clock time has passed. Does
  // nothing for a service on a shared bus thread.
  void runFor(timing::Clock::Duration duration);

  // The refusal an operation would get now, without doing it; same rules as
  // the operations themselves. `pulses` are signed; `speeds` are checked with
  // the rate range of that kind of move.
  Result checkStep(int axis, const SpeedProfile& speeds, std::int32_t pulses) const;
  Result checkOrigin(int axis, const SpeedProfile& speeds, int originType) const;
  Result checkJog(int axis, const SpeedProfile& speeds, Direction direction) const;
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
  // The soft limits of `axis` (none until set), checked for every step and
  // jog accepted from now on (see SoftLimits); a lower limit above the upper
  // one is refused. Setting sends nothing.
  Result setSoftLimits(int axis, const SoftLimits& limits);
  SoftLimits softLimits(int axis) const;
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

}  // namespace service
