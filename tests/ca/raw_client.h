#pragma once

// A Channel Access client spoken message by message over a TCP socket, for
// the tests and benchmarks of the server core.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ca/messages.h"

namespace ca::test {

using Bytes = std::vector<std::uint8_t>;

inline sockaddr_in ipv4(std::uint32_t address, std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(address);
  return at;
}

// A client socket: messages out, messages in (a generous timeout on each
// receive, so a fault fails the test instead of hanging it).
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in at = ipv4(INADDR_LOOPBACK, port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  std::uint16_t localPort() const {
    sockaddr_in at{};
    socklen_t size = sizeof at;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    return ntohs(at.sin_port);
  }

  // Whether all of it went out.
  bool send(ca::Header header, const Bytes& payload = {}) {
    Bytes out;
    ca::appendMessage(out, header, payload);
    return ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  }
  // The next message; nothing at the end of the stream or a timeout.
  std::optional<std::pair<ca::Header, Bytes>> receive() {
    for (;;) {
      ca::Message message;
      std::size_t consumed = 0;
      std::string why;
      if (ca::decodeMessage(buffer_, 1 << 20, &message, &consumed, &why) ==
          ca::Decode::kMessage) {
        std::pair<ca::Header, Bytes> got{message.header,
                                         Bytes(message.payload.begin(), message.payload.end())};
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
        return got;
      }
      std::uint8_t chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::nullopt;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }
  // Messages up to and with the first of `command`.
  std::vector<std::pair<ca::Header, Bytes>> until(std::uint16_t command) {
    std::vector<std::pair<ca::Header, Bytes>> seen;
    while (auto got = receive()) {
      seen.push_back(*got);
      if (got->first.command == command) break;
    }
    return seen;
  }
  // Subscribes `id` to the value of channel `sid` as DBR_LONG; whether the
  // first update came.
  bool subscribe(std::uint32_t sid, std::uint32_t id) {
    Bytes request(16, 0);
    request[13] = ca::kValueMask;
    send({ca::command::kEventAdd, 0, ca::dbr::kLong, 1, sid, id}, request);
    return !until(ca::command::kEventAdd).empty();
  }
  // Opens channel "C" as `cid`; its server id.
  std::uint32_t open(std::uint32_t cid) {
    send({ca::command::kVersion, 0, 0, ca::kMinorVersion, 0, 0});
    send({ca::command::kCreateChannel, 0, 0, 0, cid, ca::kMinorVersion}, ca::textPayload("C"));
    const auto seen = until(ca::command::kCreateChannel);
    return seen.empty() ? 0 : seen.back().first.parameter2;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  Bytes buffer_;
};

}  // namespace ca::test
