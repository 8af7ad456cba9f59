#include "gpib/vxi11/interrupt_server.h"

#include <optional>

#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/onc_rpc.h"

namespace gpib::vxi11 {

bool InterruptServer::open(const std::string& host, std::uint32_t gateway) {
  close();
  gateway_ = gateway;
  std::string error;
  listener_ = TcpSocket::Listen(host, 0, error);
  return listener_.open();
}

void InterruptServer::close() {
  lost_ = false;
  gateway_ = 0;
  connection_.close();
  listener_.close();
  records_ = RecordReader(kMaxCall);
}

std::uint16_t InterruptServer::port() const { return listener_.localAddress().port; }

void InterruptServer::acceptWaiting() {
  // The gateway connects once and calls on that connection. Anyone can reach
  // the port: what is not the gateway's first connection goes at once.
  for (TcpSocket s = listener_.accept(); s.open(); s = listener_.accept()) {
    if (connection_.open() || gateway_ == 0 || s.peerAddress().ipv4 != gateway_) continue;
    connection_ = std::move(s);
    records_ = RecordReader(kMaxCall);
  }
}

bool InterruptServer::awaitConnection(Clock::time_point deadline) {
  while (!connection_.open()) {
    const int fd = listener_.fd();
    if (WaitReadable(&fd, 1, deadline) != 0) return false;
    acceptWaiting();
  }
  return true;
}

bool InterruptServer::take() {
  acceptWaiting();
  bool closed = false;
  const bool connected = connection_.open();
  for (std::string bytes = connection_.receive(Clock::now(), closed); !bytes.empty();
       bytes = connection_.receive(Clock::now(), closed)) {
    records_.feed(bytes);
  }
  if (connected && closed) lost_ = true;
  bool srq = false;
  while (std::optional<std::string> record = records_.next()) {
    const std::optional<RpcCall> call = DecodeCall(*record);
    srq = srq || (call && call->program == kInterruptProgram && call->procedure == kDeviceIntrSrq);
  }
  if (records_.failed()) {
    lost_ = true;
    connection_.close();
    records_ = RecordReader(kMaxCall);
  }
  return srq;
}

}  // namespace gpib::vxi11
