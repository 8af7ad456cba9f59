#pragma once

#include <cstdint>
#include <string>

#include "gpib/stream/tcp_socket.h"
#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/onc_rpc.h"
#include "gpib/vxi11/xdr.h"

namespace gpib::vxi11 {

// One TCP connection to an RPC server, one call at a time.
class RpcClient {
 public:
  enum class Outcome {
    kOk,        // accepted and carried out: `results` holds what came back
    kRejected,  // answered, but not carried out: see `stat` (kProcUnavail...)
    kTimeout,   // no reply by the deadline; a late one will be dropped as stale
    kLost,      // the connection is gone (or the stream is garbled beyond use)
    kWoken,     // the wait was given up (the WakeLine raised); the reply is still due
  };
  struct Result {
    Outcome outcome = Outcome::kLost;
    AcceptStat stat = AcceptStat::kSuccess;  // for kRejected; kSystemErr when denied
    std::string results;
  };

  // The largest reply taken, the most data a reply may carry and room for
  // the rest; a record claiming more ends the connection.
  static constexpr std::size_t kMaxReply = kMaxData + 4096;

  bool connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
               std::string& error);
  bool connected() const { return socket_.open(); }
  void close();
  const TcpSocket& socket() const { return socket_; }

  // Sends the call and waits for the reply that carries its transaction id.
  // Replies with another id (answers to calls given up on) are dropped.
  // The wait for the reply ends early while `wake` (when given) is raised.
  Result call(std::uint32_t program, std::uint32_t version, std::uint32_t procedure,
              const std::string& arguments, Clock::time_point deadline,
              const WakeLine* wake = nullptr);

 private:
  TcpSocket socket_;
  RecordReader records_{kMaxReply};
  std::uint32_t nextXid_ = 1;
};

}  // namespace gpib::vxi11
