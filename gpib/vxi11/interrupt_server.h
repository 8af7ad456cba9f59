#pragma once

#include <cstdint>
#include <string>

#include "gpib/stream/tcp_socket.h"
#include "gpib/vxi11/xdr.h"

namespace gpib::vxi11 {

// The client's end of a gateway's interrupt channel: a small RPC server on a
// port of its own, to which the gateway connects and sends device_intr_srq
// (which gets no reply). It never blocks: take() looks at what has arrived.
class InterruptServer {
 public:
  // Listens on `host` (the address this side of the gateway connection) at a
  // free port, for the gateway at `gateway` (its IPv4 address, as the core
  // channel's peer); false when that fails. Only the gateway's first
  // connection counts: one from another address, or one more while it
  // stands, is closed at once, so that no one else can end a wait.
  bool open(const std::string& host, std::uint32_t gateway);
  void close();
  std::uint16_t port() const;
  // For a readiness poll: the listening socket and the gateway's connection
  // (-1 when there is none yet).
  int listenerFd() const { return listener_.fd(); }
  int connectionFd() const { return connection_.fd(); }
  // Waits until the gateway's connection has arrived, at most until
  // `deadline`; false when it has not (a firewall or NAT in between).
  bool awaitConnection(Clock::time_point deadline);
  // Takes the connections and calls that have arrived; true when one was the
  // gateway's device_intr_srq.
  bool take();
  // Whether the gateway's connection was made and has closed since open().
  bool lost() const { return lost_; }

 private:
  static constexpr std::size_t kMaxCall = 4096;
  // Takes the connections waiting: the gateway's, when it has none yet.
  void acceptWaiting();

  std::uint32_t gateway_ = 0;
  TcpSocket listener_;
  TcpSocket connection_;
  RecordReader records_{kMaxCall};
  bool lost_ = false;
};

}  // namespace gpib::vxi11
