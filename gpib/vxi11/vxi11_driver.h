#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gpib/bus_scheme.h"
#include "gpib/driver.h"
#include "gpib/lock_file.h"
#include "gpib/stream/wake_line.h"
#include "gpib/vxi11/interrupt_server.h"
#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/rpc_client.h"

namespace gpib::vxi11 {

// How the SRQ test and the listener probe are done. Each mode falls back to
// the next one in its list when the gateway does not offer it:
//   SRQ:      bus-status command (docmd) -> interrupt channel (intr) -> status byte (stb)
//   listener: bus-status command (docmd) -> status byte (stb); or assumed present
enum class SrqMode { kDocmd, kInterrupt, kStatusByte };
enum class ListenerMode { kDocmd, kStatusByte, kAssume };

struct GatewayOptions {
  std::string host;
  std::optional<std::uint16_t> port;  // the core channel; asks the port mapper when absent
  std::uint16_t portMapper = kPortMapperPort;
  std::string interfaceName = "gpib0";
  SrqMode srq = SrqMode::kDocmd;
  ListenerMode listener = ListenerMode::kDocmd;
  // An SRQ test within this time of one that found no SRQ gives the same
  // answer without asking the gateway again.
  int srqCacheMs = 0;
  // How long cancelPending() gives the abort channel to answer device_abort,
  // and then the call to end: a gateway answers both at once. A gateway
  // without an abort channel, or a frozen one, costs a stop this much twice
  // at most before the call is given up here.
  int abortMs = 150;
  std::string label;  // names the gateway in notices (the URL)
};

// One board served by a LAN/GPIB gateway over VXI-11: ibfind links to the
// gateway's interface, ibdev to a device on it ("gpib0,7"); the calls become
// device_write, device_read, device_readstb, device_clear and bus-status
// commands. The
// connection opens at the first ibfind or ibdev and closes when the last unit
// goes offline.
//
// A connection is lost when the gateway closes it, garbles it, or leaves a
// call unanswered past its deadline (a gateway switched off or cut off
// answers nothing, ever): one deadline is spent, not one per call. From then
// on every call fails at once, except a write or a device clear, which must
// reach the device (the stop command above all): each first tries one new connection, with the
// same links, within kReconnectTime, and no more than once per kRetryPause.
// ibfind and ibdev connect anew with the full connection time.
//
// cancelPending() (from another thread) asks the gateway's abort channel to
// end the call in progress (device_abort), which then fails with error 23
// and leaves the connection as it was. When the abort channel does not answer
// within GatewayOptions::abortMs, or the call has not ended that long after
// it did, the call gives up its wait here: the connection counts as lost,
// and the next write makes a new one as above.
//
// A device is this program's while its link lives: ibdev takes a lock file
// of the gateway and the device, which keeps the other programs on this
// computer off it and names the holder to them, and makes the link with the
// gateway's own device lock, which keeps every other link off it, from any
// computer; a device locked by another link is refused at once. A link made
// again after a lost connection asks for the lock as well, but is made
// without it when the gateway still counts the lost connection's link as
// the holder, so that a stop is not kept from the device.
class Vxi11Driver final : public Driver {
 public:
  Vxi11Driver(GatewayOptions options, BusNotice notice);
  ~Vxi11Driver() override;

  int ibfind(const std::string& name) override;
  int ibconfig(int ud, int option, int value) override;
  int ibdev(int boardIndex, int pad, int sad, int tmo, int eot, int eos) override;
  int ibln(int ud, int pad, int sad, short* listen) override;
  int ibonl(int ud, int v) override;
  int ibwrt(int ud, const void* buffer, long count) override;
  int ibrd(int ud, void* buffer, long count) override;
  int ibrsp(int ud, char* spr) override;
  int ibwait(int ud, int mask) override;
  int ibclr(int ud) override;
  int ibsta() const override { return status_; }
  long ibcnt() const override { return count_; }
  void cancelPending() override;

  // The modes in use on the current connection, after any fallback.
  SrqMode srqMode() const { return srq_; }
  ListenerMode listenerMode() const { return listener_; }

 private:
  struct Link {
    std::string device;  // the name it was made with: "gpib0", "gpib0,7"
    std::int32_t lid = 0;
    std::uint32_t ioTimeoutMs = 0;
    int eot = 1;
    int eos = 0;
    std::uint32_t maxRecvSize = 0;
    std::optional<char> keptStatusByte;  // read by an SRQ test or a probe, not yet polled
    bool locked = false;                 // asks for the gateway's device lock
    std::shared_ptr<HeldLock> lockFile;  // keeps this computer's other programs off
  };

  int done(int status, long count = 0);
  // Passes on why the gateway cannot be reached, once for as long as the
  // reason stays the same.
  void tell(const std::string& reason);
  int fail(int extra = 0, long count = 0) { return done(kErr | extra, count); }
  Link* link(int ud);
  bool connect(std::string& error);
  // Closes the connection and forgets every link.
  void disconnect();
  // Closes the connection and keeps the links, to be made again by relink();
  // says `why` once when a connection in use is lost.
  void lose(const char* why);
  // A new connection with every link made again, all by `deadline`.
  bool relink(Clock::time_point deadline, std::string& error);
  // For a write on a lost connection: relink() within kReconnectTime, unless
  // one was tried less than kRetryPause ago.
  bool retry();
  // The deadline of a call that may take `ioTimeoutMs` at the gateway.
  Clock::time_point deadlineFor(std::uint32_t ioTimeoutMs) const;
  std::optional<std::uint16_t> askPortMapper(std::string& error);
  // A core call; `lid` names the link it works on, which device_abort needs
  // to end it early.
  RpcClient::Result core(std::uint32_t procedure, const std::string& arguments,
                         std::uint32_t ioTimeoutMs, std::optional<std::int32_t> lid = std::nullopt);
  // device_abort of `lid` on the abort channel at `port`: whether the
  // gateway said it was done, by `deadline`. Any thread.
  bool abortCall(std::uint16_t port, std::int32_t lid, Clock::time_point deadline) const;
  // With `lockTimeoutMs`: asks for the device lock, waiting that long at most
  // for another link to let it go.
  std::optional<std::int32_t> createLink(const std::string& device, CreateLinkResp& resp,
                                         std::optional<std::uint32_t> lockTimeoutMs = {});
  // Why create_link failed, for a notice.
  std::string refusal(const std::string& device, const CreateLinkResp& resp) const;
  // Says once for the driver's life that a mode gave way to the next one.
  void tellFallback(const std::string& what);
  void useStatusByteForSrq(const std::string& why);
  int addLink(Link link);

  // Bus status `request` through the interface link: its value, or no value
  // with `offered` false when the gateway has no such command.
  std::optional<bool> busStatus(std::uint16_t request, bool& offered);
  // A docmd on the interface link with `data`; false on failure, with
  // `offered` false when the gateway has no such command.
  bool interfaceCommand(std::int32_t cmd, const std::string& data, bool& offered);
  // The status byte of `l` (kept or read now, waiting at most `ioTimeoutMs`,
  // the link's own limit when 0); no value on failure, with `io` the status
  // bits of the failure.
  std::optional<char> readStatusByte(Link& l, int& io, std::uint32_t ioTimeoutMs = 0);
  // The clear of a gateway that offers no device_clear.
  int drain(int ud);
  bool startInterrupts();
  void stopInterrupts();
  bool gatewayGone();
  void forgetSrq();

  GatewayOptions options_;
  BusNotice notice_;
  std::string told_;
  std::vector<std::string> fallbacksTold_;
  RpcClient client_;
  std::uint16_t corePort_ = 0;  // of the connection made last
  bool lost_ = false;
  std::string docmdOut_;  // what the last docmd answered
  Clock::time_point lastRetry_{};
  // While relinking: no call may run past it.
  std::optional<Clock::time_point> bound_;
  std::map<int, Link> links_;
  int interfaceUd_ = 0;
  int lastDeviceUd_ = 0;
  SrqMode srq_;
  ListenerMode listener_;

  InterruptServer interrupts_;
  bool interruptChannel_ = false;
  bool interruptPending_ = false;  // the last look found the interrupt channel readable
  bool srqLatched_ = false;
  Clock::time_point noSrqUntil_{};

  int status_ = 0;
  long count_ = 0;

  // What cancelPending() needs to know, shared with the thread that calls:
  // the call in progress (its link, and a number per call) and the abort
  // channel's port. Guarded by cancelMutex_.
  struct CallInProgress {
    bool active = false;
    std::optional<std::int32_t> lid;
    std::uint64_t serial = 0;
  };
  mutable std::mutex cancelMutex_;
  std::condition_variable callEnded_;
  CallInProgress inCall_;
  std::uint16_t abortPort_ = 0;
  WakeLine wake_;
};

}  // namespace gpib::vxi11
