#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gpib/forwarding_driver.h"
#include "sim/simulated_bus.h"

namespace fault {

// The three faults the sweep injects at one driver call.
enum class FaultKind {
  kErr,       // that call reports ERR and does nothing else
  kSilent,    // the controller stops answering from that call on
  kCutReply,  // that read delivers one byte of its reply (reads only)
};

const char* FaultName(FaultKind kind);
// For test names and messages.
inline void PrintTo(FaultKind kind, std::ostream* os) { *os << FaultName(kind); }

// One driver call as the program made it.
struct CallRecord {
  sim::SimulatedBus::Call call;
  int ud = 0;
  // For ibwrt: the line written, without CR LF. For ibrd: the last line
  // written before it, which tells what the read is the reply to.
  std::string line;
};

const char* CallName(sim::SimulatedBus::Call call);

// Sits between the program and the simulated bus, numbers every driver call
// from 0 and injects one fault at the armed call. A session that makes more
// than kCallLimit calls is taken to hang: from then on every call fails, so
// that every loop of the program ends and the test can report it.
class CallTrigger final : public gpib::ForwardingDriver {
 public:
  static constexpr long kCallLimit = 1'000'000;

  CallTrigger(sim::SimulatedBus& bus, int boardIndex, int pad);

  void arm(long index, FaultKind kind);
  // Runs before every call is passed on, after it has been recorded.
  void onCall(std::function<void(const CallRecord&)> hook) { hook_ = std::move(hook); }

  long callCount() const { return static_cast<long>(calls_.size()); }
  const std::vector<CallRecord>& calls() const { return calls_; }
  bool limitReached() const { return limitReached_; }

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

 private:
  void before(sim::SimulatedBus::Call call, int ud, std::string line = {});

  sim::SimulatedBus& bus_;
  int boardIndex_;
  int pad_;
  long armedIndex_ = -1;
  FaultKind armedKind_ = FaultKind::kErr;
  std::string lastLine_;
  std::vector<CallRecord> calls_;
  bool limitReached_ = false;
  std::function<void(const CallRecord&)> hook_;
};

}  // namespace fault
