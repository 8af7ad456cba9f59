#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gpib/driver.h"
#include "timing/clock.h"
#include "sim/device.h"

namespace sim {

// A GPIB bus in memory that behaves towards its caller as a real driver does:
// boards by index, devices by board and primary address, descriptors, EOS and
// EOI on reads, timeouts, SRQ and serial polls. Faults can be injected for tests.
//
// Board 0 is fitted from the start; other boards are fitted with
// setBoardFitted. Descriptors are small positive numbers, one per open board
// or device. ibwait takes the board INDEX as its unit, as the program's SRQ
// test passes it. A read that finds nothing to say waits out the descriptor's
// time limit on the clock and reports ERR|TIMO; with no time limit (code 0) it
// reports ERR|TIMO at once instead of hanging the caller.
class SimulatedBus final : public gpib::Driver {
 public:
  static constexpr int kMaxDescriptors = 64;

  // The driver calls, for fault injection and call counts.
  enum class Call {
    kIbfind,
    kIbconfig,
    kIbdev,
    kIbln,
    kIbonl,
    kIbwrt,
    kIbrd,
    kIbrsp,
    kIbwait,
    kIbclr
  };

  // What a descriptor stands for.
  struct Unit {
    bool isBoard = false;
    int boardIndex = 0;
    int pad = 0;  // devices only
    int sad = 0;
    int timeoutCode = 0;
    int eot = 0;
    int eosMode = 0;
    bool autopoll = true;  // boards only; ibconfig option 7
  };

  explicit SimulatedBus(timing::Clock& clock);
  ~SimulatedBus() override;

  void setBoardFitted(int boardIndex, bool fitted);
  void attachDevice(int boardIndex, int pad, std::shared_ptr<Device> device);
  void detachDevice(int boardIndex, int pad);

  // gpib::Driver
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
  int ibsta() const override;
  long ibcnt() const override;
  // Ends a read or serial poll that is waiting out its time limit on a real
  // clock (ERR|TIMO, as when the limit passes); from any thread. Every other
  // call returns at once on any clock, and on a manual clock so do these.
  void cancelPending() override;

  // Fault injection. An injected failure reports ERR and does nothing else:
  // ibfind and ibdev return -1, ibrsp leaves the status byte, ibln the flag.
  // Fails the next call of `call` (called twice: the next two).
  void failNextCall(Call call);
  // Fails every call of `call` until switched off again.
  void failEveryCall(Call call, bool enabled = true);
  // A silent device stops answering: no listener, writes fail, reads and
  // serial polls and device clears time out, and it asserts no SRQ.
  void setDeviceSilent(int boardIndex, int pad, bool silent = true);
  // The next read that finds bytes to deliver delivers at most `bytes` of
  // them with END on the last; the rest of that reply is lost.
  void cutNextReply(long bytes);
  void clearFaults();

  // Inspection.
  std::optional<Unit> unit(int ud) const;
  std::vector<int> openDescriptors() const;
  long callCount(Call call) const;
  long totalCallCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
