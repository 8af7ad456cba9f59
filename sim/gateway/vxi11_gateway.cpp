#include "sim/gateway/vxi11_gateway.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "gpib/stream/tcp_socket.h"
#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/onc_rpc.h"
#include "gpib/vxi11/rpc_client.h"
#include "gpib/vxi11/xdr.h"

namespace sim::gateway {
namespace {

using namespace gpib::vxi11;
using std::chrono::milliseconds;

// The interrupt channel and the system's port mapper are reached on loopback.
constexpr char kLoopback[] = "127.0.0.1";
constexpr std::size_t kMaxConnections = 8;
constexpr milliseconds kSendTime{2000};

struct Connection {
  gpib::TcpSocket socket;
  RecordReader records{kMaxData + 4096};
  bool mapper = false;
  std::uint64_t id = 0;  // tells the service's links of each client apart
};

// The interrupt channel's socket: a connection from here back to the client.
class InterruptSocket final : public InterruptLine {
 public:
  bool open(std::uint16_t port) override {
    std::string error;
    socket_ = gpib::TcpSocket::Connect(kLoopback, port, gpib::Clock::now() + kSendTime, error);
    return socket_.open();
  }
  bool isOpen() const override { return socket_.open(); }
  bool send(const std::string& record) override {
    return socket_.sendAll(record, gpib::Clock::now() + kSendTime);
  }
  void close() override { socket_.close(); }

 private:
  gpib::TcpSocket socket_;
};

// Sets (or unsets) the core channel's port with the port mapper at
// 127.0.0.1:`mapper`; false with `error` set when it is not done.
bool tellPortMapper(std::uint16_t mapper, std::uint32_t procedure, std::uint16_t port,
                    std::string& error) {
  RpcClient client;
  const auto deadline = gpib::Clock::now() + kSendTime;
  if (!client.connect(kLoopback, mapper, deadline, error)) return false;
  const RpcClient::Result r =
      client.call(kPortMapperProgram, kPortMapperVersion, procedure,
                  Mapping{kCoreProgram, kCoreVersion, kProtocolTcp, port}.encode(), deadline);
  XdrReader answer(r.results);
  const bool done = r.outcome == RpcClient::Outcome::kOk && answer.boolean() && answer.ok();
  if (!done) {
    error = "the port mapper at 127.0.0.1:" + std::to_string(mapper) +
            (r.outcome == RpcClient::Outcome::kOk ? " refused the mapping"
                                                  : " did not answer");
  }
  return done;
}

}  // namespace

struct Vxi11Gateway::Impl {
  explicit Impl(GatewayConfig c) : config(c), service(c, interrupts) {}

  GatewayConfig config;
  InterruptSocket interrupts;
  GatewayService service;
  mutable std::mutex mutex;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> frozen{false};
  bool registered = false;
  gpib::TcpSocket coreListener;
  gpib::TcpSocket mapperListener;
  gpib::TcpSocket abortListener;
  std::uint16_t abortPortNumber = 0;
  std::thread abortThread;
  std::uint16_t corePort = 0;
  std::uint16_t mapperPortNumber = 0;
  std::deque<Connection> connections;
  std::uint64_t lastConnectionId = 0;

  RpcReply serveMapper(const RpcCall& call) {
    RpcReply reply;
    reply.xid = call.xid;
    if (call.program != kPortMapperProgram) {
      reply.stat = AcceptStat::kProgUnavail;
    } else if (call.procedure == 0) {
      // NULL: answers with nothing.
    } else if (call.procedure != kPortMapperGetPort) {
      reply.stat = AcceptStat::kProcUnavail;
    } else if (const auto m = Mapping::decode(call.arguments)) {
      const bool core = m->program == kCoreProgram && m->version == kCoreVersion &&
                        m->protocol == kProtocolTcp;
      reply.results = PortResult{core ? corePort : 0u}.encode();
    } else {
      reply.stat = AcceptStat::kGarbageArgs;
    }
    return reply;
  }

  // Serves every whole call that has arrived on `c`; false to close it.
  bool serve(Connection& c) {
    while (std::optional<std::string> message = c.records.next()) {
      const std::optional<RpcCall> call = DecodeCall(*message);
      if (!call) return false;
      const std::optional<RpcReply> reply =
          c.mapper ? serveMapper(*call) : service.serveCore(*call, c.id);
      if (!reply) return false;
      const std::string bytes = EncodeReply(*reply);
      const auto deadline = gpib::Clock::now() + kSendTime;
      if (!c.mapper && service.takeFault(GatewayFault::kStaleXid)) {
        // An answer to an earlier call, with nothing a client could use.
        RpcReply stale;
        stale.xid = reply->xid - 1;
        if (!c.socket.sendAll(MarkRecord(EncodeReply(stale), config.fragmentBytes), deadline)) {
          return false;
        }
      }
      if (!c.socket.sendAll(MarkRecord(bytes, config.fragmentBytes), deadline)) return false;
    }
    return !c.records.failed();
  }

  void dropAll() {
    connections.clear();
    service.dropLinks();
  }

  void accept(gpib::TcpSocket& listener, bool mapper) {
    for (gpib::TcpSocket s = listener.accept(); s.open(); s = listener.accept()) {
      if (connections.size() >= kMaxConnections) continue;  // closed at once
      Connection c;
      c.socket = std::move(s);
      c.mapper = mapper;
      c.id = ++lastConnectionId;
      connections.push_back(std::move(c));
    }
  }

  std::optional<RpcReply> serveAbort(const RpcCall& call) {
    // A gateway without an abort channel behind its port answers nothing.
    if (!config.abortAnswers) return std::nullopt;
    RpcReply reply;
    reply.xid = call.xid;
    if (call.program != kAbortProgram) {
      reply.stat = AcceptStat::kProgUnavail;
    } else if (call.version != kAbortVersion) {
      reply.stat = AcceptStat::kProgMismatch;
    } else if (call.procedure == kNullProcedure) {
      // NULL: answers with nothing.
    } else if (call.procedure != kDeviceAbort) {
      reply.stat = AcceptStat::kProcUnavail;
    } else if (const std::optional<LinkId> lid = LinkId::decode(call.arguments)) {
      reply.results = DeviceError{service.abort(lid->lid)}.encode();
    } else {
      reply.stat = AcceptStat::kGarbageArgs;
    }
    return reply;
  }

  // The abort channel: its own connections, served beside the core channel.
  void runAbort() {
    std::deque<Connection> open;
    while (!stopping) {
      if (frozen) {
        std::this_thread::sleep_for(milliseconds(5));
        continue;
      }
      std::vector<int> fds = {abortListener.fd()};
      for (const Connection& c : open) fds.push_back(c.socket.fd());
      const int ready = gpib::WaitReadable(fds.data(), static_cast<int>(fds.size()),
                                           gpib::Clock::now() + milliseconds(20));
      if (frozen || ready < 0) continue;
      if (ready == 0) {
        for (gpib::TcpSocket s = abortListener.accept(); s.open(); s = abortListener.accept()) {
          if (open.size() >= kMaxConnections) continue;  // closed at once
          Connection c;
          c.socket = std::move(s);
          open.push_back(std::move(c));
        }
        continue;
      }
      const auto index = static_cast<std::size_t>(ready - 1);
      Connection& c = open[index];
      bool closed = false;
      c.records.feed(c.socket.receive(gpib::Clock::now(), closed));
      bool keep = !closed;
      while (keep) {
        const std::optional<std::string> message = c.records.next();
        if (!message) break;
        const std::optional<RpcCall> call = DecodeCall(*message);
        if (!call) {
          keep = false;
          break;
        }
        if (const std::optional<RpcReply> reply = serveAbort(*call)) {
          keep = c.socket.sendAll(MarkRecord(EncodeReply(*reply)),
                                  gpib::Clock::now() + kSendTime);
        }
      }
      if (!keep || c.records.failed()) open.erase(open.begin() + static_cast<long>(index));
    }
  }

  void run() {
    while (!stopping) {
      if (frozen) {
        std::this_thread::sleep_for(milliseconds(5));
        continue;
      }
      std::vector<int> fds = {coreListener.fd(), mapperListener.fd()};
      {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Connection& c : connections) fds.push_back(c.socket.fd());
      }
      const bool watchSrq = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return service.interruptsWanted();
      }();
      const auto deadline = gpib::Clock::now() + milliseconds(watchSrq ? 1 : 20);
      const int ready = gpib::WaitReadable(fds.data(), static_cast<int>(fds.size()), deadline);
      std::lock_guard<std::mutex> lock(mutex);
      if (frozen) continue;
      if (ready == 0) accept(coreListener, false);
      if (ready == 1) accept(mapperListener, true);
      if (ready >= 2) {
        const std::size_t index = static_cast<std::size_t>(ready - 2);
        if (index < connections.size()) {
          Connection& c = connections[index];
          bool closed = false;
          const std::string bytes = c.socket.receive(gpib::Clock::now(), closed);
          c.records.feed(bytes);
          if (closed || !serve(c)) {
            const bool wasCore = !c.mapper;
            const std::uint64_t id = c.id;
            connections.erase(connections.begin() + static_cast<long>(index));
            // The links of a lost client go with it, as on a real gateway.
            // A port mapper connection open meanwhile stays.
            if (wasCore && std::none_of(connections.begin(), connections.end(),
                                        [](const Connection& k) { return !k.mapper; })) {
              service.dropLinks();
            } else if (wasCore) {
              service.dropLinksOf(id);
            }
          }
        }
      }
      service.sendInterrupts();
    }
  }
};

Vxi11Gateway::Vxi11Gateway(GatewayConfig config) : impl_(std::make_unique<Impl>(config)) {}

Vxi11Gateway::~Vxi11Gateway() { stop(); }

bool Vxi11Gateway::start(std::string& error) {
  Impl& m = *impl_;
  if (m.thread.joinable()) return true;
  m.coreListener = gpib::TcpSocket::Listen(m.config.address, m.config.port, error);
  if (!m.coreListener.open()) return false;
  m.mapperListener = gpib::TcpSocket::Listen(m.config.address, m.config.mapperPort, error);
  if (!m.mapperListener.open()) return false;
  m.abortListener = gpib::TcpSocket::Listen(m.config.address, 0, error);
  if (!m.abortListener.open()) return false;
  m.abortPortNumber = m.abortListener.localAddress().port;
  m.service.setAbortPort(m.abortPortNumber);
  m.corePort = m.coreListener.localAddress().port;
  m.mapperPortNumber = m.mapperListener.localAddress().port;
  if (m.config.registerAt != 0) {
    // A mapping left by an earlier run that ended without unsetting it
    // would make SET refuse.
    std::string ignored;
    tellPortMapper(m.config.registerAt, kPortMapperUnset, 0, ignored);
    if (!tellPortMapper(m.config.registerAt, kPortMapperSet, m.corePort, error)) return false;
    m.registered = true;
  }
  m.stopping = false;
  m.thread = std::thread([&m] { m.run(); });
  m.abortThread = std::thread([&m] { m.runAbort(); });
  return true;
}

void Vxi11Gateway::stop() {
  Impl& m = *impl_;
  m.stopping = true;
  // A gateway switched off ends the call it was serving.
  while (m.thread.joinable() && m.service.waitingForDevice()) m.service.abortWaiting();
  if (m.thread.joinable()) m.thread.join();
  if (m.abortThread.joinable()) m.abortThread.join();
  std::lock_guard<std::mutex> lock(m.mutex);
  m.dropAll();
  m.coreListener.close();
  m.mapperListener.close();
  m.abortListener.close();
  if (m.registered) {
    std::string ignored;
    tellPortMapper(m.config.registerAt, kPortMapperUnset, 0, ignored);
    m.registered = false;
  }
}

std::uint16_t Vxi11Gateway::port() const { return impl_->corePort; }
std::uint16_t Vxi11Gateway::mapperPort() const { return impl_->mapperPortNumber; }
std::uint16_t Vxi11Gateway::abortPort() const { return impl_->abortPortNumber; }
bool Vxi11Gateway::waitingForDevice() const { return impl_->service.waitingForDevice(); }

void Vxi11Gateway::inject(GatewayFault fault) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->service.inject(fault);
}

void Vxi11Gateway::dropConnections() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->dropAll();
}

void Vxi11Gateway::freeze(bool frozen) {
  // Taken between two calls: once this returns, nothing more is served.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->frozen = frozen;
}

void Vxi11Gateway::closeInterruptChannel() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->interrupts.close();
}

void Vxi11Gateway::inspect(const std::function<void(VirtualController&, SimulatedBus&)>& look) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  look(impl_->service.controller(), impl_->service.bus());
}

void Vxi11Gateway::startRecord() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->service.startRecord();
}

std::vector<Served> Vxi11Gateway::takeRecord() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->service.takeRecord();
}

long Vxi11Gateway::calls() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->service.calls();
}

}  // namespace sim::gateway
