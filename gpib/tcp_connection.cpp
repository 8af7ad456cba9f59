#include <chrono>

#include "gpib/fd_stream.h"
#include "gpib/vxi11/tcp.h"

namespace gpib {

std::unique_ptr<ByteStream> OpenTcpConnection(const std::string& host, int port, long timeoutMs,
                                              std::string& reason) {
  // The gateway back end's connect serves here too: non-blocking, no delay
  // for the adapter's short command lines, bounded by the deadline.
  std::string error;
  vxi11::TcpSocket socket =
      vxi11::TcpSocket::Connect(host, static_cast<std::uint16_t>(port),
                                vxi11::Clock::now() + std::chrono::milliseconds(timeoutMs), error);
  if (!socket.open()) {
    reason = error;
    return nullptr;
  }
  return std::make_unique<FdStream>(socket.release(), false);
}

}  // namespace gpib
