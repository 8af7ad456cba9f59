#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/axis.h"
#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

struct VirtualControllerConfig {
  std::array<bool, 4> axisFitted{true, true, true, true};
  std::array<bool, 4> stageConnected{true, true, true, true};
  AxisGeometry geometry{};  // the same sensors on every axis
};

// A four-axis stage controller on the simulated bus: speaks the controller's
// command lines, moves its axes in simulated real time and requests service
// when a motion ends.
class VirtualController final : public Device {
 public:
  VirtualController(Clock& clock, VirtualControllerConfig config = {});
  ~VirtualController() override;

  // Device
  bool listening() const override;
  void receive(const std::string& bytes) override;
  std::string& output() override;
  bool requestingService() const override;
  std::uint8_t serialPoll() override;

  // Every command line received, without its CR LF, in order.
  const std::vector<std::string>& receivedLines() const;
  // Position counter of axis 0..3 at the current time.
  std::int32_t position(int axis) const;
  bool moving(int axis) const;
  // Position of axis 0..3 on its stage (where the sensors are), not the counter.
  std::int64_t stagePosition(int axis) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
