#pragma once

#include "sim/virtual_controller.h"

namespace fault {

inline constexpr int kControllerAddress = 7;
// STOP during a wait comes on this pass of the pump.
inline constexpr long kStopInWaitPass = 20;

// A short stage, so that an origin return ends within a fraction of a second
// of simulated time: limits at -5000 and 5000, origin sensor 0..9, the stage
// at 100 at power-on.
inline sim::VirtualControllerConfig SmallStage() {
  sim::VirtualControllerConfig config;
  config.geometry = sim::AxisGeometry{-5000, 5000, 0, 9, 100};
  return config;
}

}  // namespace fault
