#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "gpib/driver.h"
#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

// A GPIB bus in memory that behaves towards its caller as a real driver does:
// boards by index, devices by board and primary address, descriptors, EOS and
// EOI on reads, timeouts, SRQ and serial polls. Faults can be injected for tests.
class SimulatedBus final : public gpib::Driver {
 public:
  explicit SimulatedBus(Clock& clock);
  ~SimulatedBus() override;

  void setBoardFitted(int boardIndex, bool fitted);
  void attachDevice(int boardIndex, int pad, std::shared_ptr<Device> device);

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
  int ibsta() const override;
  long ibcnt() const override;

  // (Fault injection and descriptor inspection are declared here by the bus.)

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
