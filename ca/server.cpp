#include "ca/server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "ca/dbr.h"
#include "ca/messages.h"
#include "ca/wire.h"

namespace ca {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A circuit's output queue: beyond kMonitorHold bytes not yet taken by the
// client, monitor updates are held back (each subscription keeps only that
// it has a fresh value to send; the latest value goes out once the queue
// has drained below half of it), so a slow reader sees fewer updates, never
// stale ones. Replies to requests are always queued; a client that lets
// kOutputLimit bytes pile up still asks without reading, and its circuit is
// closed.
// A circuit whose queue holds kReadPause bytes or more is not read from
// until it drains (the client's own requests wait in TCP).
constexpr std::size_t kMonitorHold = 64 * 1024;
constexpr std::size_t kReadPause = 1024 * 1024;
constexpr std::size_t kOutputLimit = 8 * 1024 * 1024;
// The most channels, and subscriptions, one circuit may hold.
constexpr std::size_t kMostPerCircuit = 65536;

// Keep-alive on every circuit: a probe after 1 s of silence; the peer is
// dead when nothing has come from it for kUserTimeoutMs with a probe out,
// or when data sent stays unacknowledged that long, or when data waits
// for it behind a receive window it keeps shut that long (a client that
// has stopped reading). A peer that answers
// probes is never silent for more than about a second, so one gone away
// is found about 2 s after it went, within 3 s.
constexpr int kKeepIdleSeconds = 1, kKeepIntervalSeconds = 1, kKeepCount = 1;
constexpr unsigned kUserTimeoutMs = 2000;

// How long a circuit closed for a bad message waits for its client to
// take the ERROR and close its side.
constexpr std::chrono::milliseconds kDrainTime{1000};

// The first beacon goes out at once, the next after 20 ms, and each gap
// doubles up to the period.
constexpr double kFirstBeaconGap = 0.02;

constexpr std::size_t kReadChunk = 64 * 1024;

// A search datagram's VERSION: the data type that marks its sequence
// number valid, and the first minor version that sends one.
constexpr std::uint16_t kSequenceValid = 1;
constexpr std::uint32_t kFirstSequencedMinor = 11;

// The most datagrams, and connections, taken from one socket per pass of
// the network thread: a flood on one socket leaves the others their turn.
constexpr int kMostPerPass = 64;

// Out of file descriptors: the listeners rest this long before the next
// accept (a pending connection would wake the thread at once again).
constexpr std::chrono::milliseconds kAcceptRest{200};

void setOption(int fd, int level, int name, int value) {
  setsockopt(fd, level, name, &value, sizeof value);
}

sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(address);
  in.sin_port = htons(port);
  return in;
}

std::string addressText(std::uint32_t address) {
  in_addr in{htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &in, text, sizeof text);
  return text;
}

std::uint16_t boundPort(int fd) {
  sockaddr_in in{};
  socklen_t size = sizeof in;
  getsockname(fd, reinterpret_cast<sockaddr*>(&in), &size);
  return ntohs(in.sin_port);
}

// Each interface's broadcast address (host order), of `only` when given.
std::vector<std::uint32_t> broadcastAddresses(const std::vector<std::uint32_t>& only) {
  std::vector<std::uint32_t> list;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) {
    return list;
  }
  for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        (entry->ifa_flags & IFF_BROADCAST) == 0 || (entry->ifa_flags & IFF_UP) == 0 ||
        entry->ifa_broadaddr == nullptr) {
      continue;
    }
    const auto* own = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    const auto* broadcast = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
    const std::uint32_t address = ntohl(own->sin_addr.s_addr);
    if (!only.empty() && std::find(only.begin(), only.end(), address) == only.end()) {
      continue;
    }
    const std::uint32_t target = ntohl(broadcast->sin_addr.s_addr);
    if (std::find(list.begin(), list.end(), target) == list.end()) {
      list.push_back(target);
    }
  }
  freeifaddrs(all);
  return list;
}

std::uint32_t writeStatusCode(WriteStatus status) {
  switch (status) {
    case WriteStatus::kDone:
      return status::kNormal;
    case WriteStatus::kNoAccess:
      return status::kNoWriteAccess;
    case WriteStatus::kBadValue:
    case WriteStatus::kFailed:
      break;
  }
  return status::kPutFail;
}

struct ChannelEntry {
  std::uint32_t cid = 0;
  std::shared_ptr<Channel> channel;
  std::uint32_t rights = 0;
};

struct Subscription {
  std::uint32_t sid = 0;
  std::uint16_t type = 0;
  std::uint16_t mask = 0;
  bool held = false;  // a fresh value waits for the queue to drain
};

struct Circuit {
  int fd = -1;
  Client client;
  std::uint16_t minorVersion = 0;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::size_t sent = 0;
  std::map<std::uint32_t, ChannelEntry> channels;  // by server id
  std::uint32_t nextSid = 1;
  std::map<std::uint32_t, Subscription> subscriptions;  // by subscription id
  bool eventsOff = false;
  // Closed for a bad message: no more requests; the output goes out, then
  // the socket is shut for writing and closed at the client's end of file
  // or at `drainUntil`.
  bool draining = false;
  bool shutDown = false;  // its sending side, once the output is out
  SteadyClock::time_point drainUntil{};

  std::size_t queued() const { return out.size() - sent; }
};

// A finished write with completion, on its way to the network thread.
struct Finished {
  std::uint64_t circuit = 0;
  std::uint32_t ioid = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  WriteStatus status = WriteStatus::kDone;
};

// What other threads hand the network thread, and the eventfd that wakes it.
struct Mailbox {
  std::mutex mutex;
  std::unordered_map<Channel*, std::pair<std::shared_ptr<Channel>, std::uint16_t>> posts;
  std::vector<Finished> finished;
  bool stopping = false;
  int wake = -1;

  void ring() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
  }
};

}  // namespace

class Server::Impl {
 public:
  Impl(Provider& provider, ServerOptions options)
      : provider_(provider), options_(std::move(options)), mailbox_(std::make_shared<Mailbox>()) {
    if (options_.maxPayload < kDefaultMaxPayload) {
      options_.maxPayload = kDefaultMaxPayload;
    }
  }

  ~Impl() { stop(); }

  bool start(std::string* why);
  void post(const std::shared_ptr<Channel>& channel, std::uint16_t mask);
  void stop();

  std::uint16_t tcpPort_ = 0;
  std::uint16_t udpPort_ = 0;
  std::atomic<std::size_t> circuitCount_{0};

 private:
  struct Interface {
    std::uint32_t address = 0;
    int listener = -1;
    int udp = -1;
    int broadcastUdp = -1;  // on the interface's broadcast address, when it has one
  };

  void run();
  void closeAll();
  void log(const std::string& text) const {
    if (options_.log) {
      options_.log(text);
    }
  }

  // The network thread's parts.
  void accept(int listener);
  void readCircuit(Circuit& circuit);
  void writeCircuit(Circuit& circuit);
  void serveUdp(int fd, std::uint32_t ownAddress);
  void sendBeacon();
  void takeMail();
  bool handle(Circuit& circuit, const Message& message);
  void fail(Circuit& circuit, const Header& request, std::uint32_t cid, std::uint32_t code,
            const std::string& text);
  void close(Circuit& circuit, const std::string& reason);
  void queue(Circuit& circuit, const Header& header, std::span<const std::uint8_t> payload = {});
  void sendError(Circuit& circuit, const Header& request, std::uint32_t cid, std::uint32_t code,
                 const std::string& text);
  // A channel's reading and metadata, each taken once when first needed.
  struct Snapshot {
    std::optional<Reading> reading;
    std::optional<Metadata> metadata;
  };
  void sendValue(Circuit& circuit, std::uint16_t command, std::uint16_t type,
                 std::uint32_t parameter2, const Channel& channel, Snapshot* snapshot = nullptr);
  void sendUpdate(Circuit& circuit, std::uint32_t id, Subscription& subscription,
                  Snapshot* snapshot = nullptr);
  void releaseHeld(Circuit& circuit);
  std::uint32_t rights(const Circuit& circuit, const Channel& channel) const;
  void resendRights(Circuit& circuit);
  bool searchReply(std::vector<std::uint8_t>& out, const Message& message, std::uint32_t address,
                   bool tcp);

  bool createChannel(Circuit& circuit, const Message& message);
  bool readNotify(Circuit& circuit, const Message& message);
  bool write(Circuit& circuit, const Message& message, bool notify);
  bool eventAdd(Circuit& circuit, const Message& message);
  bool eventCancel(Circuit& circuit, const Message& message);
  bool clearChannel(Circuit& circuit, const Message& message);
  // The channel of server id `sid` on `circuit`, or nullptr after closing
  // the circuit for a foreign id.
  ChannelEntry* channelOf(Circuit& circuit, const Message& message, std::uint32_t sid);
  // Whether a read or subscription of `type` and `count` can be served;
  // false after closing the circuit (a type not of the protocol) or with
  // `code` set to the status to answer with.
  bool checkType(Circuit& circuit, const Message& message, std::uint32_t cid,
                 std::uint32_t* code);

  Provider& provider_;
  ServerOptions options_;
  std::shared_ptr<Mailbox> mailbox_;
  std::vector<Interface> interfaces_;
  int beaconSocket_ = -1;
  std::vector<sockaddr_in> beaconTargets_;
  std::uint32_t beaconCount_ = 0;
  double beaconGap_ = kFirstBeaconGap;
  SteadyClock::time_point nextBeacon_{};
  SteadyClock::time_point acceptRestUntil_{};
  std::map<std::uint64_t, Circuit> circuits_;
  std::uint64_t nextCircuit_ = 1;
  std::thread thread_;
  bool started_ = false;
  bool stopped_ = false;
};

bool Server::Impl::start(std::string* why) {
  if (started_) {
    *why = "the server runs already";
    return false;
  }
  mailbox_->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (mailbox_->wake < 0) {
    *why = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::uint32_t> addresses = options_.interfaces;
  if (addresses.empty()) {
    addresses.push_back(INADDR_ANY);
  }
  const auto fault = [&](const std::string& what, std::uint32_t address, std::uint16_t port) {
    *why = what + " " + addressText(address) + ":" + std::to_string(port) + ": " +
           std::strerror(errno);
    closeAll();
    return false;
  };
  // The circuits' port: the server port, or one the system gives when
  // another server holds it (the search replies name it).
  std::uint16_t tcpPort = options_.port;
  for (const std::uint32_t address : addresses) {
    Interface interface;
    interface.address = address;
    interface.listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (interface.listener < 0) {
      return fault("socket for", address, tcpPort);
    }
    interfaces_.push_back(interface);
    Interface& added = interfaces_.back();
    setOption(added.listener, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in at = socketAddress(address, tcpPort);
    if (bind(added.listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      if (errno != EADDRINUSE || tcpPort != options_.port || &added != &interfaces_.front()) {
        return fault("bind TCP", address, tcpPort);
      }
      at = socketAddress(address, 0);
      if (bind(added.listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        return fault("bind TCP", address, 0);
      }
      log("the TCP port " + std::to_string(options_.port) + " is taken; circuits on " +
          std::to_string(boundPort(added.listener)));
    }
    tcpPort = boundPort(added.listener);
    if (listen(added.listener, SOMAXCONN) != 0) {
      return fault("listen", address, tcpPort);
    }
    // The name search: several servers on one host share the UDP port.
    added.udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (added.udp < 0) {
      return fault("socket for", address, options_.port);
    }
    setOption(added.udp, SOL_SOCKET, SO_REUSEADDR, 1);
    // Port 0 (the system's choice) is chosen once, for every interface.
    const std::uint16_t searchPort = udpPort_ != 0 ? udpPort_ : options_.port;
    at = socketAddress(address, searchPort);
    if (bind(added.udp, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      return fault("bind UDP", address, searchPort);
    }
    udpPort_ = boundPort(added.udp);
    if (address != INADDR_ANY) {
      // A socket bound to one address sees no broadcast: one more on the
      // interface's broadcast address.
      for (const std::uint32_t broadcast : broadcastAddresses({address})) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        setOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
        at = socketAddress(broadcast, udpPort_);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
          added.broadcastUdp = fd;
          break;
        }
        if (fd >= 0) {
          ::close(fd);
        }
      }
    }
  }
  tcpPort_ = tcpPort;

  beaconSocket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (beaconSocket_ < 0) {
    return fault("socket for beacons from", addresses.front(), 0);
  }
  setOption(beaconSocket_, SOL_SOCKET, SO_BROADCAST, 1);
  if (options_.interfaces.size() == 1) {
    const sockaddr_in at = socketAddress(options_.interfaces.front(), 0);
    bind(beaconSocket_, reinterpret_cast<const sockaddr*>(&at), sizeof at);
  }
  for (const Endpoint& endpoint : options_.beaconAddresses) {
    beaconTargets_.push_back(
        socketAddress(endpoint.address, endpoint.port != 0 ? endpoint.port : options_.repeaterPort));
  }
  if (options_.autoBeaconAddresses) {
    for (const std::uint32_t broadcast : broadcastAddresses(options_.interfaces)) {
      beaconTargets_.push_back(socketAddress(broadcast, options_.repeaterPort));
    }
  }
  nextBeacon_ = SteadyClock::now();
  started_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void Server::Impl::closeAll() {
  for (Interface& interface : interfaces_) {
    for (const int fd : {interface.listener, interface.udp, interface.broadcastUdp}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  interfaces_.clear();
  if (beaconSocket_ >= 0) {
    ::close(beaconSocket_);
    beaconSocket_ = -1;
  }
}

void Server::Impl::post(const std::shared_ptr<Channel>& channel, std::uint16_t mask) {
  if (!channel || mask == 0) {
    return;
  }
  std::lock_guard lock(mailbox_->mutex);
  if (mailbox_->stopping || mailbox_->wake < 0) {
    return;
  }
  auto& entry = mailbox_->posts[channel.get()];
  const bool first = entry.second == 0 && !entry.first;
  entry.first = channel;
  entry.second = static_cast<std::uint16_t>(entry.second | mask);
  if (first) {
    mailbox_->ring();
  }
}

void Server::Impl::stop() {
  if (stopped_) {
    return;
  }
  stopped_ = true;
  {
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->stopping = true;
    if (mailbox_->wake >= 0) {
      mailbox_->ring();
    }
  }
  if (thread_.joinable()) {
    thread_.join();
  }
  closeAll();
  std::lock_guard lock(mailbox_->mutex);
  if (mailbox_->wake >= 0) {
    ::close(mailbox_->wake);
    mailbox_->wake = -1;
  }
  mailbox_->posts.clear();
}

void Server::Impl::run() {
  std::vector<pollfd> fds;
  // What each pollfd is: -1 the wake, -2 a listener, -3 a UDP socket, or a
  // circuit's number.
  struct Role {
    std::int64_t kind;
    std::uint32_t address;
  };
  std::vector<Role> roles;
  for (;;) {
    {
      std::lock_guard lock(mailbox_->mutex);
      if (mailbox_->stopping) {
        break;
      }
    }
    fds.clear();
    roles.clear();
    fds.push_back({mailbox_->wake, POLLIN, 0});
    roles.push_back({-1, 0});
    const auto now = SteadyClock::now();
    for (const Interface& interface : interfaces_) {
      if (now >= acceptRestUntil_) {
        fds.push_back({interface.listener, POLLIN, 0});
        roles.push_back({-2, interface.address});
      }
      fds.push_back({interface.udp, POLLIN, 0});
      roles.push_back({-3, interface.address});
      if (interface.broadcastUdp >= 0) {
        fds.push_back({interface.broadcastUdp, POLLIN, 0});
        roles.push_back({-3, interface.address});
      }
    }
    auto wakeAt = now < acceptRestUntil_ ? std::min(nextBeacon_, acceptRestUntil_) : nextBeacon_;
    for (auto& [number, circuit] : circuits_) {
      short events = circuit.queued() < kReadPause ? POLLIN : 0;
      if (circuit.queued() > 0) {
        events |= POLLOUT;
      }
      if (circuit.draining) {
        wakeAt = std::min(wakeAt, circuit.drainUntil);
      }
      fds.push_back({circuit.fd, events, 0});
      roles.push_back({static_cast<std::int64_t>(number), 0});
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
    const int timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60000));
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      log(std::string("poll: ") + std::strerror(errno));
      break;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      const Role role = roles[i];
      if (role.kind == -1) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(mailbox_->wake, &count, sizeof count);
      } else if (role.kind == -2) {
        accept(fds[i].fd);
      } else if (role.kind == -3) {
        serveUdp(fds[i].fd, role.address);
      } else {
        const auto found = circuits_.find(static_cast<std::uint64_t>(role.kind));
        if (found == circuits_.end()) {
          continue;
        }
        Circuit& circuit = found->second;
        if ((fds[i].revents & POLLOUT) != 0) {
          writeCircuit(circuit);
        }
        if ((fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && circuit.fd >= 0) {
          readCircuit(circuit);
        }
      }
    }
    takeMail();
    // What the handling queued goes out now; a circuit whose socket is
    // gone, or whose drain time is over, is dropped.
    const auto after = SteadyClock::now();
    for (auto it = circuits_.begin(); it != circuits_.end();) {
      Circuit& circuit = it->second;
      if (circuit.fd >= 0 && circuit.queued() > 0) {
        writeCircuit(circuit);
      }
      if (circuit.fd >= 0 && !circuit.draining && circuit.queued() > kOutputLimit) {
        close(circuit, "the client takes no data");
      }
      if (circuit.fd >= 0 && circuit.draining && !circuit.shutDown && circuit.queued() == 0) {
        shutdown(circuit.fd, SHUT_WR);
        circuit.shutDown = true;
      }
      if (circuit.fd >= 0 && circuit.draining && after >= circuit.drainUntil) {
        ::close(circuit.fd);
        circuit.fd = -1;
      }
      if (circuit.fd < 0) {
        it = circuits_.erase(it);
        circuitCount_ = circuits_.size();
      } else {
        ++it;
      }
    }
    if (after >= nextBeacon_) {
      sendBeacon();
    }
  }
  // At stop: every channel of every circuit is told the server goes away.
  for (auto& [number, circuit] : circuits_) {
    if (circuit.fd < 0) {
      continue;
    }
    if (!circuit.draining) {
      for (const auto& [sid, entry] : circuit.channels) {
        queue(circuit, Header{command::kServerDisconnect, 0, 0, 0, entry.cid, 0});
      }
      writeCircuit(circuit);
      provider_.circuitClosed(circuit.client);
    }
    if (circuit.fd >= 0) {
      ::close(circuit.fd);
    }
  }
  circuits_.clear();
  circuitCount_ = 0;
}

void Server::Impl::accept(int listener) {
  for (int taken = 0; taken < kMostPerPass; ++taken) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        log(std::string("accept: ") + std::strerror(errno) + "; new circuits wait");
        acceptRestUntil_ = SteadyClock::now() + kAcceptRest;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        log(std::string("accept: ") + std::strerror(errno));
      }
      return;
    }
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSeconds);
    setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSeconds);
    setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUserTimeoutMs));
    setOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    const std::uint64_t number = nextCircuit_++;
    Circuit& circuit = circuits_[number];
    circuit.fd = fd;
    circuit.client.circuit = number;
    circuitCount_ = circuits_.size();
    // The server's version goes first, before any request.
    queue(circuit, Header{command::kVersion, 0, 0, kMinorVersion, 0, 0});
  }
}

void Server::Impl::readCircuit(Circuit& circuit) {
  const std::size_t had = circuit.in.size();
  circuit.in.resize(had + kReadChunk);
  const ssize_t n = recv(circuit.fd, circuit.in.data() + had, kReadChunk, 0);
  if (n <= 0) {
    circuit.in.resize(had);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    }
    if (!circuit.draining) {
      close(circuit, n == 0 ? "" : std::string("the socket: ") + std::strerror(errno));
    }
    ::close(circuit.fd);
    circuit.fd = -1;
    return;
  }
  circuit.in.resize(had + static_cast<std::size_t>(n));
  if (circuit.draining) {
    circuit.in.clear();
    return;
  }
  std::size_t at = 0;
  while (!circuit.draining) {
    Message message;
    std::size_t consumed = 0;
    std::string why;
    const auto bytes = std::span<const std::uint8_t>(circuit.in).subspan(at);
    const Decode result = decodeMessage(bytes, options_.maxPayload, &message, &consumed, &why);
    if (result == Decode::kNeedMore) {
      break;
    }
    if (result == Decode::kBad) {
      Header request;
      request.command = wire::get16(bytes, 0);
      fail(circuit, request, 0,
           why.find("payload of") != std::string::npos ? status::kTooLarge : status::kInternal,
           "a bad message: " + why);
      break;
    }
    at += consumed;
    if (!handle(circuit, message)) {
      break;
    }
  }
  circuit.in.erase(circuit.in.begin(), circuit.in.begin() + static_cast<std::ptrdiff_t>(at));
  if (circuit.draining) {
    circuit.in.clear();
  }
}

void Server::Impl::writeCircuit(Circuit& circuit) {
  while (circuit.queued() > 0) {
    const ssize_t n = send(circuit.fd, circuit.out.data() + circuit.sent, circuit.queued(),
                           MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        break;
      }
      // The socket failed (the peer reset it, or keep-alive found it dead):
      // reading reports it.
      circuit.out.clear();
      circuit.sent = 0;
      return;
    }
    circuit.sent += static_cast<std::size_t>(n);
  }
  if (circuit.sent == circuit.out.size()) {
    circuit.out.clear();
    circuit.sent = 0;
  } else if (circuit.sent > kMonitorHold) {
    circuit.out.erase(circuit.out.begin(),
                      circuit.out.begin() + static_cast<std::ptrdiff_t>(circuit.sent));
    circuit.sent = 0;
  }
  if (!circuit.draining && circuit.queued() < kMonitorHold / 2) {
    releaseHeld(circuit);
  }
}

void Server::Impl::queue(Circuit& circuit, const Header& header,
                         std::span<const std::uint8_t> payload) {
  appendMessage(circuit.out, header, payload);
}

void Server::Impl::close(Circuit& circuit, const std::string& reason) {
  if (!reason.empty()) {
    log("circuit " + std::to_string(circuit.client.circuit) + " (" + circuit.client.user + "@" +
        circuit.client.host + ") closed: " + reason);
  }
  circuit.channels.clear();
  circuit.subscriptions.clear();
  circuit.draining = true;
  circuit.drainUntil = SteadyClock::now() + kDrainTime;
  provider_.circuitClosed(circuit.client);
}

void Server::Impl::sendError(Circuit& circuit, const Header& request, std::uint32_t cid,
                             std::uint32_t code, const std::string& text) {
  // The request's own header, then the text.
  std::vector<std::uint8_t> payload;
  Header original = request;
  original.payloadSize = std::min<std::uint32_t>(request.payloadSize, 0xFFFE);
  original.count = std::min<std::uint32_t>(request.count, 0xFFFF);
  wire::put16(payload, original.command);
  wire::put16(payload, static_cast<std::uint16_t>(original.payloadSize));
  wire::put16(payload, original.dataType);
  wire::put16(payload, static_cast<std::uint16_t>(original.count));
  wire::put32(payload, original.parameter1);
  wire::put32(payload, original.parameter2);
  const std::vector<std::uint8_t> message = textPayload(text);
  payload.insert(payload.end(), message.begin(), message.end());
  queue(circuit, Header{command::kError, 0, 0, 0, cid, code}, payload);
}

void Server::Impl::fail(Circuit& circuit, const Header& request, std::uint32_t cid,
                        std::uint32_t code, const std::string& text) {
  sendError(circuit, request, cid, code, text);
  close(circuit, text);
}

std::uint32_t Server::Impl::rights(const Circuit& circuit, const Channel& channel) const {
  std::uint32_t bits = kReadRight;
  if (channel.writable() && (!options_.mayWrite || options_.mayWrite(circuit.client))) {
    bits |= kWriteRight;
  }
  return bits;
}

void Server::Impl::resendRights(Circuit& circuit) {
  for (auto& [sid, entry] : circuit.channels) {
    entry.rights = rights(circuit, *entry.channel);
    queue(circuit, Header{command::kAccessRights, 0, 0, 0, entry.cid, entry.rights});
  }
}

void Server::Impl::sendValue(Circuit& circuit, std::uint16_t command, std::uint16_t type,
                             std::uint32_t parameter2, const Channel& channel,
                             Snapshot* snapshot) {
  // The metadata only where the structure carries it, or a value shown as
  // text needs it (an enum's states, a number's precision).
  const bool needsMetadata =
      (type >= dbr::kGr && type < dbr::kPutAckT) || type % 7 == dbr::kString;
  Snapshot own;
  Snapshot& taken = snapshot != nullptr ? *snapshot : own;
  if (!taken.reading) {
    taken.reading = channel.read();
  }
  if (needsMetadata && !taken.metadata) {
    taken.metadata = channel.metadata();
  }
  std::vector<std::uint8_t> payload;
  encodeDbr(payload, type, channel.nativeType(), *taken.reading,
            needsMetadata ? *taken.metadata : Metadata{},
            type == dbr::kClassName ? channel.className() : std::string());
  queue(circuit, Header{command, 0, type, 1, status::kNormal, parameter2}, payload);
}

void Server::Impl::sendUpdate(Circuit& circuit, std::uint32_t id, Subscription& subscription,
                              Snapshot* snapshot) {
  if (circuit.eventsOff || circuit.queued() >= kMonitorHold) {
    subscription.held = true;
    return;
  }
  subscription.held = false;
  const auto entry = circuit.channels.find(subscription.sid);
  if (entry != circuit.channels.end()) {
    sendValue(circuit, command::kEventAdd, subscription.type, id, *entry->second.channel,
              snapshot);
  }
}

void Server::Impl::releaseHeld(Circuit& circuit) {
  for (auto& [id, subscription] : circuit.subscriptions) {
    if (subscription.held) {
      sendUpdate(circuit, id, subscription);
    }
  }
}

void Server::Impl::takeMail() {
  std::unordered_map<Channel*, std::pair<std::shared_ptr<Channel>, std::uint16_t>> posts;
  std::vector<Finished> finished;
  {
    std::lock_guard lock(mailbox_->mutex);
    posts.swap(mailbox_->posts);
    finished.swap(mailbox_->finished);
  }
  // The changes first, then the writes that ended: a client told that its
  // write with completion is done already holds the values it led to (as
  // a record posts its monitors before its put callback).
  // Each channel posted is read once for all its subscribers: every one of
  // them gets the same value.
  std::unordered_map<Channel*, Snapshot> snapshots;
  for (auto& [number, circuit] : circuits_) {
    if (circuit.draining || posts.empty()) {
      continue;
    }
    for (auto& [id, subscription] : circuit.subscriptions) {
      const auto entry = circuit.channels.find(subscription.sid);
      if (entry == circuit.channels.end()) {
        continue;
      }
      const auto post = posts.find(entry->second.channel.get());
      if (post != posts.end() && (post->second.second & subscription.mask) != 0) {
        sendUpdate(circuit, id, subscription, &snapshots[post->first]);
      }
    }
  }
  for (const Finished& done : finished) {
    const auto found = circuits_.find(done.circuit);
    if (found == circuits_.end() || found->second.draining || found->second.fd < 0) {
      continue;
    }
    queue(found->second, Header{command::kWriteNotify, 0, done.type, done.count,
                                writeStatusCode(done.status), done.ioid});
  }
}

bool Server::Impl::searchReply(std::vector<std::uint8_t>& out, const Message& message,
                               std::uint32_t address, bool tcp) {
  const std::string name = payloadText(message.payload);
  const bool served = !name.empty() && provider_.find(name) != nullptr;
  if (!served) {
    if (tcp && message.header.dataType == kSearchDoReply) {
      appendMessage(out, Header{command::kNotFound, 0, kSearchDoReply, message.header.count,
                                message.header.parameter1, message.header.parameter2});
    }
    return false;
  }
  std::vector<std::uint8_t> payload;
  wire::put16(payload, kMinorVersion);
  // The address the client is to connect to: the interface's, or all ones
  // for "the address this reply comes from".
  const std::uint32_t serverAddress = address == INADDR_ANY ? 0xFFFFFFFFu : address;
  appendMessage(out, Header{command::kSearch, 0, tcpPort_, 0, serverAddress,
                            message.header.parameter1},
                payload);
  return true;
}

void Server::Impl::serveUdp(int fd, std::uint32_t ownAddress) {
  std::vector<std::uint8_t> datagram(0x10000);
  for (int taken = 0; taken < kMostPerPass; ++taken) {
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(fd, datagram.data(), datagram.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) {
      return;
    }
    const auto bytes = std::span<const std::uint8_t>(datagram.data(), static_cast<std::size_t>(n));
    std::vector<std::uint8_t> reply;
    bool answered = false;
    // A client of minor version 11 or later numbers its datagrams in the
    // VERSION before its searches; the reply's VERSION gives the number
    // back, marked valid, so the client can time its searches by it.
    std::uint16_t sequenceMark = 0;
    std::uint32_t sequence = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
      Message message;
      std::size_t consumed = 0;
      std::string why;
      if (decodeMessage(bytes.subspan(at), options_.maxPayload, &message, &consumed, &why) !=
          Decode::kMessage) {
        break;  // the rest of a bad datagram is not looked at
      }
      at += consumed;
      if (message.header.command == command::kVersion) {
        const bool numbered = message.header.count >= kFirstSequencedMinor;
        sequenceMark = numbered ? kSequenceValid : 0;
        sequence = numbered ? message.header.parameter1 : 0;
      }
      if (message.header.command == command::kSearch) {
        if (!answered) {
          // The reply names the server's version before the first answer.
          appendMessage(reply, Header{command::kVersion, 0, sequenceMark, kMinorVersion,
                                      sequence, 0});
        }
        answered = searchReply(reply, message, ownAddress, false) || answered;
        if (!answered) {
          reply.clear();
        }
      }
    }
    if (answered) {
      sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), size);
    }
  }
}

void Server::Impl::sendBeacon() {
  const std::uint32_t address =
      options_.interfaces.size() == 1 ? options_.interfaces.front() : 0;
  std::vector<std::uint8_t> beacon;
  appendMessage(beacon,
                Header{command::kBeacon, 0, kMinorVersion, tcpPort_, beaconCount_++, address});
  for (const sockaddr_in& target : beaconTargets_) {
    sendto(beaconSocket_, beacon.data(), beacon.size(), 0,
           reinterpret_cast<const sockaddr*>(&target), sizeof target);
  }
  nextBeacon_ = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                         std::chrono::duration<double>(beaconGap_));
  beaconGap_ = std::min(beaconGap_ * 2, options_.beaconPeriod);
}

ChannelEntry* Server::Impl::channelOf(Circuit& circuit, const Message& message,
                                      std::uint32_t sid) {
  const auto found = circuit.channels.find(sid);
  if (found == circuit.channels.end()) {
    fail(circuit, message.header, 0, status::kBadChannel,
         commandName(message.header.command) + " for channel " + std::to_string(sid) +
             ", which is not this circuit's");
    return nullptr;
  }
  return &found->second;
}

bool Server::Impl::checkType(Circuit& circuit, const Message& message, std::uint32_t cid,
                             std::uint32_t* code) {
  const Header& header = message.header;
  if (!knownType(header.dataType)) {
    fail(circuit, header, cid, status::kBadType,
         commandName(header.command) + " of DBR type " + std::to_string(header.dataType) +
             ", which is no type of the protocol");
    return false;
  }
  *code = !servedType(header.dataType) ? status::kBadType
          : header.count > 1           ? status::kBadCount
                                       : status::kNormal;
  return true;
}

bool Server::Impl::createChannel(Circuit& circuit, const Message& message) {
  const std::uint32_t cid = message.header.parameter1;
  const std::string name = payloadText(message.payload);
  std::shared_ptr<Channel> channel = name.empty() ? nullptr : provider_.find(name);
  if (!channel) {
    queue(circuit, Header{command::kCreateChannelFailed, 0, 0, 0, cid, 0});
    return true;
  }
  if (circuit.channels.size() >= kMostPerCircuit) {
    fail(circuit, message.header, cid, status::kAllocMem,
         "more than " + std::to_string(kMostPerCircuit) + " channels on one circuit");
    return false;
  }
  const std::uint32_t sid = circuit.nextSid++;
  ChannelEntry& entry = circuit.channels[sid];
  entry.cid = cid;
  entry.channel = std::move(channel);
  entry.rights = rights(circuit, *entry.channel);
  queue(circuit, Header{command::kAccessRights, 0, 0, 0, cid, entry.rights});
  queue(circuit, Header{command::kCreateChannel, 0,
                        static_cast<std::uint16_t>(entry.channel->nativeType()), 1, cid, sid});
  return true;
}

bool Server::Impl::readNotify(Circuit& circuit, const Message& message) {
  const Header& header = message.header;
  ChannelEntry* entry = channelOf(circuit, message, header.parameter1);
  std::uint32_t code = 0;
  if (entry == nullptr || !checkType(circuit, message, entry->cid, &code)) {
    return false;
  }
  if (code != status::kNormal) {
    queue(circuit, Header{command::kReadNotify, 0, header.dataType, header.count, code,
                          header.parameter2});
    return true;
  }
  sendValue(circuit, command::kReadNotify, header.dataType, header.parameter2, *entry->channel);
  return true;
}

bool Server::Impl::write(Circuit& circuit, const Message& message, bool notify) {
  const Header& header = message.header;
  ChannelEntry* entry = channelOf(circuit, message, header.parameter1);
  if (entry == nullptr) {
    return false;
  }
  if (!knownType(header.dataType)) {
    fail(circuit, header, entry->cid, status::kBadType,
         commandName(header.command) + " of DBR type " + std::to_string(header.dataType) +
             ", which is no type of the protocol");
    return false;
  }
  // A refusal: WRITE_NOTIFY is answered with the status, WRITE with an
  // ERROR message as its only answer.
  const auto refuse = [&](std::uint32_t code, const std::string& text) {
    if (notify) {
      queue(circuit, Header{command::kWriteNotify, 0, header.dataType, header.count, code,
                            header.parameter2});
    } else {
      sendError(circuit, header, entry->cid, code, text);
    }
    return true;
  };
  if ((entry->rights & kWriteRight) == 0) {
    return refuse(status::kNoWriteAccess, "no write access");
  }
  if (header.count != 1) {
    return refuse(status::kBadCount, "a write of " + std::to_string(header.count) +
                                         " elements to a channel of one");
  }
  Channel& channel = *entry->channel;
  std::string why;
  const auto value =
      decodeWrite(header.dataType, message.payload, channel.nativeType(), channel.metadata(), &why);
  if (!value) {
    return refuse(header.dataType >= dbr::kSts ? status::kBadType : status::kPutFail, why);
  }
  Completion done;
  if (notify) {
    done = [mailbox = std::weak_ptr<Mailbox>(mailbox_), circuitNumber = circuit.client.circuit,
            ioid = header.parameter2, type = header.dataType, count = header.count,
            called = std::make_shared<std::atomic<bool>>(false)](WriteStatus status) {
      if (called->exchange(true)) {
        return;
      }
      const auto box = mailbox.lock();
      if (!box) {
        return;
      }
      std::lock_guard lock(box->mutex);
      if (box->stopping || box->wake < 0) {
        return;
      }
      box->finished.push_back(Finished{circuitNumber, ioid, type, count, status});
      box->ring();
    };
  }
  const WriteStatus status = channel.write(circuit.client, *value, done);
  if (status != WriteStatus::kDone && notify) {
    // Answered by way of the completion, after the changes the write posted
    // (a refused move's LVIO): a client reads them once it has the answer.
    done(status);
    return true;
  }
  if (status != WriteStatus::kDone) {
    return refuse(writeStatusCode(status), status == WriteStatus::kNoAccess
                                               ? "no write access"
                                               : "the channel refused the value");
  }
  return true;
}

bool Server::Impl::eventAdd(Circuit& circuit, const Message& message) {
  const Header& header = message.header;
  ChannelEntry* entry = channelOf(circuit, message, header.parameter1);
  if (entry == nullptr) {
    return false;
  }
  if (message.payload.size() < 16) {
    fail(circuit, header, entry->cid, status::kBadMask,
         "CA_PROTO_EVENT_ADD with " + std::to_string(message.payload.size()) +
             " bytes of payload (16 expected)");
    return false;
  }
  std::uint32_t code = 0;
  if (!checkType(circuit, message, entry->cid, &code)) {
    return false;
  }
  if (code != status::kNormal) {
    sendError(circuit, header, entry->cid, code, "a subscription the server cannot serve");
    return true;
  }
  if (circuit.subscriptions.size() >= kMostPerCircuit &&
      !circuit.subscriptions.contains(header.parameter2)) {
    fail(circuit, header, entry->cid, status::kAllocMem,
         "more than " + std::to_string(kMostPerCircuit) + " subscriptions on one circuit");
    return false;
  }
  Subscription& subscription = circuit.subscriptions[header.parameter2];
  subscription.sid = header.parameter1;
  subscription.type = header.dataType;
  subscription.mask = wire::get16(message.payload, 12);
  if (subscription.mask == 0) {
    subscription.mask = kValueMask | kAlarmMask;
  }
  // The first update goes out at once, whatever the queue holds.
  subscription.held = false;
  sendValue(circuit, command::kEventAdd, subscription.type, header.parameter2, *entry->channel);
  return true;
}

bool Server::Impl::eventCancel(Circuit& circuit, const Message& message) {
  const Header& header = message.header;
  const auto found = circuit.subscriptions.find(header.parameter2);
  if (found == circuit.subscriptions.end() || found->second.sid != header.parameter1) {
    fail(circuit, header, 0, status::kBadMonitor,
         "CA_PROTO_EVENT_CANCEL of subscription " + std::to_string(header.parameter2) +
             ", which is not this circuit's");
    return false;
  }
  // The last reply of a subscription: EVENT_ADD with no value.
  queue(circuit, Header{command::kEventAdd, 0, found->second.type, 0, header.parameter1,
                        header.parameter2});
  circuit.subscriptions.erase(found);
  return true;
}

bool Server::Impl::clearChannel(Circuit& circuit, const Message& message) {
  const Header& header = message.header;
  if (channelOf(circuit, message, header.parameter1) == nullptr) {
    return false;
  }
  circuit.channels.erase(header.parameter1);
  std::erase_if(circuit.subscriptions,
                [&](const auto& item) { return item.second.sid == header.parameter1; });
  queue(circuit, Header{command::kClearChannel, 0, 0, 0, header.parameter1, header.parameter2});
  return true;
}

bool Server::Impl::handle(Circuit& circuit, const Message& message) {
  const Header& header = message.header;
  switch (header.command) {
    case command::kVersion:
      circuit.minorVersion = static_cast<std::uint16_t>(header.count);
      return true;
    case command::kHostName:
    case command::kClientName: {
      std::string& name =
          header.command == command::kHostName ? circuit.client.host : circuit.client.user;
      std::string text = payloadText(message.payload);
      if (text != name) {
        name = std::move(text);
        resendRights(circuit);
      }
      return true;
    }
    case command::kCreateChannel:
      return createChannel(circuit, message);
    case command::kReadNotify:
      return readNotify(circuit, message);
    case command::kWrite:
      return write(circuit, message, false);
    case command::kWriteNotify:
      return write(circuit, message, true);
    case command::kEventAdd:
      return eventAdd(circuit, message);
    case command::kEventCancel:
      return eventCancel(circuit, message);
    case command::kEventsOff:
      circuit.eventsOff = true;
      return true;
    case command::kEventsOn:
      circuit.eventsOff = false;
      releaseHeld(circuit);
      return true;
    case command::kClearChannel:
      return clearChannel(circuit, message);
    case command::kEcho:
    case command::kReadSync:
      queue(circuit, Header{header.command, 0, 0, 0, header.parameter1, header.parameter2});
      return true;
    case command::kSearch:
      searchReply(circuit.out, message, INADDR_ANY, true);
      return true;
    default:
      fail(circuit, header, 0, status::kInternal,
           "a request the server does not serve (" + commandName(header.command) + ")");
      return false;
  }
}

Server::Server(Provider& provider, ServerOptions options)
    : impl_(std::make_unique<Impl>(provider, std::move(options))) {}

Server::~Server() { impl_->stop(); }

bool Server::start(std::string* why) { return impl_->start(why); }

void Server::post(const std::shared_ptr<Channel>& channel, std::uint16_t mask) {
  impl_->post(channel, mask);
}

void Server::stop() { impl_->stop(); }

std::uint16_t Server::tcpPort() const { return impl_->tcpPort_; }

std::uint16_t Server::udpPort() const { return impl_->udpPort_; }

std::size_t Server::circuitCount() const { return impl_->circuitCount_; }

}  // namespace ca
