#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controller/controller_link.h"
#include "gpib/trace.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/stub_device.h"
#include "sim/virtual_controller.h"
#include "tests/support/test_link_host.h"

namespace controller {

// The real link on the simulated bus behind the bus monitor, a virtual
// controller at address 7 of board 0, and the panel faked.
class BusFixture : public ::testing::Test {
 public:
  static constexpr int kControllerAddress = 7;

  BusFixture();
  void TearDown() override;

  // Attaches a scripted device to board 0.
  std::shared_ptr<sim::StubDevice> attachStub(int address);

  // Replaces whatever is at `address` of board 0 by a new scripted device and
  // connects to it.
  std::shared_ptr<sim::StubDevice> connectFreshStub(int address);

  // OpenDevice on board 0, then forgets the calls it made.
  void connect(std::int16_t address = kControllerAddress);

  // The trace lines written since the last call, one per driver call (and
  // one per pump or pause of the host), in a compact form: the status word is
  // reduced to the two bits the link reads, " ERR" and " SRQI", and the
  // descriptors returned by ibfind and ibdev read "B" and "D" wherever they
  // stand as a unit, e.g.
  //   ibfind("GPIB0") = B
  //   ibwrt(D, "X1\r\n", 4)
  //   ibwait(0, 0x0000) SRQI
  std::vector<std::string> takeCalls();

  timing::ManualClock clock;
  sim::SimulatedBus bus{clock};
  std::shared_ptr<sim::VirtualController> stage = std::make_shared<sim::VirtualController>(clock);
  std::ostringstream trace;
  gpib::TracingDriver monitor{bus, trace};
  // A wait that runs this long has failed to end.
  static constexpr int kPumpLimit = 200000;
  t55test::TestLinkHost host{t55test::ManualTime(clock), kPumpLimit};
  ControllerLink link{monitor, host};

 private:
  std::string compact(const std::string& line);
  std::map<long, std::string> descriptorNames_;
  std::size_t consumed_ = 0;
};

// How many of `calls` begin with `prefix`.
int CountPrefix(const std::vector<std::string>& calls, const std::string& prefix);

}  // namespace controller
