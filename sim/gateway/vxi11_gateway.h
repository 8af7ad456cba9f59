#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace sim {

// Faults the gateway can inject, each into the next call it fits.
enum class GatewayFault {
  kStaleXid,        // the reply is preceded by one carrying an earlier transaction id
  kEndAtCount,      // a read that fills the count exactly reports the count, not END
  kPartialTimeout,  // a read gives half its bytes and the I/O timeout error
  kDrop,            // the connection is closed instead of replying
};

struct GatewayConfig {
  std::uint16_t port = 0;        // the core channel; 0 picks a free one
  std::uint16_t mapperPort = 0;  // its port mapper; 0 picks a free one
  bool offersDocmd = true;       // device_docmd (bus status, send command)
  bool offersInterrupts = true;  // create_intr_chan and device_enable_srq
  std::size_t fragmentBytes = 0;     // replies in fragments of this size (0: whole)
  std::uint32_t maxRecvSize = 1024;  // the largest write the links take
};

// A LAN/GPIB gateway on 127.0.0.1 serving a virtual stage controller at
// address 7 of its interface "gpib0" over VXI-11, with a port mapper of its
// own. One thread serves every connection; the controller runs on the steady
// clock. Everything it keeps is bounded: a few connections, links and (when a
// test asks for it) a record of the calls it served.
class Vxi11Gateway {
 public:
  static constexpr int kAddress = 7;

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

  void inject(GatewayFault fault);
  void setOffersDocmd(bool offers);
  void setFragmentBytes(std::size_t bytes);
  // Closes every connection, as a gateway does when it restarts.
  void dropConnections();

  // Runs `look` with the controller and its bus while the gateway serves no
  // call.
  void inspect(const std::function<void(VirtualController&, SimulatedBus&)>& look);

  // One call served on the core channel.
  struct Served {
    std::uint32_t procedure = 0;
    std::int32_t flags = 0;      // of a write or read
    std::uint32_t size = 0;      // bytes written, or bytes asked for by a read
    std::int32_t reason = 0;     // of a read
    std::int32_t error = 0;
  };
  // Starts keeping a record of the calls served (at most kRecordLimit), or
  // gives back the one kept since and starts anew.
  static constexpr std::size_t kRecordLimit = 4096;
  void startRecord();
  std::vector<Served> takeRecord();
  // Core-channel calls served since the start.
  long calls() const;
  // Interrupt-channel calls (device_intr_srq) sent since the start.
  long interruptsSent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
