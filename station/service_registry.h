#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>

#include "service/stage_service.h"
#include "station/bus_reading.h"
#include "station/controller_setup.h"

namespace station {

// The stage services of the process, shared by every server in it: one per
// controller, which is a bus (its text), a board and an address. The clients
// of one controller's axes (a server's devices or channels) share its
// service; the controllers of one bus share its driver and its bus thread
// (service::BusThread), which makes every call of that driver. A service
// shuts down (the stop command when an axis moves, then offline) when its
// last client lets it go; a bus closes with its last service.
class ServiceRegistry {
 public:
  // `notice` gets the lines a bus has to tell (a driver that cannot be
  // loaded, a gateway that does not answer), for the server's log.
  explicit ServiceRegistry(std::function<void(const std::string&)> notice);
  ~ServiceRegistry();
  ServiceRegistry(const ServiceRegistry&) = delete;
  ServiceRegistry& operator=(const ServiceRegistry&) = delete;

  // Every bus opened from now on writes its driver calls to `out`, a
  // gpib::TraceLog that outlives the registry's buses; each line goes on
  // whole, the buses taking turns on one lock for the writing only.
  void traceTo(std::ostream& out);

  // What the servers' command line decides about the controllers' buses;
  // set before the first controller is named.
  void useBusRules(BusRules rules) { busRules_ = std::move(rules); }
  const BusRules& busRules() const { return busRules_; }

  // The running service for `controller`: the one its other axes use, or a
  // new one, started (its device opened on its own thread, not waited for),
  // with that description's jog keep-alive for jogs that bring none of their
  // own and its choice for motion found at start.
  std::shared_ptr<service::StageService> acquire(const ControllerSetup& controller);

  // The last line bus `bus` (the bus text) has told that names
  // another program holding its adapter, gateway device or board address;
  // empty when there is none.
  std::string holderNotice(const std::string& bus) const;
  // Once the bus's controller has been reached: the holder told is gone.
  void forgetHolderNotice(const std::string& bus);

  // The buses and services open now, for tests.
  std::size_t openBuses() const;
  std::size_t openServices() const;

 private:
  struct Bus;
  struct Service;
  using Key = std::tuple<std::string, int, int>;
  std::shared_ptr<Bus> busNamed(const std::string& name) const;

  std::function<void(const std::string&)> notice_;
  BusRules busRules_;
  std::ostream* trace_ = nullptr;
  std::shared_ptr<std::mutex> traceLock_;
  mutable std::mutex lock_;
  std::map<std::string, std::weak_ptr<Bus>> buses_;
  std::map<Key, std::weak_ptr<service::StageService>> services_;
};

}  // namespace station
