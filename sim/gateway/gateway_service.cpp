#include "sim/gateway/gateway_service.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <deque>
#include <map>

#include "gpib/constants.h"
#include "gpib/timeout_codes.h"
#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/xdr.h"
#include "timing/clock.h"

namespace sim::gateway {
namespace {

using namespace gpib::vxi11;
using std::chrono::milliseconds;

constexpr std::size_t kMaxLinks = 32;
constexpr std::uint32_t kMaxReadChunk = 65536;

struct GatewayLink {
  bool isInterface = false;
  // Made by the alias: a write that comes with END and without a line end
  // gets one, as instrument clients end a message by END alone.
  bool endsLines = false;
  int pad = 0;
  int sad = 0;
  bool srqEnabled = false;
  bool locked = false;           // holds the device lock of its device
  std::uint64_t connection = 0;  // the client connection that made it
  std::string handle;
  // Bus descriptors of this device by EOS mode and timeout code, opened as
  // reads and writes need them.
  std::map<std::pair<int, int>, int> descriptors;
};

// The smallest timeout code whose limit is at least `ms`.
int timeoutCode(std::uint32_t ms) {
  for (int code = 1; code <= 17; ++code) {
    if (*gpib::TimeoutDuration(code) >= milliseconds(ms)) return code;
  }
  return 17;
}

}  // namespace

struct GatewayService::Impl {
  Impl(GatewayConfig c, InterruptLine& line) : config(c), interrupts(line) {
    bus.attachDevice(0, kAddress, controller);
    board = bus.ibfind("GPIB0");
  }

  GatewayConfig config;
  timing::SteadyClock clock;
  SimulatedBus bus{clock};
  std::shared_ptr<VirtualController> controller =
      std::make_shared<VirtualController>(clock, config.controller);
  int board = 0;

  std::map<std::int32_t, GatewayLink> links;
  std::int32_t nextLid = 1;
  std::deque<GatewayFault> faults;
  InterruptLine& interrupts;
  std::uint32_t interruptXid = 1;
  bool srqWas = false;
  bool recording = false;
  std::vector<Served> record;
  long calls = 0;
  std::int32_t listenerAddressed = -1;
  // ATN as this gateway's controller drives it: asserted by the commands it
  // sends and left so until released, or until a data transfer of its own.
  bool atn = false;
  std::uint64_t caller = 0;  // the connection of the call being served
  std::uint16_t abortPort = 0;
  // The link whose read or serial poll waits for the device (0: none), and
  // whether device_abort has asked it to end: set from the abort channel's
  // thread.
  std::atomic<std::int32_t> busyLid{0};
  std::atomic<bool> aborted{false};

  // Runs a bus call that may wait for the device on behalf of `lid`; true
  // when device_abort ended it.
  template <typename Call>
  bool abortable(std::int32_t lid, Call call) {
    aborted = false;
    busyLid = lid;
    call();
    busyLid = 0;
    return aborted.exchange(false);
  }

  std::int32_t abort(std::int32_t lid) {
    if (lid == 0 || busyLid != lid) return kNoError;  // nothing in progress: nothing to do
    aborted = true;
    // The call counts as in progress from the moment the link is busy; the
    // bus's wait may begin a moment later.
    for (int i = 0; i < 1000 && busyLid == lid; ++i) {
      bus.cancelPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return kNoError;
  }

  bool takeFault(GatewayFault f) {
    const auto it = std::find(faults.begin(), faults.end(), f);
    if (it == faults.end()) return false;
    faults.erase(it);
    return true;
  }

  void note(const Served& s) {
    if (recording && record.size() < kRecordLimit) record.push_back(s);
  }

  int descriptor(GatewayLink& l, int eos, int tmo) {
    const auto key = std::make_pair(eos, tmo);
    const auto it = l.descriptors.find(key);
    if (it != l.descriptors.end()) return it->second;
    const int ud = bus.ibdev(0, l.pad, l.sad, tmo, 1, eos);
    if (gpib::HasError(bus.ibsta())) return -1;
    // One descriptor per combination in use; a client that keeps changing
    // them gets its older ones closed.
    if (l.descriptors.size() >= 4) {
      bus.ibonl(l.descriptors.begin()->second, 0);
      l.descriptors.erase(l.descriptors.begin());
    }
    l.descriptors[key] = ud;
    return ud;
  }

  void closeLink(GatewayLink& l) {
    for (const auto& [key, ud] : l.descriptors) bus.ibonl(ud, 0);
    l.descriptors.clear();
  }

  GatewayLink* findLink(std::int32_t lid) {
    const auto it = links.find(lid);
    return it == links.end() ? nullptr : &it->second;
  }

  // Whether a link other than `lid` holds the lock of the device at pad/sad.
  bool lockedByAnother(std::int32_t lid, int pad, int sad) const {
    return std::any_of(links.begin(), links.end(), [&](const auto& entry) {
      const GatewayLink& k = entry.second;
      return entry.first != lid && k.locked && !k.isInterface && k.pad == pad && k.sad == sad;
    });
  }
  bool lockedByAnother(std::int32_t lid, const GatewayLink& l) const {
    return !l.isInterface && lockedByAnother(lid, l.pad, l.sad);
  }

  std::string createLink(const CreateLinkParms& p) {
    CreateLinkResp resp;
    resp.maxRecvSize = config.maxRecvSize;
    GatewayLink l;
    const std::string& name = p.device;
    const std::string& prefix = config.interfaceName;
    if (name == prefix) {
      l.isInterface = true;
    } else if (!config.deviceAlias.empty() && name == config.deviceAlias) {
      l.pad = kAddress;
      l.endsLines = true;
    } else if (name.rfind(prefix + ",", 0) == 0) {
      int pad = -1;
      int sad = -1;
      const std::string rest = name.substr(prefix.size() + 1);
      char tail = 0;
      const int n = std::sscanf(rest.c_str(), "%d,%d%c", &pad, &sad, &tail);
      if (n < 1 || n > 2 || pad < 0 || pad > gpib::kMaxAddress ||
          (n == 2 && (sad < 0 || sad > gpib::kMaxAddress)) ||
          rest.find_first_not_of("0123456789,") != std::string::npos) {
        resp.error = kInvalidAddress;
        return resp.encode();
      }
      l.pad = pad;
      l.sad = n == 2 ? gpib::kSecondaryBase + sad : 0;
    } else {
      resp.error = kDeviceNotAccessible;
      return resp.encode();
    }
    if (links.size() >= kMaxLinks) {
      resp.error = kOutOfResources;
      return resp.encode();
    }
    // A lock another link holds is refused at once, whatever the
    // lock_timeout: one call is served at a time here, so the holder could
    // not let it go meanwhile.
    if (p.lockDevice && !l.isInterface && lockedByAnother(0, l.pad, l.sad)) {
      resp.error = kDeviceLocked;
      note({kCreateLink, 0, 0, 0, resp.error});
      return resp.encode();
    }
    l.locked = p.lockDevice && !l.isInterface;
    l.connection = caller;
    resp.lid = nextLid++;
    resp.abortPort = abortPort;
    links[resp.lid] = l;
    note({kCreateLink, 0, 0, 0, resp.error});
    return resp.encode();
  }

  static std::int32_t ioErrorOf(int status) {
    return (status & gpib::kTimo) != 0 ? kIoTimeout : kIoError;
  }

  std::string deviceWrite(const WriteParms& p) {
    atn = false;
    WriteResp resp;
    GatewayLink* l = findLink(p.lid);
    if (l == nullptr || l->isInterface) {
      resp.error = l == nullptr ? kInvalidLink : kOperationNotSupported;
    } else if (lockedByAnother(p.lid, *l)) {
      resp.error = kDeviceLocked;
    } else if (p.data.size() > config.maxRecvSize) {
      resp.error = kParameterError;
    } else {
      const int ud = descriptor(*l, 0, timeoutCode(p.ioTimeout));
      std::size_t taken = p.data.size();
      if (taken > 1 && takeFault(GatewayFault::kPartialWrite)) taken /= 2;
      std::string bytes = p.data.substr(0, taken);
      if (l->endsLines && (p.flags & kFlagEnd) != 0 && !bytes.empty() && bytes.back() != '\n') {
        bytes += "\r\n";
      }
      const int status =
          ud < 0 ? gpib::kErr : bus.ibwrt(ud, bytes.data(), static_cast<long>(bytes.size()));
      resp.size = gpib::HasError(status) ? 0 : static_cast<std::uint32_t>(taken);
      if (gpib::HasError(status)) resp.error = ioErrorOf(status);
    }
    note({kDeviceWrite, p.flags, static_cast<std::uint32_t>(p.data.size()), 0, resp.error, p.ioTimeout});
    return resp.encode();
  }

  std::string deviceRead(const ReadParms& p) {
    atn = false;
    ReadResp resp;
    GatewayLink* l = findLink(p.lid);
    if (l == nullptr || l->isInterface) {
      resp.error = l == nullptr ? kInvalidLink : kOperationNotSupported;
    } else if (lockedByAnother(p.lid, *l)) {
      resp.error = kDeviceLocked;
    } else {
      const bool term = (p.flags & kFlagTermCharSet) != 0;
      const int eos = term ? (gpib::kBin | gpib::kReos | static_cast<unsigned char>(p.termChar)) : 0;
      const int ud = descriptor(*l, eos, timeoutCode(p.ioTimeout));
      const std::uint32_t want = std::min(p.requestSize, kMaxReadChunk);
      std::string data(want, '\0');
      int status = gpib::kErr;
      const bool stopped =
          ud >= 0 && abortable(p.lid, [&] { status = bus.ibrd(ud, data.data(), want); });
      data.resize(ud < 0 ? 0 : static_cast<std::size_t>(bus.ibcnt()));
      if (stopped) {
        resp.error = kAbort;
      } else if (gpib::HasError(status)) {
        resp.error = ioErrorOf(status);
      } else {
        if (data.size() == want) resp.reason |= kReasonRequestCount;
        if ((status & gpib::kEnd) != 0) {
          resp.reason |= (term && !data.empty() && data.back() == p.termChar) ? kReasonTermChar
                                                                              : kReasonEnd;
        }
        if (data.size() == want && takeFault(GatewayFault::kEndAtCount)) {
          resp.reason = kReasonRequestCount;
        } else if (!data.empty() && takeFault(GatewayFault::kPartialTimeout)) {
          data.resize(data.size() / 2);
          resp.error = kIoTimeout;
          resp.reason = 0;
        }
      }
      resp.data = std::move(data);
    }
    note({kDeviceRead, p.flags, p.requestSize, resp.reason, resp.error, p.ioTimeout});
    return resp.encode();
  }

  bool devicePresent(int pad) {
    short listen = 0;
    bus.ibln(board, pad, 0, &listen);
    return listen != 0;
  }

  std::string readStb(const GenericParms& p) {
    atn = false;
    ReadStbResp resp;
    GatewayLink* l = findLink(p.lid);
    if (l == nullptr || l->isInterface) {
      resp.error = l == nullptr ? kInvalidLink : kOperationNotSupported;
    } else if (lockedByAnother(p.lid, *l)) {
      resp.error = kDeviceLocked;
    } else if (config.noBusCommands && !devicePresent(l->pad)) {
      resp.stb = 0;  // no device answered, and nothing says so
    } else {
      const int ud = descriptor(*l, 0, timeoutCode(p.ioTimeout));
      char stb = 0;
      int status = gpib::kErr;
      const bool stopped = ud >= 0 && abortable(p.lid, [&] { status = bus.ibrsp(ud, &stb); });
      if (stopped) {
        resp.error = kAbort;
      } else if (gpib::HasError(status)) {
        resp.error = ioErrorOf(status);
      }
      resp.stb = static_cast<std::uint8_t>(stb);
    }
    note({kDeviceReadStb, 0, 0, 0, resp.error, p.ioTimeout});
    return resp.encode();
  }

  // The device link `lid` names; none, with `error` set, for an unknown link,
  // the interface's, or one whose device another link has locked.
  GatewayLink* deviceLink(std::int32_t lid, std::int32_t& error) {
    GatewayLink* l = findLink(lid);
    if (l != nullptr && !l->isInterface && !lockedByAnother(lid, *l)) return l;
    error = l == nullptr ? kInvalidLink : l->isInterface ? kOperationNotSupported : kDeviceLocked;
    return nullptr;
  }

  std::string deviceClear(const GenericParms& p) {
    atn = false;
    DeviceError resp;
    if (GatewayLink* l = deviceLink(p.lid, resp.error)) {
      const int ud = descriptor(*l, 0, timeoutCode(p.ioTimeout));
      const int status = ud < 0 ? gpib::kErr : bus.ibclr(ud);
      if (gpib::HasError(status)) resp.error = ioErrorOf(status);
    }
    note({kDeviceClear, 0, 0, 0, resp.error, p.ioTimeout});
    return resp.encode();
  }

  std::string docmd(const DocmdParms& p) {
    DocmdResp resp;
    GatewayLink* l = findLink(p.lid);
    if (l == nullptr) {
      resp.error = kInvalidLink;
    } else if (!l->isInterface || config.noBusCommands) {
      resp.error = kOperationNotSupported;
    } else if (p.cmd == kDocmdSendCommand) {
      atn = true;
      for (char c : p.dataIn) {
        if (c == kUnlisten) listenerAddressed = -1;
        if (c >= kListenAddress && c < kUnlisten) listenerAddressed = c - kListenAddress;
      }
      resp.dataOut = p.dataIn;
    } else if (p.cmd == kDocmdAtnControl && p.dataIn.size() == 2) {
      atn = p.dataIn[0] != 0 || p.dataIn[1] != 0;
    } else if (p.cmd == kDocmdBusStatus && p.dataIn.size() == 2) {
      const int request = (static_cast<unsigned char>(p.dataIn[0]) << 8) |
                          static_cast<unsigned char>(p.dataIn[1]);
      bool value = false;
      if (request == kBusStatusSrq) {
        value = (bus.ibwait(0, 0) & gpib::kSrqi) != 0;
      } else if (request == kBusStatusNdac) {
        // While ATN is true every device takes part in the handshake and
        // holds NDAC; with ATN false only an addressed listener does.
        // The controller is the one device on this bus.
        if (atn) {
          value = devicePresent(kAddress);
        } else {
          value = listenerAddressed >= 0 && devicePresent(listenerAddressed);
        }
      } else {
        resp.error = kParameterError;
      }
      resp.dataOut = {'\0', static_cast<char>(value ? 1 : 0)};
    } else {
      resp.error = kOperationNotSupported;
    }
    note({kDeviceDocmd, p.cmd, 0, 0, resp.error});
    return resp.encode();
  }

  std::string createInterruptChannel(const RemoteFunc& f) {
    DeviceError resp;
    if (interrupts.isOpen()) {
      resp.error = kChannelAlreadyEstablished;
    } else if (f.progFamily != 0 || f.hostAddr != 0x7F000001u || f.hostPort == 0 ||
               f.hostPort > 65535) {
      // This gateway calls back over TCP on loopback only.
      resp.error = kChannelNotEstablished;
    } else if (!config.interruptsBlocked &&
               !interrupts.open(static_cast<std::uint16_t>(f.hostPort))) {
      resp.error = kChannelNotEstablished;
    }
    note({kCreateIntrChan, 0, 0, 0, resp.error});
    return resp.encode();
  }

  std::string enableSrq(const EnableSrqParms& p) {
    DeviceError resp;
    GatewayLink* l = findLink(p.lid);
    if (l == nullptr) {
      resp.error = kInvalidLink;
    } else {
      l->srqEnabled = p.enable;
      l->handle = p.handle;
      srqWas = false;  // an SRQ already up is reported at once
    }
    note({kDeviceEnableSrq, 0, 0, 0, resp.error});
    return resp.encode();
  }

  std::string destroyLink(const LinkId& p) {
    DeviceError resp;
    GatewayLink* l = findLink(p.lid);
    if (l == nullptr) {
      resp.error = kInvalidLink;
    } else {
      closeLink(*l);
      links.erase(p.lid);
    }
    note({kDestroyLink, 0, 0, 0, resp.error});
    return resp.encode();
  }

  std::string destroyInterruptChannel() {
    DeviceError resp;
    if (!interrupts.isOpen()) resp.error = kChannelNotEstablished;
    interrupts.close();
    note({kDestroyIntrChan, 0, 0, 0, resp.error});
    return resp.encode();
  }

  std::optional<RpcReply> serveCore(const RpcCall& call);

  void sendInterrupts() {
    if (!interrupts.isOpen()) return;
    const bool srq = (bus.ibwait(0, 0) & gpib::kSrqi) != 0;
    if (srq && !srqWas) {
      for (const auto& [lid, l] : links) {
        if (!l.srqEnabled) continue;
        const RpcCall call{interruptXid++, kInterruptProgram, kInterruptVersion, kDeviceIntrSrq,
                           SrqParms{l.handle}.encode()};
        if (!interrupts.send(MarkRecord(EncodeCall(call)))) break;
      }
    }
    srqWas = srq;
  }

  bool interruptsWanted() const {
    if (!interrupts.isOpen()) return false;
    return std::any_of(links.begin(), links.end(),
                       [](const auto& entry) { return entry.second.srqEnabled; });
  }

  // The links made over one client connection, and their locks, go with it.
  void dropLinksOf(std::uint64_t connection) {
    for (auto it = links.begin(); it != links.end();) {
      if (it->second.connection == connection) {
        closeLink(it->second);
        it = links.erase(it);
      } else {
        ++it;
      }
    }
  }

  void dropLinks() {
    for (auto& [lid, l] : links) closeLink(l);
    links.clear();
    interrupts.close();
    listenerAddressed = -1;
    atn = false;
  }
};

namespace {

// The calls of the core channel: each decodes its arguments (garbled ones
// are refused as GARBAGE_ARGS) and is carried out by its handler, when the
// gateway offers it.
using Handler = std::optional<std::string> (*)(GatewayService::Impl&, std::string_view);

template <typename Parms, std::string (GatewayService::Impl::*Handle)(const Parms&)>
std::optional<std::string> decoded(GatewayService::Impl& service, std::string_view arguments) {
  const std::optional<Parms> parms = Parms::decode(arguments);
  if (!parms) return std::nullopt;
  return (service.*Handle)(*parms);
}

std::optional<std::string> destroyInterruptChannel(GatewayService::Impl& service,
                                                   std::string_view) {
  return service.destroyInterruptChannel();
}

// The null procedure answers with nothing, to show the server is there.
std::optional<std::string> nullCall(GatewayService::Impl&, std::string_view) {
  return std::string();
}

struct CoreProcedure {
  std::uint32_t procedure;
  bool GatewayConfig::*offered;  // nullptr: always offered
  bool noteRefusal;              // a call refused as not offered goes into the record
  Handler handle;
};

using Service = GatewayService::Impl;
constexpr CoreProcedure kCoreProcedures[] = {
    {kNullProcedure, nullptr, false, nullCall},
    {kCreateLink, nullptr, false, decoded<CreateLinkParms, &Service::createLink>},
    {kDeviceWrite, nullptr, false, decoded<WriteParms, &Service::deviceWrite>},
    {kDeviceRead, nullptr, false, decoded<ReadParms, &Service::deviceRead>},
    {kDeviceReadStb, nullptr, false, decoded<GenericParms, &Service::readStb>},
    {kDeviceClear, &GatewayConfig::offersClear, true, decoded<GenericParms, &Service::deviceClear>},
    {kDeviceDocmd, &GatewayConfig::offersDocmd, true, decoded<DocmdParms, &Service::docmd>},
    {kDestroyLink, nullptr, false, decoded<LinkId, &Service::destroyLink>},
    {kCreateIntrChan, &GatewayConfig::offersInterrupts, false,
     decoded<RemoteFunc, &Service::createInterruptChannel>},
    {kDeviceEnableSrq, &GatewayConfig::offersInterrupts, false,
     decoded<EnableSrqParms, &Service::enableSrq>},
    {kDestroyIntrChan, &GatewayConfig::offersInterrupts, false, destroyInterruptChannel},
};

}  // namespace

std::optional<RpcReply> GatewayService::Impl::serveCore(const RpcCall& call) {
  RpcReply reply;
  reply.xid = call.xid;
  if (call.program != kCoreProgram) {
    reply.stat = AcceptStat::kProgUnavail;
    return reply;
  }
  if (call.version != kCoreVersion) {
    reply.stat = AcceptStat::kProgMismatch;
    return reply;
  }
  ++calls;
  if (takeFault(GatewayFault::kDrop)) return std::nullopt;
  if (call.procedure == kDeviceRead && takeFault(GatewayFault::kDropRead)) return std::nullopt;
  const auto entry = std::find_if(std::begin(kCoreProcedures), std::end(kCoreProcedures),
                                  [&call](const CoreProcedure& p) {
                                    return p.procedure == call.procedure;
                                  });
  if (entry == std::end(kCoreProcedures) ||
      (entry->offered != nullptr && !(config.*(entry->offered)))) {
    if (entry != std::end(kCoreProcedures) && entry->noteRefusal) {
      note({call.procedure, 0, 0, 0, -1});
    }
    reply.stat = AcceptStat::kProcUnavail;
    return reply;
  }
  std::optional<std::string> results = entry->handle(*this, call.arguments);
  if (!results) {
    reply.stat = AcceptStat::kGarbageArgs;
    return reply;
  }
  reply.results = std::move(*results);
  return reply;
}

GatewayService::GatewayService(GatewayConfig config, InterruptLine& interrupts)
    : impl_(std::make_unique<Impl>(config, interrupts)) {}
GatewayService::~GatewayService() = default;

std::optional<RpcReply> GatewayService::serveCore(const RpcCall& call, std::uint64_t connection) {
  impl_->caller = connection;
  return impl_->serveCore(call);
}
void GatewayService::dropLinksOf(std::uint64_t connection) { impl_->dropLinksOf(connection); }
bool GatewayService::takeFault(GatewayFault fault) { return impl_->takeFault(fault); }
void GatewayService::inject(GatewayFault fault) { impl_->faults.push_back(fault); }
void GatewayService::sendInterrupts() { impl_->sendInterrupts(); }
bool GatewayService::interruptsWanted() const { return impl_->interruptsWanted(); }
void GatewayService::dropLinks() { impl_->dropLinks(); }
void GatewayService::setAbortPort(std::uint16_t port) { impl_->abortPort = port; }
std::int32_t GatewayService::abort(std::int32_t lid) { return impl_->abort(lid); }
bool GatewayService::waitingForDevice() const { return impl_->busyLid != 0; }
void GatewayService::abortWaiting() { impl_->abort(impl_->busyLid); }
VirtualController& GatewayService::controller() { return *impl_->controller; }
SimulatedBus& GatewayService::bus() { return impl_->bus; }

void GatewayService::startRecord() {
  impl_->recording = true;
  impl_->record.clear();
}

std::vector<Served> GatewayService::takeRecord() {
  std::vector<Served> taken;
  taken.swap(impl_->record);
  return taken;
}

long GatewayService::calls() const { return impl_->calls; }

}  // namespace sim::gateway
