#include "gpib/stream/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace gpib {
namespace {

// The time left until `deadline` as a poll() time limit, rounded up so that
// a wait does not end just before its deadline.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Waits for `events` on `fd`; false when the deadline passed first. A failed
// poll() counts as ready: the call that follows reports the failure.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  return WaitFor(fd, events, deadline) != 0;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// Programs this one starts do not get the socket.
void setCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD, 0) | FD_CLOEXEC); }

void tune(int fd) {
  setNonBlocking(fd);
  setCloseOnExec(fd);
  int one = 1;
  // Small calls go out at once: every call waits for its reply anyway.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
}

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;
#endif

TcpSocket::Address addressOf(const sockaddr_storage& storage) {
  TcpSocket::Address a;
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(storage);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    a.port = ntohs(in.sin_port);
    a.ipv4 = ntohl(in.sin_addr.s_addr);
  } else if (storage.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    a.port = ntohs(in6.sin6_port);
  }
  a.host = text;
  return a;
}

}  // namespace

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void TcpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

TcpSocket TcpSocket::Connect(const std::string& host, std::uint16_t port,
                             Clock::time_point deadline, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int looked = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (looked != 0) {
    error = "cannot resolve " + host + ": " + ::gai_strerror(looked);
    return {};
  }
  error = "cannot connect to " + host + ":" + service;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    TcpSocket s(::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol));
    if (!s.open()) continue;
    tune(s.fd_);
    int result = ::connect(s.fd_, ai->ai_addr, ai->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      if (!waitFor(s.fd_, POLLOUT, deadline)) {
        error += ": no answer in time";
        continue;
      }
      int code = 0;
      socklen_t length = sizeof code;
      ::getsockopt(s.fd_, SOL_SOCKET, SO_ERROR, &code, &length);
      errno = code;
      result = code == 0 ? 0 : -1;
    }
    if (result == 0) {
      ::freeaddrinfo(found);
      error.clear();
      return s;
    }
    error = "cannot connect to " + host + ":" + service + ": " + std::strerror(errno);
  }
  ::freeaddrinfo(found);
  return {};
}

TcpSocket TcpSocket::Listen(const std::string& address, std::uint16_t port, std::string& error) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    length = sizeof *in;
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    length = sizeof *in6;
  } else {
    error = "not a numeric address: " + address;
    return {};
  }
  TcpSocket s(::socket(storage.ss_family, SOCK_STREAM, 0));
  int one = 1;
  if (s.open()) {
    setCloseOnExec(s.fd_);
    ::setsockopt(s.fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (!s.open() || ::bind(s.fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(s.fd_, 8) != 0) {
    error =
        "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return {};
  }
  setNonBlocking(s.fd_);
  return s;
}

bool TcpSocket::sendAll(std::string_view bytes, Clock::time_point deadline) {
  while (open() && !bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), kSendFlags);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!waitFor(fd_, POLLOUT, deadline)) break;
    } else {
      break;
    }
  }
  if (!bytes.empty()) close();
  return bytes.empty();
}

std::string TcpSocket::receive(Clock::time_point deadline, bool& closed, const WakeLine* wake) {
  closed = false;
  if (!open()) {
    closed = true;
    return {};
  }
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) return std::string(buffer, static_cast<std::size_t>(got));
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (WaitFor(fd_, POLLIN, deadline, wake) == 0) return {};
      continue;
    }
    close();
    closed = true;
    return {};
  }
}

TcpSocket TcpSocket::accept() {
  if (!open()) return {};
  const int fd = ::accept(fd_, nullptr, nullptr);
  if (fd < 0) return {};
  tune(fd);
  return TcpSocket(fd);
}

TcpSocket::Address TcpSocket::localAddress() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
  return addressOf(storage);
}

TcpSocket::Address TcpSocket::peerAddress() const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
  return addressOf(storage);
}

int WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, millisecondsUntil(deadline));
    if (n > 0) return p.revents;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (Clock::now() >= deadline) return 0;
  }
}

int WaitFor(int fd, short events, Clock::time_point deadline, const WakeLine* wake) {
  if (wake == nullptr || wake->fd() < 0) return WaitFor(fd, events, deadline);
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wake->fd(), POLLIN, 0}};
    const int n = ::poll(p, 2, millisecondsUntil(deadline));
    if (n > 0 && p[1].revents != 0) return 0;
    if (n > 0) return p[0].revents;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (Clock::now() >= deadline) return 0;
  }
}

int WaitReadable(const int* fds, int count, Clock::time_point deadline) {
  std::vector<pollfd> p;
  for (int i = 0; i < count; ++i) p.push_back(pollfd{fds[i], POLLIN, 0});
  const int n = ::poll(p.data(), p.size(), millisecondsUntil(deadline));
  if (n <= 0) return -1;
  for (int i = 0; i < count; ++i) {
    if (p[static_cast<std::size_t>(i)].revents != 0) return i;
  }
  return -1;
}

std::uint32_t ReadableNow(const int* fds, int count) {
  pollfd p[32];
  const int n = count < 32 ? count : 32;
  for (int i = 0; i < n; ++i) p[i] = pollfd{fds[i], POLLIN, 0};
  if (::poll(p, static_cast<nfds_t>(n), 0) <= 0) return 0;
  std::uint32_t mask = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i].revents != 0) mask |= 1u << i;
  }
  return mask;
}

}  // namespace gpib
