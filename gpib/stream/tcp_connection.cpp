#include <chrono>

#include "gpib/stream/fd_stream.h"
#include "gpib/stream/tcp_socket.h"

namespace gpib {

std::unique_ptr<ByteStream> OpenTcpConnection(const std::string& host, int port, long timeoutMs,
                                              std::string& reason) {
  // Non-blocking, no delay for the adapter's short command lines, bounded by
  // the deadline.
  std::string error;
  TcpSocket socket = TcpSocket::Connect(host, static_cast<std::uint16_t>(port),
                                        Clock::now() + std::chrono::milliseconds(timeoutMs), error);
  if (!socket.open()) {
    reason = error;
    return nullptr;
  }
  return std::make_unique<FdStream>(socket.release(), false);
}

}  // namespace gpib
