#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpib/vxi11/onc_rpc.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace sim::gateway {

// Faults the gateway can inject, each into the next call it fits.
enum class GatewayFault {
  kStaleXid,        // the reply is preceded by one carrying an earlier transaction id
  kEndAtCount,      // a read that fills the count exactly reports the count, not END
  kPartialTimeout,  // a read gives half its bytes and the I/O timeout error
  kPartialWrite,    // a write takes the first half of its bytes (at least one), no error
  kDrop,            // the connection is closed instead of replying
  // The connection is closed instead of serving the next device_read: the
  // device keeps the reply it was to give.
  kDropRead,
};

struct GatewayConfig {
  std::uint16_t port = 0;        // the core channel; 0 picks a free one
  std::uint16_t mapperPort = 0;  // its port mapper; 0 picks a free one
  bool offersDocmd = true;       // device_docmd (bus status, send command, ATN control)
  bool offersClear = true;       // device_clear
  VirtualControllerConfig controller;  // the controller at gpib0,7
  // device_docmd is there but refuses every command with "operation not
  // supported" (8), and a serial poll of an address where no device is
  // answers status 0 with no error, as common gateways without bus commands do.
  bool noBusCommands = false;
  std::string interfaceName = "gpib0";  // the name of its one GPIB interface
  // Another name of the controller's device link ("inst0", as instruments
  // and many gateways call their default device), empty for none.
  std::string deviceAlias;
  // The system's port mapper on 127.0.0.1 to register the core channel with
  // (PMAPPROC_SET at start, UNSET at stop); 0: none.
  std::uint16_t registerAt = 0;
  bool offersInterrupts = true;  // create_intr_chan and device_enable_srq
  // create_intr_chan says yes but its connection never arrives, as through
  // NAT or a firewall that lets nothing in to the client.
  bool interruptsBlocked = false;
  // The abort channel (device_abort on the port create_link names) answers;
  // false: it takes connections and never answers, as on gateways that have
  // none behind the port they name.
  bool abortAnswers = true;
  std::size_t fragmentBytes = 0;     // replies in fragments of this size (0: whole)
  std::uint32_t maxRecvSize = 1024;  // the largest write the links take
  // Where both ports listen: loopback, or an address of a network the test
  // made for itself.
  std::string address = "127.0.0.1";
};

// The interrupt channel as the service sees it: the network side makes the
// connection back to the client and owns its socket.
class InterruptLine {
 public:
  virtual ~InterruptLine() = default;
  // Connects to the client's interrupt server at 127.0.0.1:`port`.
  virtual bool open(std::uint16_t port) = 0;
  virtual bool isOpen() const = 0;
  // Sends one marked record; false (and closed) when that fails.
  virtual bool send(const std::string& record) = 0;
  virtual void close() = 0;
};

// One call served on the core channel.
struct Served {
  std::uint32_t procedure = 0;
  std::int32_t flags = 0;   // of a write or read; the command of a docmd
  std::uint32_t size = 0;   // bytes written, or bytes asked for by a read
  std::int32_t reason = 0;  // of a read
  std::int32_t error = 0;
  std::uint32_t ioTimeout = 0;  // of a write, read or status byte read, in ms
};

// The instrument side of a VXI-11 gateway: its links, the calls of the core
// channel carried out on a simulated bus with a virtual controller at
// gpib0,7, what goes on the interrupt channel, and the faults. Not
// thread-safe: the network side serves one call at a time.
class GatewayService {
 public:
  static constexpr int kAddress = 7;
  // The most calls a record keeps.
  static constexpr std::size_t kRecordLimit = 4096;

  GatewayService(GatewayConfig config, InterruptLine& interrupts);
  ~GatewayService();
  GatewayService(const GatewayService&) = delete;
  GatewayService& operator=(const GatewayService&) = delete;

  // The reply to a call of the core channel that came over client connection
  // `connection` (any number that tells the connections apart); no value
  // when the connection is to be dropped instead. A link made with
  // lockDevice holds its device's lock: another link's create_link with
  // lockDevice, and its writes, reads and serial polls of that device, get
  // error 11 (locked by another link) until the holder is destroyed or its
  // connection ends.
  std::optional<gpib::vxi11::RpcReply> serveCore(const gpib::vxi11::RpcCall& call,
                                                 std::uint64_t connection = 0);
  // Closes the links made over `connection`, which has ended.
  void dropLinksOf(std::uint64_t connection);
  // Takes an injected fault, if one is pending.
  bool takeFault(GatewayFault fault);
  void inject(GatewayFault fault);
  // Calls device_intr_srq on the interrupt channel when SRQ has come up.
  void sendInterrupts();
  // Whether a link waits for SRQ on an interrupt channel.
  bool interruptsWanted() const;
  // Closes every link and the interrupt channel, as when the client is gone.
  void dropLinks();

  // The abort channel's port, which create_link names.
  void setAbortPort(std::uint16_t port);
  // device_abort of `lid`, from the abort channel's own thread (the one call
  // that may come while another is served): a read or serial poll of that
  // link waiting for the device ends and answers error 23. The error code
  // device_abort answers.
  std::int32_t abort(std::int32_t lid);
  // Whether a read or serial poll is waiting for the device; any thread.
  bool waitingForDevice() const;
  // Ends such a wait, whichever link it serves (the gateway is stopping).
  void abortWaiting();

  VirtualController& controller();
  SimulatedBus& bus();
  // Starts keeping a record of the calls served (at most kRecordLimit), or
  // gives back the one kept since and starts anew.
  void startRecord();
  std::vector<Served> takeRecord();
  long calls() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::gateway
