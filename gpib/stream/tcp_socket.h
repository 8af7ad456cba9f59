#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "gpib/stream/wake_line.h"

namespace gpib {

using Clock = std::chrono::steady_clock;

// A TCP socket, closed when the object goes. POSIX sockets; every blocking
// step takes a deadline, so no call waits longer than its caller allows.
// The gateway back end's RPC channels and the adapters' TCP connections are
// made of it.
class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(int fd) : fd_(fd) {}
  ~TcpSocket() { close(); }
  TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Connects to `host`:`port` (a name or a numeric IPv4/IPv6 address). On
  // failure the socket stays closed and `error` says why in a few words.
  static TcpSocket Connect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                           std::string& error);
  // Listens on `address` (numeric; "127.0.0.1" or the like) at `port`, 0 for
  // a free one. Closed, with `error` set, when that fails.
  static TcpSocket Listen(const std::string& address, std::uint16_t port, std::string& error);

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it; the socket is
  // closed from then on.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close();

  // Writes all of `bytes`; false (and the socket closed) when the peer is
  // gone or the deadline passes first.
  bool sendAll(std::string_view bytes, Clock::time_point deadline);
  // Reads what has arrived, waiting until the deadline for the first byte.
  // Returns the bytes; empty with `closed` set when the peer has closed (or
  // the socket failed; it is then closed), empty alone when time ran out or
  // `wake` (when given) was raised.
  std::string receive(Clock::time_point deadline, bool& closed, const WakeLine* wake = nullptr);
  // A connection waiting on a listening socket, without waiting; closed when
  // there is none.
  TcpSocket accept();

  // The local and the peer's address of a connected socket: numeric host and
  // port. IPv4 addresses also as a 32-bit number in host order (0 for IPv6).
  struct Address {
    std::string host;
    std::uint16_t port = 0;
    std::uint32_t ipv4 = 0;
  };
  Address localAddress() const;
  Address peerAddress() const;

 private:
  int fd_ = -1;
};

// Waits until `fd` (a socket or a terminal) is ready for `events`, or has
// failed or hung up, or the deadline passes; a signal does not end the wait.
// The events poll() reported (> 0), 0 when the deadline passed first, -1 when
// poll() failed.
int WaitFor(int fd, short events, Clock::time_point deadline);
// The same, ending early (with 0) when `wake` is raised; WaitFor itself
// when `wake` is null.
int WaitFor(int fd, short events, Clock::time_point deadline, const WakeLine* wake);
// Waits until one of `fds` is readable or the deadline passes; the index of
// a readable one, or -1.
int WaitReadable(const int* fds, int count, Clock::time_point deadline);
// Which of `fds` (at most 32; -1 for none) are readable or closed now, as a
// mask with bit i for fds[i]; one system call, no waiting.
std::uint32_t ReadableNow(const int* fds, int count);

}  // namespace gpib
