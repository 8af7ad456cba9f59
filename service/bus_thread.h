#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "gpib/driver.h"
#include "timing/clock.h"

namespace service {

class StageService;

namespace detail {

class BusWorker;
class ServiceHost;

// What the bus thread does with each service on it (its BusWorker).
class BusMember {
 public:
  virtual ~BusMember() = default;
  // Opens the device, reads every axis, tells start() it is open.
  virtual void open() = 0;
  // The orderly end: the stop command when anything moves, then offline.
  virtual void finish() = 0;
  // One piece of due work; false when nothing was due.
  virtual bool pass() = 0;
  // When the next piece of work falls due.
  virtual timing::Clock::Duration nextDue() = 0;
  // A stop is asked and not yet tried, or a jog's keep-alive has run out.
  virtual bool stopRequested() const = 0;
};

}  // namespace detail

// The one thread that makes every driver call of one bus: it serves the
// stage services of all the controllers on that bus, each service's work in
// turn, one piece at a time, and the stop command of any of them ahead of
// the queued work of all of them. A read that waits for its deadline on one
// controller holds up the others' work, but not a stop: the stop's service
// gives the call in progress up (cancelPending()), and the stop goes out
// before that controller's next exchange.
//
// The thread runs while at least one service is attached (from its start()
// to its shutdown()) and ends with the last. The driver and the clock must
// outlive every service on the bus; a service on it waits on this clock.
class BusThread {
 public:
  BusThread(gpib::Driver& driver, timing::Clock& clock);
  // Every service on the bus has shut down (or never started) before.
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  gpib::Driver& driver() const { return driver_; }
  timing::Clock& clock() const { return clock_; }
  // The services served now, for tests.
  std::size_t attached() const;

 private:
  friend class StageService;
  friend class detail::BusWorker;
  friend class detail::ServiceHost;

  // From StageService::start(): the thread opens the worker's device at its
  // next turn, then serves it.
  void attach(detail::BusMember& worker);
  // From StageService::shutdown(): the thread ends the worker in order
  // (BusWorker::finish) and lets it go; waits for that, and for the thread's
  // end when it was the last.
  void detach(detail::BusMember& worker);
  // A service has new work (a stop among it): the thread looks again.
  void poke();
  // On the bus thread: a service on the bus other than `self` has a stop
  // asked and not yet tried.
  bool otherStopAsked(const detail::BusMember& self) const;
  // On the bus thread, from `self` between two of its exchanges: the stops
  // asked of the other services on the bus go out now. Not again from
  // within.
  void serveOtherStops(const detail::BusMember& self);

  void threadMain();
  // One piece of work of one service, the stops first; false when nothing
  // was due.
  bool step(const std::vector<detail::BusMember*>& workers);
  void waitForEnd(std::unique_lock<std::mutex>& lock);
  void joinEnded(std::unique_lock<std::mutex>& lock);

  gpib::Driver& driver_;
  timing::Clock& clock_;

  // Guards what follows. Never held while a worker runs, nor while a
  // service's own mutex is held (no lock is taken inside it).
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the thread: new work, a service comes or goes
  std::condition_variable left_;  // a service has been ended, or the thread
  std::uint64_t generation_ = 0;  // counts the pokes, so that none is lost
  std::vector<detail::BusMember*> joining_;
  // Changed by the thread only, under the lock; so the thread reads it
  // without.
  std::vector<detail::BusMember*> workers_;
  std::vector<detail::BusMember*> leaving_;
  std::size_t next_ = 0;         // the thread's: whose turn it is
  bool servingStops_ = false;  // the thread's: inside serveOtherStops
  bool running_ = false;
  std::thread thread_;
};

}  // namespace service
