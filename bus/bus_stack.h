#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bus/trace_file.h"
#include "gpib/bus_scheme.h"
#include "gpib/driver.h"

namespace timing {
class Clock;
}  // namespace timing

namespace sim {
class SimulatedBus;
class VirtualController;
}  // namespace sim

namespace gpib {
class TraceLog;
class TracingDriver;
}  // namespace gpib

namespace bus {

// Where the virtual controllers of the simulated bus answer.
struct SimDevice {
  int board = 0;
  int address = 0;
  friend bool operator==(const SimDevice&, const SimDevice&) = default;
};

// Which bus a program talks to: the simulated one, the --bus URLs, or the
// system's driver (from `gpibLibrary`, or the known libraries when empty).
struct BusChoice {
  bool simulate = false;
  std::vector<int> simBoards{0};
  std::vector<SimDevice> simDevices{{0, 7}};
  std::string gpibLibrary;
  // The n-th URL serves board n; each has passed gpib::CheckBusUrl.
  std::vector<std::string> busUrls;
};

// The driver a program talks to, with everything behind it: the simulated bus
// and its controllers, the back ends of the --bus URLs, or the system's driver
// (or a stand-in that fails every call when none loads); and the bus monitor
// when a trace is asked for. No toolkit: the panel and the device server
// build their buses alike.
class BusStack {
 public:
  BusStack();
  ~BusStack();
  BusStack(const BusStack&) = delete;
  BusStack& operator=(const BusStack&) = delete;

  // Builds the driver for `choice`. A system driver that cannot be loaded is
  // no error: the returned line tells why, and the program will report the
  // missing board. `busNotice` gets the back ends' lines about buses they
  // cannot reach. Empty when there is nothing to tell.
  std::string build(const BusChoice& choice, gpib::BusNotice busNotice);

  // Puts the bus monitor on top, writing to `out` (a gpib::TraceLog, which
  // must outlive the stack).
  void traceTo(std::ostream& out);
  // Puts the bus monitor on top, writing through a log of its own to `path`
  // ("-": standard error). False with `error` set when it cannot be written.
  bool traceToFile(const std::string& path, std::string& error);

  // Writes a back end's notice into the trace, in its place among the calls,
  // when the trace goes to a file of its own (on standard error the notice
  // stands there already).
  void traceNotice(const std::string& line);

  gpib::Driver& driver() { return *top_; }
  // The virtual controllers of the simulated bus, in the order of simDevices.
  const std::vector<std::shared_ptr<sim::VirtualController>>& controllers() const {
    return controllers_;
  }

  // Writes what the trace still holds back (the count of an open run of
  // identical lines), for a program that ends without its destructors.
  void endTrace();

 private:
  std::unique_ptr<timing::Clock> clock_;
  std::unique_ptr<sim::SimulatedBus> bus_;
  std::vector<std::shared_ptr<sim::VirtualController>> controllers_;
  std::unique_ptr<gpib::Driver> system_;
  TraceFile trace_;  // writes a run's count when it goes
  std::unique_ptr<gpib::TracingDriver> tracer_;
  gpib::Driver* top_ = nullptr;
};

}  // namespace bus
