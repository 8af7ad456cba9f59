#include "gpib/vxi11/rpc_client.h"

#include <random>

namespace gpib::vxi11 {

bool RpcClient::connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                        std::string& error) {
  close();
  socket_ = TcpSocket::Connect(host, port, deadline, error);
  // Transaction ids start somewhere new on every connection, so a reply meant
  // for an earlier connection's call is not taken for one of this one's.
  nextXid_ = std::random_device{}();
  return socket_.open();
}

void RpcClient::close() {
  socket_.close();
  records_ = RecordReader(kMaxReply);
}

RpcClient::Result RpcClient::call(std::uint32_t program, std::uint32_t version,
                                  std::uint32_t procedure, const std::string& arguments,
                                  Clock::time_point deadline, const WakeLine* wake) {
  Result result;
  if (!socket_.open()) return result;
  const std::uint32_t xid = nextXid_++;
  const std::string message =
      MarkRecord(EncodeCall(RpcCall{xid, program, version, procedure, arguments}));
  if (!socket_.sendAll(message, deadline)) return result;

  bool garbled = false;
  for (;;) {
    while (std::optional<std::string> record = records_.next()) {
      std::uint32_t replyXid = ~xid;  // stays unlike ours when no id can be read
      const std::optional<RpcReply> reply = DecodeReply(*record, &replyXid);
      if (replyXid != xid) continue;
      if (!reply) {  // ours, but garbled
        garbled = true;
        break;
      }
      if (!reply->accepted) {
        result.outcome = Outcome::kRejected;
        result.stat = AcceptStat::kSystemErr;
      } else if (reply->stat != AcceptStat::kSuccess) {
        result.outcome = Outcome::kRejected;
        result.stat = reply->stat;
      } else {
        result.outcome = Outcome::kOk;
        result.results = reply->results;
      }
      return result;
    }
    if (garbled || records_.failed()) break;
    bool closed = false;
    const std::string bytes = socket_.receive(deadline, closed, wake);
    if (closed) break;
    if (bytes.empty()) {
      result.outcome = wake != nullptr && wake->raised() ? Outcome::kWoken : Outcome::kTimeout;
      return result;
    }
    records_.feed(bytes);
  }
  // A garbled reply or stream: nothing more on this connection can be trusted.
  close();
  result.outcome = Outcome::kLost;
  return result;
}

}  // namespace gpib::vxi11
