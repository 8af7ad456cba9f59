#include "sim/adapter/adapter_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {
namespace {

constexpr int kPollMs = 5;
// How long a second host waits while the first is served (see serveTcp).
constexpr std::chrono::milliseconds kSecondHostHold{400};

std::string lastError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

AdapterServer::AdapterServer(timing::Clock& clock, AdapterServerConfig config)
    : clock_(clock),
      config_(config),
      controller_(std::make_unique<VirtualController>(clock, config.controller)),
      adapter_(std::make_unique<PlusAdapter>(clock, *controller_, config.profile)),
      charDelay_(config.charDelay.count()) {}

AdapterServer::~AdapterServer() { stop(); }

bool AdapterServer::start(std::string& error) {
  if (config_.tcp) {
    listener_ = gpib::TcpSocket::Listen(config_.address,
                                        static_cast<std::uint16_t>(config_.port), error);
    if (!listener_.open()) return false;
    // Read back because a configured port of 0 lets the system pick one.
    port_ = listener_.localAddress().port;
  } else {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      error = lastError("pseudo-terminal");
      return false;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) return (error = lastError("ptsname"), false);
    path_ = name;
    // Raw on both sides from the start, and opened once and closed, so that
    // the master reports a hang-up until a host opens the device node.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return (error = lastError(name), false);
    // Without raw mode the line discipline would echo the adapter's replies back to it as input
    // and translate line ends.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    ::close(slave);
  }
  thread_ = std::thread([this] { serve(); });
  return true;
}

void AdapterServer::stop() {
  stopping_ = true;
  // The serving thread uses the descriptors, so it must end before they are closed. A second call
  // finds no thread and master_ at -1.
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) ::close(master_);
  listener_.close();
  master_ = -1;
}

void AdapterServer::serve() {
  if (config_.tcp) {
    serveTcp();
  } else {
    servePty();
  }
}

void AdapterServer::send(int fd, const std::string& bytes) {
  if (fault_ == AdapterFault::kSilent) return;
  const long delay = charDelay_;
  std::size_t done = 0;
  while (done < bytes.size() && !stopping_) {
    // With a delay, bytes go singly: 10 bytes at 100 microseconds take 1 ms or more.
    const std::size_t step = delay > 0 ? 1 : bytes.size() - done;
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would by default
    // end the process.
    const ssize_t n = config_.tcp ? ::send(fd, bytes.data() + done, step, MSG_NOSIGNAL)
                                  : ::write(fd, bytes.data() + done, step);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (errno != EAGAIN) return;  // the host has gone
      // The host is not reading and the buffer is full: wait for room, then let the loop test
      // stopping_ again.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, kPollMs);
      continue;
    }
    done += static_cast<std::size_t>(n);
    if (delay > 0) clock_.sleepFor(std::chrono::microseconds(delay));
  }
}

// False means the host has gone: end of file, or a read error other than EAGAIN and EINTR.
bool AdapterServer::pass(int fd) {
  char chunk[512];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return false;
  if (fault_ == AdapterFault::kSilent) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  adapter_->setGarbled(fault_ == AdapterFault::kGarbled);
  adapter_->input(std::string_view(chunk, static_cast<std::size_t>(n)),
                  [&](const std::string& bytes) { send(fd, bytes); });
  return true;
}

void AdapterServer::servePty() {
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  bool connected = false;
  while (!stopping_) {
    if (fault_ == AdapterFault::kUnplugged) {
      ::close(master_);
      // Keeps stop from closing the descriptor again. The thread ends here, so this fault is final
      // for a pseudo-terminal.
      master_ = -1;
      hostConnected_ = false;
      return;
    }
    pollfd p{master_, POLLIN, 0};
    const int n = ::poll(&p, 1, kPollMs);
    if (n < 0) continue;
    // A hang-up with POLLIN still set has unread bytes, which are passed on first.
    if ((p.revents & POLLHUP) != 0 && (p.revents & POLLIN) == 0) {
      // No host has the device node open.
      connected = false;
      hostConnected_ = false;
      // poll returns at once during a hang-up, so without this sleep the loop would spin.
      clock_.sleepFor(std::chrono::milliseconds(kPollMs));
      continue;
    }
    if (!connected) {
      connected = true;
      hostConnected_ = true;
      ++connections_;
      std::lock_guard<std::mutex> lock(mutex_);
      adapter_->connect();
    }
    if ((p.revents & POLLIN) != 0 && !pass(master_)) connected = hostConnected_ = false;
  }
  hostConnected_ = false;
}

void AdapterServer::serveTcp() {
  gpib::TcpSocket client;
  // A second connection while a host is served waits a moment, as in a
  // listen backlog: a host that lost its connection and connects again is
  // often seen to have gone only after its new connection came (its close
  // may be late on a lossy network). It is served once the first goes, or
  // closed when the first is still there after kSecondHostHold.
  gpib::TcpSocket waiting;
  timing::Clock::Duration waitingSince{0};
  while (!stopping_) {
    if (client.open() && fault_ == AdapterFault::kUnplugged) {
      client.close();
      hostConnected_ = false;
    }
    if (waiting.open() && !client.open() && fault_ != AdapterFault::kUnplugged) {
      client = std::move(waiting);
      waiting = gpib::TcpSocket();
      std::lock_guard<std::mutex> lock(mutex_);
      adapter_->connect();
      hostConnected_ = true;
      ++connections_;
    } else if (waiting.open() && (!client.open() || clock_.now() - waitingSince >= kSecondHostHold)) {
      waiting.close();
      ++refusedConnections_;
    }
    // The listener is watched while a host is connected too: an Ethernet
    // adapter serves one host at a time, leaving the first one's session as
    // it was.
    pollfd p[2] = {{listener_.fd(), POLLIN, 0}, {client.open() ? client.fd() : -1, POLLIN, 0}};
    if (::poll(p, 2, kPollMs) <= 0) continue;
    // The host's bytes first: a host that has gone and connects again is
    // seen to have gone before its new connection is looked at.
    if (client.open() && p[1].revents != 0 && !pass(client.fd())) {
      client.close();
      hostConnected_ = false;
    }
    if ((p[0].revents & POLLIN) != 0) {
      gpib::TcpSocket newcomer = listener_.accept();
      if (newcomer.open() && !client.open() && fault_ != AdapterFault::kUnplugged) {
        client = std::move(newcomer);
        std::lock_guard<std::mutex> lock(mutex_);
        adapter_->connect();
        hostConnected_ = true;
        ++connections_;
      } else if (newcomer.open() && client.open() && !waiting.open()) {
        waiting = std::move(newcomer);
        waitingSince = clock_.now();
      } else if (newcomer.open() && client.open()) {
        ++refusedConnections_;
      }
    }
  }
  client.close();
  waiting.close();
  hostConnected_ = false;
}

}  // namespace sim
