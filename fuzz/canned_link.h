#pragma once

#include <memory>
#include <string>

#include "controller/controller_link.h"
#include "fuzz/canned_device.h"
#include "fuzz/fuzz_host.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"

namespace fuzz {

// The real link, connected over the simulated bus to a controller at board 0,
// address 7 that answers every line with `reply`. Aborts when the link does
// not connect: every input of a target would be lost.
class CannedLink {
 public:
  explicit CannedLink(std::string reply);
  ~CannedLink();

  controller::ControllerLink& link() { return link_; }
  const CannedDevice& device() const { return *device_; }

 private:
  timing::ManualClock clock_;
  sim::SimulatedBus bus_;
  std::shared_ptr<CannedDevice> device_;
  FuzzHost host_;
  controller::ControllerLink link_;
};

}  // namespace fuzz
