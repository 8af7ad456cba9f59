#pragma once

#include <chrono>
#include <memory>

#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"
#include "tests/fault/call_trigger.h"

namespace fault {

inline constexpr int kControllerAddress = 7;
// STOP during a wait comes on this pass of the pump.
inline constexpr long kStopInWaitPass = 20;

// What every session runs against: a virtual controller at board 0, address
// 7 of a fresh simulated bus on a manual clock, reached through the call
// trigger with one fault armed. The stage is short, so that an origin return
// ends within a fraction of a second of simulated time: limits at -5000 and
// 5000, origin sensor 0..9, the stage at 20 at power-on.
struct BusBench {
  BusBench(long faultAt, FaultKind kind) {
    clock.advance(std::chrono::seconds(1));
    sim::VirtualControllerConfig config;
    config.geometry = sim::AxisGeometry{-5000, 5000, 0, 9, 20};
    bus.attachDevice(0, kControllerAddress,
                     std::make_shared<sim::VirtualController>(clock, config));
    trigger.arm(faultAt, kind);
  }

  timing::ManualClock clock;
  sim::SimulatedBus bus{clock};
  CallTrigger trigger{bus, 0, kControllerAddress};
};

}  // namespace fault
