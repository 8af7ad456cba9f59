#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/gateway/gateway_service.h"

namespace sim::gateway {

// A LAN/GPIB gateway on 127.0.0.1 (or the address its configuration names):
// the network side of GatewayService, with a port mapper of its own. One
// thread serves every connection; the controller runs on the steady clock.
// Everything it keeps is bounded: a few connections, links and (when a test
// asks for it) a record of the calls it served. The abort channel has a
// thread of its own, so that device_abort is served while a core call waits
// for the device.
class Vxi11Gateway {
 public:
  static constexpr int kAddress = GatewayService::kAddress;

  explicit Vxi11Gateway(GatewayConfig config = {});
  ~Vxi11Gateway();
  Vxi11Gateway(const Vxi11Gateway&) = delete;
  Vxi11Gateway& operator=(const Vxi11Gateway&) = delete;

  // Listens on both ports and starts serving; false with `error` set when a
  // port cannot be had.
  bool start(std::string& error);
  void stop();
  std::uint16_t port() const;
  std::uint16_t mapperPort() const;
  // The abort channel's port, as create_link names it.
  std::uint16_t abortPort() const;
  // Whether a read or serial poll waits for the device now (any thread, even
  // while that call is being served).
  bool waitingForDevice() const;

  void inject(GatewayFault fault);
  // Closes every connection, as a gateway does when it restarts.
  void dropConnections();
  // Frozen, the gateway serves nothing and accepts nothing, as one cut off
  // or stopped; its sockets stay open and the system still queues what
  // arrives. Thawed, it goes on with what was queued.
  void freeze(bool frozen);
  // Closes the interrupt channel alone, as a gateway that lost it.
  void closeInterruptChannel();

  // Runs `look` with the controller and its bus while the gateway serves no
  // call.
  void inspect(const std::function<void(VirtualController&, SimulatedBus&)>& look);

  // The service's record and call count (see GatewayService), taken while the
  // gateway serves no call.
  void startRecord();
  std::vector<Served> takeRecord();
  long calls() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::gateway
