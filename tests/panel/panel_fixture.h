#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gpib/trace.h"
#include "panel/t55t65_control.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace panel::testing {

// A panel on a simulated bus with manual time, its traffic traced. The virtual
// controller is attached where attachController() puts it; the pauses of the
// listener probe advance the clock and are recorded.
class PanelFixture : public ::testing::Test {
 protected:
  void attachController(int board = 0, int address = 7) {
    bus.attachDevice(board, address, controller);
  }

  // Creates the panel (not loaded, not shown).
  T55T65Control& create();
  // Creates and loads the panel, then forgets the traffic of the start-up.
  T55T65Control& createLoaded();

  // Trace lines since the last clearTrace(), each without its " ibsta=..." part.
  std::vector<std::string> calls() const;
  // The command lines written since the last clearTrace(), without CR LF.
  std::vector<std::string> writtenLines() const;
  void clearTrace() { trace.str({}); }

  std::string statusText() const;
  std::string positionText() const;

  timing::ManualClock clock;
  sim::SimulatedBus bus{clock};
  std::shared_ptr<sim::VirtualController> controller =
      std::make_shared<sim::VirtualController>(clock);
  std::ostringstream trace;
  gpib::TracingDriver tracer{bus, trace};
  std::vector<std::chrono::milliseconds> pauses;
  std::unique_ptr<T55T65Control> panel;  // destroyed before the bus
};

}  // namespace panel::testing
