#pragma once

#include <QString>
#include <memory>
#include <ostream>
#include <vector>

#include "app/command_line.h"
#include "gpib/driver.h"

namespace sim {
class Clock;
class SimulatedBus;
class VirtualController;
}  // namespace sim

namespace gpib {
class TraceLog;
class TracingDriver;
}

namespace app {

// The driver the panel talks to, with everything behind it: the simulated bus
// and its controllers, the back ends of the --bus URLs, or the system's driver
// (or a stand-in that fails every call when none loads); and the bus monitor
// when a trace is asked for.
class BusSetup {
 public:
  BusSetup();
  ~BusSetup();
  BusSetup(const BusSetup&) = delete;
  BusSetup& operator=(const BusSetup&) = delete;

  // Builds the stack for `options`. False with `error` set when the trace file
  // cannot be opened. A system driver that cannot be loaded is no error: `notice`
  // then tells why, and the panel will report the missing board.
  bool build(const Options& options, QString& error, QString& notice);

  gpib::Driver& driver() { return *top_; }

  // Writes what the trace still holds back (the count of an open run of
  // identical lines), for a program that ends without its destructors.
  void endTrace();

 private:
  std::unique_ptr<sim::Clock> clock_;
  std::unique_ptr<sim::SimulatedBus> bus_;
  std::vector<std::shared_ptr<sim::VirtualController>> controllers_;
  std::unique_ptr<gpib::Driver> system_;
  std::unique_ptr<std::ostream> traceFile_;
  std::unique_ptr<gpib::TraceLog> traceLog_;  // writes a run's count when it goes
  std::unique_ptr<gpib::TracingDriver> tracer_;
  gpib::Driver* top_ = nullptr;
};

}  // namespace app
