#include "gpib/vxi11/interrupt_server.h"

#include <optional>

#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/onc_rpc.h"

namespace gpib::vxi11 {

bool InterruptServer::open(const std::string& host) {
  close();
  std::string error;
  listener_ = TcpSocket::Listen(host, 0, error);
  return listener_.open();
}

void InterruptServer::close() {
  lost_ = false;
  connection_.close();
  listener_.close();
  records_ = RecordReader(kMaxCall);
}

std::uint16_t InterruptServer::port() const { return listener_.localAddress().port; }

bool InterruptServer::awaitConnection(Clock::time_point deadline) {
  while (!connection_.open()) {
    const int fd = listener_.fd();
    if (WaitReadable(&fd, 1, deadline) != 0) return false;
    for (TcpSocket s = listener_.accept(); s.open(); s = listener_.accept()) {
      connection_ = std::move(s);
      records_ = RecordReader(kMaxCall);
    }
  }
  return true;
}

bool InterruptServer::take() {
  // The gateway connects once and calls on that connection; a new connection
  // replaces the old one.
  for (TcpSocket s = listener_.accept(); s.open(); s = listener_.accept()) {
    connection_ = std::move(s);
    records_ = RecordReader(kMaxCall);
  }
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
