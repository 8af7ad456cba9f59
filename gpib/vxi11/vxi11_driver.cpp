#include "gpib/vxi11/vxi11_driver.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "gpib/constants.h"
#include "gpib/timeout_codes.h"

namespace gpib::vxi11 {
namespace {

using std::chrono::milliseconds;

// Every call may take the device's own time limit plus this much for the
// network and the gateway.
constexpr milliseconds kCallMargin{1000};
constexpr milliseconds kConnectTime{3000};
// A write on a lost connection tries a new one within this time (connection,
// port mapper and every link), at most once per kRetryPause: a gateway that
// does not answer costs a stop command no more than this.
constexpr milliseconds kReconnectTime{400};
constexpr milliseconds kRetryPause{2000};
// How long the gateway's connection back for the interrupt channel may take.
constexpr milliseconds kInterruptConnectTime{500};
// Interface-link calls carry no device time limit of their own.
constexpr std::uint32_t kInterfaceTimeoutMs = 1000;
// What a link that names no maximum receive size is taken to accept: the least
// any gateway must.
constexpr std::uint32_t kDefaultRecvSize = 1024;
constexpr std::uint32_t kLongestTimeoutMs = 1000u * 1000u;
constexpr char kInterruptHandle[] = "t55t65";
constexpr std::uint32_t kProbeTimeoutMs = 100;
// A gateway without device_clear: the clear reads the device's output away
// in reads of this size, each ending after this long without a byte, and
// gives up after this many (a device that talks without end).
constexpr std::uint32_t kDrainChunk = 1024;
constexpr std::uint32_t kDrainTimeoutMs = 50;
constexpr int kDrainReads = 64;
// How long create_link waits for a device lock another link holds: a device
// in use is refused at once, and a link made again after a lost connection
// gives the gateway a moment to see that connection's end.
constexpr std::uint32_t kLockWaitMs = 0;
constexpr std::uint32_t kRelockWaitMs = 200;
constexpr unsigned kRequestService = 0x40;

// The time limit of an ibdev timeout code in milliseconds. Below 10 ms a
// gateway cannot keep time; a code outside the table gets the longest limit.
std::uint32_t timeoutMs(int code) {
  const std::optional<milliseconds> limit = TimeoutLimit(code, milliseconds(10));
  return limit ? static_cast<std::uint32_t>(limit->count()) : kLongestTimeoutMs;
}

bool notOffered(const RpcClient::Result& r) {
  return r.outcome == RpcClient::Outcome::kRejected &&
         (r.stat == AcceptStat::kProcUnavail || r.stat == AcceptStat::kProgUnavail ||
          r.stat == AcceptStat::kProgMismatch);
}

int ioError(std::int32_t error) { return error == kIoTimeout ? kTimo : 0; }

}  // namespace

Vxi11Driver::Vxi11Driver(GatewayOptions options, BusNotice notice)
    : options_(std::move(options)),
      notice_(std::move(notice)),
      srq_(options_.srq),
      listener_(options_.listener) {}

Vxi11Driver::~Vxi11Driver() { disconnect(); }

int Vxi11Driver::done(int status, long count) {
  status_ = status;
  count_ = count;
  return status_;
}

void Vxi11Driver::tell(const std::string& reason) {
  if (reason == told_) return;
  told_ = reason;
  if (notice_) notice_(options_.label + ": " + reason);
}

Vxi11Driver::Link* Vxi11Driver::link(int ud) {
  const auto it = links_.find(ud);
  return it == links_.end() ? nullptr : &it->second;
}

Clock::time_point Vxi11Driver::deadlineFor(std::uint32_t ioTimeoutMs) const {
  const auto deadline = Clock::now() + milliseconds(ioTimeoutMs) + kCallMargin;
  return bound_ ? std::min(deadline, *bound_) : deadline;
}

void Vxi11Driver::tellFallback(const std::string& what) {
  if (std::find(fallbacksTold_.begin(), fallbacksTold_.end(), what) != fallbacksTold_.end()) return;
  fallbacksTold_.push_back(what);
  if (notice_) notice_(options_.label + ": " + what);
}

void Vxi11Driver::useStatusByteForSrq(const std::string& why) {
  stopInterrupts();
  srq_ = SrqMode::kStatusByte;
  tellFallback(why + "; SRQ is tested by serial poll from now on");
}

std::optional<std::uint16_t> Vxi11Driver::askPortMapper(std::string& error) {
  RpcClient mapper;
  auto deadline = Clock::now() + kConnectTime;
  if (bound_) deadline = std::min(deadline, *bound_);
  if (!mapper.connect(options_.host, options_.portMapper, deadline, error)) {
    error = "port mapper: " + error;
    return std::nullopt;
  }
  const RpcClient::Result r =
      mapper.call(kPortMapperProgram, kPortMapperVersion, kPortMapperGetPort,
                  Mapping{kCoreProgram, kCoreVersion, kProtocolTcp, 0}.encode(), deadline);
  const std::optional<PortResult> port =
      r.outcome == RpcClient::Outcome::kOk ? PortResult::decode(r.results) : std::nullopt;
  if (!port || port->port == 0 || port->port > 65535) {
    error = "the port mapper at " + options_.host + ":" + std::to_string(options_.portMapper) +
            (port ? " knows no VXI-11 core channel" : " did not answer GETPORT");
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port->port);
}

bool Vxi11Driver::connect(std::string& error) {
  if (client_.connected()) return true;
  if (lost_ && !links_.empty()) {
    if (relink(Clock::now() + kConnectTime, error)) return true;
    if (error.empty()) error = "the gateway did not answer create_link";
    return false;
  }
  disconnect();
  std::optional<std::uint16_t> port = options_.port;
  if (!port) port = askPortMapper(error);
  if (!port) return false;
  if (!client_.connect(options_.host, *port, Clock::now() + kConnectTime, error)) return false;
  corePort_ = *port;
  srq_ = options_.srq;
  listener_ = options_.listener;
  return true;
}

void Vxi11Driver::disconnect() {
  stopInterrupts();
  client_.close();
  links_.clear();
  interfaceUd_ = 0;
  lastDeviceUd_ = 0;
  lost_ = false;
  forgetSrq();
}

void Vxi11Driver::lose(const char* why) {
  if (!lost_ && !links_.empty()) {
    tell(std::string("the connection to the gateway is lost (") + why +
         "); the next write tries a new one");
  }
  // Nothing more is said to a gateway that is gone: the channels just close.
  interruptChannel_ = false;
  interrupts_.close();
  client_.close();
  // A connection newly lost may be tried again at once; one lost while being
  // made again waits for the pause.
  if (!lost_) lastRetry_ = Clock::time_point{};
  lost_ = true;
  for (auto& [ud, l] : links_) l.keptStatusByte.reset();
  forgetSrq();
}

bool Vxi11Driver::relink(Clock::time_point deadline, std::string& error) {
  lastRetry_ = Clock::now();
  client_.close();
  bound_ = deadline;
  std::optional<std::uint16_t> port = options_.port;
  if (!port) port = askPortMapper(error);
  bool made = port && client_.connect(options_.host, *port, deadline, error);
  for (auto it = links_.begin(); made && it != links_.end(); ++it) {
    CreateLinkResp resp;
    std::optional<std::int32_t> lid =
        createLink(it->second.device, resp,
                   it->second.locked ? std::optional<std::uint32_t>(kRelockWaitMs) : std::nullopt);
    if (!lid && client_.connected() && resp.error == kDeviceLocked) {
      lid = createLink(it->second.device, resp);
    }
    made = lid.has_value() && client_.connected();
    if (made) it->second.lid = *lid;
  }
  bound_.reset();
  if (!made) {
    client_.close();
    lost_ = true;
    return false;
  }
  lost_ = false;
  if (srq_ == SrqMode::kInterrupt && !startInterrupts()) {
    useStatusByteForSrq("the gateway did not open the interrupt channel again");
  }
  return true;
}

bool Vxi11Driver::retry() {
  if (!lost_) return client_.connected();
  if (Clock::now() - lastRetry_ < kRetryPause) return false;
  std::string error;
  return relink(Clock::now() + kReconnectTime, error);
}

RpcClient::Result Vxi11Driver::core(std::uint32_t procedure, const std::string& arguments,
                                    std::uint32_t ioTimeoutMs, std::optional<std::int32_t> lid) {
  {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    inCall_.active = true;
    inCall_.lid = lid;
    ++inCall_.serial;
    wake_.lower();
  }
  RpcClient::Result r = client_.call(kCoreProgram, kCoreVersion, procedure, arguments,
                                     deadlineFor(ioTimeoutMs), &wake_);
  {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    inCall_.active = false;
    wake_.lower();
  }
  callEnded_.notify_all();
  // Given up here: the gateway may still be busy with the call, and its
  // reply is still due. A new connection serves the next write.
  if (r.outcome == RpcClient::Outcome::kWoken) lose("a call given up");
  // No reply by the deadline: the gateway is taken for gone, so that the
  // calls after this one do not each wait a deadline of their own.
  if (r.outcome == RpcClient::Outcome::kTimeout) lose("no answer in time");
  if (r.outcome == RpcClient::Outcome::kLost) lose("closed or garbled");
  return r;
}

bool Vxi11Driver::abortCall(std::uint16_t port, std::int32_t lid,
                            Clock::time_point deadline) const {
  RpcClient channel;
  std::string error;
  if (!channel.connect(options_.host, port, deadline, error)) return false;
  const RpcClient::Result r =
      channel.call(kAbortProgram, kAbortVersion, kDeviceAbort, LinkId{lid}.encode(), deadline);
  const std::optional<DeviceError> e =
      r.outcome == RpcClient::Outcome::kOk ? DeviceError::decode(r.results) : std::nullopt;
  return e && e->error == kNoError;
}

void Vxi11Driver::cancelPending() {
  std::unique_lock<std::mutex> lock(cancelMutex_);
  if (!inCall_.active) return;
  const std::uint64_t serial = inCall_.serial;
  const std::optional<std::int32_t> lid = inCall_.lid;
  const std::uint16_t port = abortPort_;
  const auto ended = [&] { return !inCall_.active || inCall_.serial != serial; };
  if (lid && port != 0) {
    lock.unlock();
    const milliseconds abortTime(options_.abortMs);
    const bool aborted = abortCall(port, *lid, Clock::now() + abortTime);
    lock.lock();
    if (aborted) callEnded_.wait_for(lock, abortTime, ended);
  }
  if (!ended()) wake_.raise();
}

std::string Vxi11Driver::refusal(const std::string& device, const CreateLinkResp& resp) const {
  if (!client_.connected()) return "the gateway did not answer create_link";
  const std::string code = "error " + std::to_string(resp.error);
  const std::string name = ErrorName(resp.error);
  return "the gateway refused a link to '" + device +
         "': " + (name.empty() ? code : name + " (" + code + ")") +
         (resp.error == kDeviceLocked ? "; the device" + std::string(kInUse) +
                                            "another program, here or on another computer"
                                      : "");
}

std::optional<std::int32_t> Vxi11Driver::createLink(const std::string& device, CreateLinkResp& resp,
                                                    std::optional<std::uint32_t> lockTimeoutMs) {
  CreateLinkParms parms;
  parms.device = device;
  parms.lockDevice = lockTimeoutMs.has_value();
  parms.lockTimeout = lockTimeoutMs.value_or(0);
  resp = CreateLinkResp{};
  const RpcClient::Result r =
      core(kCreateLink, parms.encode(), kInterfaceTimeoutMs + parms.lockTimeout);
  const std::optional<CreateLinkResp> got =
      r.outcome == RpcClient::Outcome::kOk ? CreateLinkResp::decode(r.results) : std::nullopt;
  if (!got) return std::nullopt;
  resp = *got;
  if (resp.error != kNoError) return std::nullopt;
  if (resp.abortPort <= 65535) {
    std::lock_guard<std::mutex> lock(cancelMutex_);
    abortPort_ = static_cast<std::uint16_t>(resp.abortPort);
  }
  return resp.lid;
}

int Vxi11Driver::addLink(Link l) {
  int ud = 1;
  while (links_.count(ud) != 0) ++ud;
  links_[ud] = l;
  return ud;
}

int Vxi11Driver::ibfind(const std::string&) {
  std::string error;
  if (!connect(error)) {
    tell(error);
    return (fail(), -1);
  }
  if (interfaceUd_ != 0) return (done(kCmpl), interfaceUd_);
  CreateLinkResp resp;
  const std::optional<std::int32_t> lid = createLink(options_.interfaceName, resp);
  if (!lid) {
    tell(refusal(options_.interfaceName, resp));
    return (fail(), -1);
  }
  Link l;
  l.device = options_.interfaceName;
  l.lid = *lid;
  l.ioTimeoutMs = kInterfaceTimeoutMs;
  l.maxRecvSize = resp.maxRecvSize != 0 ? resp.maxRecvSize : kDefaultRecvSize;
  interfaceUd_ = addLink(l);
  told_.clear();
  if (srq_ == SrqMode::kInterrupt && !startInterrupts()) {
    useStatusByteForSrq("the gateway did not open the interrupt channel");
  }
  return (done(kCmpl), interfaceUd_);
}

int Vxi11Driver::ibconfig(int ud, int, int) { return link(ud) != nullptr ? done(kCmpl) : fail(); }

int Vxi11Driver::ibdev(int, int pad, int sad, int tmo, int eot, int eos) {
  std::string error;
  if (pad < 0 || pad > kMaxAddress || !IsSecondaryArgument(sad)) return (fail(), -1);
  if (!connect(error)) {
    tell(error);
    return (fail(), -1);
  }
  std::string device = options_.interfaceName;
  device += ',';
  device += std::to_string(pad);
  if (sad != 0) {
    device += ',';
    device += std::to_string(sad - kSecondaryBase);
  }
  std::string refused;
  std::string warning;
  std::shared_ptr<HeldLock> lockFile =
      TakeLockFile("vxi11-" + options_.host + "-" + std::to_string(corePort_) + "-" + device,
                   "'" + device + "' of the gateway " + options_.host, refused, warning);
  if (!refused.empty()) {
    tell(refused);
    return (fail(), -1);
  }
  if (!warning.empty()) tellFallback(warning);
  CreateLinkResp resp;
  const std::optional<std::int32_t> lid = createLink(device, resp, kLockWaitMs);
  if (!lid) {
    tell(refusal(device, resp));
    return (fail(), -1);
  }
  told_.clear();
  Link l;
  l.locked = true;
  l.lockFile = std::move(lockFile);
  l.device = device;
  l.lid = *lid;
  l.ioTimeoutMs = timeoutMs(tmo);
  l.eot = eot;
  l.eos = eos;
  l.maxRecvSize = resp.maxRecvSize != 0 ? resp.maxRecvSize : kDefaultRecvSize;
  lastDeviceUd_ = addLink(l);
  return (done(kCmpl), lastDeviceUd_);
}

int Vxi11Driver::ibonl(int ud, int v) {
  Link* l = link(ud);
  if (l == nullptr) return fail();
  if (v != 0) return done(kCmpl);
  if (client_.connected() && !lost_) {
    if (ud == interfaceUd_) stopInterrupts();
    core(kDestroyLink, LinkId{l->lid}.encode(), kInterfaceTimeoutMs);
  }
  links_.erase(ud);
  if (ud == interfaceUd_) interfaceUd_ = 0;
  if (ud == lastDeviceUd_) lastDeviceUd_ = 0;
  if (links_.empty()) disconnect();
  return done(kCmpl);
}

int Vxi11Driver::ibwrt(int ud, const void* buffer, long count) {
  if (buffer == nullptr || count < 0 || link(ud) == nullptr || !retry()) return fail();
  Link* l = link(ud);
  if (l == nullptr) return fail();
  const auto* bytes = static_cast<const char*>(buffer);
  const auto deadline = Clock::now() + milliseconds(l->ioTimeoutMs) + kCallMargin;
  long sent = 0;
  do {
    const long piece = std::min<long>(count - sent, static_cast<long>(l->maxRecvSize));
    WriteParms parms;
    parms.lid = l->lid;
    parms.ioTimeout = l->ioTimeoutMs;
    parms.flags = (sent + piece == count && l->eot != 0) ? kFlagEnd : 0;
    parms.data.assign(bytes + sent, static_cast<std::size_t>(piece));
    const RpcClient::Result r = core(kDeviceWrite, parms.encode(), l->ioTimeoutMs, l->lid);
    const std::optional<WriteResp> resp =
        r.outcome == RpcClient::Outcome::kOk ? WriteResp::decode(r.results) : std::nullopt;
    if (!resp) return fail(r.outcome == RpcClient::Outcome::kTimeout ? kTimo : 0, sent);
    sent += std::min<long>(resp->size, piece);
    if (resp->error != kNoError) return fail(ioError(resp->error), sent);
    // A gateway that takes nothing and reports no error would keep this loop
    // going: the deadline ends it.
    if (sent < count && Clock::now() >= deadline) return fail(kTimo, sent);
    l = link(ud);
    if (l == nullptr) return fail(0, sent);
  } while (sent < count);
  return done(kCmpl, sent);
}

int Vxi11Driver::ibrd(int ud, void* buffer, long count) {
  Link* l = link(ud);
  if (l == nullptr || lost_ || buffer == nullptr || count < 0) return fail();
  auto* bytes = static_cast<char*>(buffer);
  const auto deadline = Clock::now() + milliseconds(l->ioTimeoutMs) + kCallMargin;
  long got = 0;
  while (got < count) {
    ReadParms parms;
    parms.lid = l->lid;
    // No more than a reply may carry: a larger one would end the connection.
    // The loop asks again for the rest.
    parms.requestSize =
        static_cast<std::uint32_t>(std::min<long>(count - got, static_cast<long>(kMaxData)));
    parms.ioTimeout = l->ioTimeoutMs;
    if ((l->eos & kReos) != 0) {
      parms.flags = kFlagTermCharSet;
      parms.termChar = static_cast<char>(l->eos & 0xFF);
    }
    const RpcClient::Result r = core(kDeviceRead, parms.encode(), l->ioTimeoutMs, l->lid);
    const std::optional<ReadResp> resp =
        r.outcome == RpcClient::Outcome::kOk ? ReadResp::decode(r.results) : std::nullopt;
    if (!resp) return fail(r.outcome == RpcClient::Outcome::kTimeout ? kTimo : 0, got);
    // More than was asked for is not taken: the buffer holds `count` bytes.
    const std::size_t n = std::min<std::size_t>(resp->data.size(), count - got);
    std::memcpy(bytes + got, resp->data.data(), n);
    got += static_cast<long>(n);
    if (resp->error != kNoError) return fail(ioError(resp->error), got);
    if ((resp->reason & (kReasonEnd | kReasonTermChar)) != 0) return done(kCmpl | kEnd, got);
    if (got < count && Clock::now() >= deadline) return fail(kTimo, got);
    l = link(ud);
    if (l == nullptr) return fail(0, got);
  }
  return done(kCmpl, got);
}

std::optional<char> Vxi11Driver::readStatusByte(Link& l, int& io, std::uint32_t ioTimeoutMs) {
  io = 0;
  if (l.keptStatusByte) {
    const char kept = *l.keptStatusByte;
    l.keptStatusByte.reset();
    return kept;
  }
  GenericParms parms;
  parms.lid = l.lid;
  parms.ioTimeout = ioTimeoutMs != 0 ? ioTimeoutMs : l.ioTimeoutMs;
  const RpcClient::Result r = core(kDeviceReadStb, parms.encode(), parms.ioTimeout, l.lid);
  const std::optional<ReadStbResp> resp =
      r.outcome == RpcClient::Outcome::kOk ? ReadStbResp::decode(r.results) : std::nullopt;
  if (!resp) {
    io = r.outcome == RpcClient::Outcome::kTimeout ? kTimo : 0;
    return std::nullopt;
  }
  if (resp->error != kNoError) {
    io = ioError(resp->error);
    return std::nullopt;
  }
  return static_cast<char>(resp->stb);
}

int Vxi11Driver::ibrsp(int ud, char* spr) {
  Link* l = link(ud);
  if (l == nullptr || lost_ || spr == nullptr) return fail();
  int io = 0;
  const std::optional<char> stb = readStatusByte(*l, io);
  // A poll takes the request it answers: the next SRQ test asks anew.
  forgetSrq();
  if (!stb) return fail(io);
  *spr = *stb;
  return done(kCmpl);
}

int Vxi11Driver::ibclr(int ud) {
  // Like a write, the clear must reach the device after a lost connection:
  // the reply the device kept through it is what the clear is for.
  if (link(ud) == nullptr || !retry()) return fail();
  Link* l = link(ud);
  if (l == nullptr) return fail();
  GenericParms parms;
  parms.lid = l->lid;
  parms.ioTimeout = l->ioTimeoutMs;
  const RpcClient::Result r = core(kDeviceClear, parms.encode(), l->ioTimeoutMs);
  if (notOffered(r)) return drain(ud);
  const std::optional<DeviceError> resp =
      r.outcome == RpcClient::Outcome::kOk ? DeviceError::decode(r.results) : std::nullopt;
  if (!resp) return fail(r.outcome == RpcClient::Outcome::kTimeout ? kTimo : 0);
  if (resp->error != kNoError) return fail(ioError(resp->error));
  return done(kCmpl);
}

int Vxi11Driver::drain(int ud) {
  tellFallback("the gateway has no device_clear; a clear reads the device's output away");
  for (int read = 0; read < kDrainReads; ++read) {
    Link* l = link(ud);
    if (l == nullptr || lost_) return fail();
    ReadParms parms;
    parms.lid = l->lid;
    parms.requestSize = kDrainChunk;
    parms.ioTimeout = kDrainTimeoutMs;
    const RpcClient::Result r = core(kDeviceRead, parms.encode(), kDrainTimeoutMs);
    const std::optional<ReadResp> resp =
        r.outcome == RpcClient::Outcome::kOk ? ReadResp::decode(r.results) : std::nullopt;
    if (!resp) return fail(r.outcome == RpcClient::Outcome::kTimeout ? kTimo : 0);
    // The device has nothing more to say: its output is empty.
    if (resp->error == kIoTimeout && resp->data.empty()) return done(kCmpl);
    if (resp->error != kNoError && resp->error != kIoTimeout) return fail(ioError(resp->error));
  }
  return fail(kTimo);
}

bool Vxi11Driver::interfaceCommand(std::int32_t cmd, const std::string& data, bool& offered) {
  offered = true;
  Link* iface = link(interfaceUd_);
  if (iface == nullptr || lost_) return false;
  DocmdParms parms;
  parms.lid = iface->lid;
  parms.ioTimeout = iface->ioTimeoutMs;
  parms.cmd = cmd;
  parms.dataSize = cmd == kDocmdSendCommand ? 1 : static_cast<std::int32_t>(data.size());
  parms.dataIn = data;
  const RpcClient::Result r = core(kDeviceDocmd, parms.encode(), iface->ioTimeoutMs, iface->lid);
  const std::optional<DocmdResp> resp =
      r.outcome == RpcClient::Outcome::kOk ? DocmdResp::decode(r.results) : std::nullopt;
  if (notOffered(r) || (resp && resp->error == kOperationNotSupported)) offered = false;
  if (!resp || resp->error != kNoError) return false;
  docmdOut_ = resp->dataOut;
  return true;
}

std::optional<bool> Vxi11Driver::busStatus(std::uint16_t request, bool& offered) {
  const std::string data = {static_cast<char>(request >> 8), static_cast<char>(request & 0xFF)};
  if (!interfaceCommand(kDocmdBusStatus, data, offered)) return std::nullopt;
  return std::any_of(docmdOut_.begin(), docmdOut_.end(), [](char c) { return c != 0; });
}

int Vxi11Driver::ibln(int ud, int pad, int sad, short* listen) {
  Link* l = link(ud);
  if (l == nullptr || lost_ || listen == nullptr || pad < 0 || pad > kMaxAddress) return fail();
  *listen = 0;
  if (listener_ == ListenerMode::kDocmd) {
    // Find Listeners: address the unit as the only listener, release ATN,
    // and read NDAC. While ATN is true every device on the bus takes part in
    // the handshake and holds NDAC; with ATN false only a listener does.
    // ATN stays released: the gateway asserts it again for the next call
    // that sends commands, and a write or read needs it false.
    std::string command = {kUnlisten, static_cast<char>(kListenAddress + pad)};
    if (sad != 0) command.push_back(static_cast<char>(sad));
    const std::string release = {'\0', '\0'};
    bool offered = true;
    if (interfaceCommand(kDocmdSendCommand, command, offered) &&
        interfaceCommand(kDocmdAtnControl, release, offered)) {
      const std::optional<bool> ndac = busStatus(kBusStatusNdac, offered);
      if (ndac) {
        *listen = *ndac ? 1 : 0;
        return done(kCmpl);
      }
    }
    if (offered || !client_.connected()) return fail();
    listener_ = ListenerMode::kStatusByte;
    tellFallback("the gateway has no bus commands; the listener probe is a serial poll");
    l = link(ud);
    if (l == nullptr) return fail();
  }
  if (listener_ == ListenerMode::kStatusByte) {
    // A device that answers a serial poll is there. Its byte is kept for the
    // next poll, so a request for service is not lost to the probe. A device
    // answers a poll at once or not at all: a short limit keeps ten probes of
    // an empty address near a second.
    int io = 0;
    const std::optional<char> stb = readStatusByte(*l, io, kProbeTimeoutMs);
    if (!client_.connected()) return fail();
    if (stb) {
      if ((static_cast<unsigned char>(*stb) & kRequestService) != 0) l->keptStatusByte = stb;
      *listen = 1;
    }
    return done(kCmpl);
  }
  *listen = 1;
  return done(kCmpl);
}

void Vxi11Driver::forgetSrq() {
  srqLatched_ = false;
  noSrqUntil_ = Clock::time_point{};
}

bool Vxi11Driver::gatewayGone() {
  if (!client_.connected() || lost_) return true;
  // The core channel says nothing between calls unless it has closed (or a
  // stale reply arrived). One poll covers it and the interrupt channel.
  const int fds[] = {client_.socket().fd(), interrupts_.listenerFd(), interrupts_.connectionFd()};
  const std::uint32_t ready = ReadableNow(fds, 3);
  interruptPending_ = (ready & 6u) != 0;
  if ((ready & 1u) == 0) return false;
  char byte = 0;
  const ssize_t n = ::recv(client_.socket().fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    lose("closed by the gateway");
    return true;
  }
  return false;
}

int Vxi11Driver::ibwait(int, int) {
  if (gatewayGone() || interfaceUd_ == 0) return fail();
  const auto now = Clock::now();
  if (srq_ != SrqMode::kInterrupt && now < noSrqUntil_) return done(kCmpl);
  for (;;) {
    if (srq_ == SrqMode::kDocmd) {
      bool offered = true;
      const std::optional<bool> srq = busStatus(kBusStatusSrq, offered);
      if (srq) {
        if (!*srq) noSrqUntil_ = now + milliseconds(options_.srqCacheMs);
        return done(*srq ? (kCmpl | kSrqi) : kCmpl);
      }
      if (offered || !client_.connected()) return fail();
      if (startInterrupts()) {
        srq_ = SrqMode::kInterrupt;
        tellFallback("the gateway has no bus status; SRQ comes over the interrupt channel");
      } else {
        useStatusByteForSrq("the gateway has no bus status and opened no interrupt channel");
      }
      continue;
    }
    if (srq_ == SrqMode::kInterrupt) {
      if (interruptPending_ && interrupts_.take()) srqLatched_ = true;
      if (interrupts_.lost()) {
        // A request that came before the close is still passed on.
        if (srqLatched_) return done(kCmpl | kSrqi);
        useStatusByteForSrq("the gateway closed the interrupt channel");
        continue;
      }
      return done(srqLatched_ ? (kCmpl | kSrqi) : kCmpl);
    }
    // The status byte of the device opened last stands for the bus.
    Link* device = link(lastDeviceUd_);
    if (device == nullptr) return done(kCmpl);
    int io = 0;
    const std::optional<char> stb = readStatusByte(*device, io);
    if (!stb) return fail(io);
    if ((static_cast<unsigned char>(*stb) & kRequestService) == 0) {
      noSrqUntil_ = now + milliseconds(options_.srqCacheMs);
      return done(kCmpl);
    }
    device->keptStatusByte = stb;
    return done(kCmpl | kSrqi);
  }
}

bool Vxi11Driver::startInterrupts() {
  Link* iface = link(interfaceUd_);
  const TcpSocket::Address local = client_.socket().localAddress();
  // The channel names the host by an IPv4 address.
  if (iface == nullptr || local.ipv4 == 0) return false;
  if (!interrupts_.open(local.host, client_.socket().peerAddress().ipv4)) return false;
  RemoteFunc where;
  where.hostAddr = local.ipv4;
  where.hostPort = interrupts_.port();
  const auto established = [this](const RpcClient::Result& r) {
    const std::optional<DeviceError> e =
        r.outcome == RpcClient::Outcome::kOk ? DeviceError::decode(r.results) : std::nullopt;
    return e ? e->error : -1;
  };
  std::int32_t code = established(core(kCreateIntrChan, where.encode(), kInterfaceTimeoutMs));
  if (code == kChannelAlreadyEstablished) {
    // Left from an earlier client of this host: ours replaces it.
    core(kDestroyIntrChan, {}, kInterfaceTimeoutMs);
    code = established(core(kCreateIntrChan, where.encode(), kInterfaceTimeoutMs));
  }
  if (code != kNoError) {
    interrupts_.close();
    return false;
  }
  interruptChannel_ = true;
  // A gateway that cannot reach this host (through NAT or a firewall) may
  // still say yes; no connection means no interrupts.
  if (!interrupts_.awaitConnection(Clock::now() + kInterruptConnectTime)) {
    stopInterrupts();
    return false;
  }
  iface = link(interfaceUd_);
  EnableSrqParms enable;
  enable.lid = iface != nullptr ? iface->lid : 0;
  enable.enable = true;
  enable.handle = kInterruptHandle;
  if (iface == nullptr ||
      established(core(kDeviceEnableSrq, enable.encode(), kInterfaceTimeoutMs)) != kNoError) {
    stopInterrupts();
    return false;
  }
  return true;
}

void Vxi11Driver::stopInterrupts() {
  if (interruptChannel_ && client_.connected()) {
    core(kDestroyIntrChan, {}, kInterfaceTimeoutMs);
  }
  interruptChannel_ = false;
  interrupts_.close();
}

}  // namespace gpib::vxi11
