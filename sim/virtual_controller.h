#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/axis.h"
#include "timing/clock.h"
#include "sim/device.h"

namespace sim {

// The simulated unit's axes, X, Y, Z and W: a fact of the unit, which the
// programs driving it know for themselves.
inline constexpr int kAxisCount = 4;

struct VirtualControllerConfig {
  std::array<bool, kAxisCount> axisFitted{true, true, true, true};
  std::array<bool, kAxisCount> stageConnected{true, true, true, true};
  AxisGeometry geometry{};  // the same sensors on every axis
  // A reply not yet read stays until it is read or the device is cleared, and
  // the reply of a new query waits behind it, as a talker keeps its output.
  // False: a new query's reply replaces the unread one.
  bool holdUnreadReply = true;
};

// A four-axis stage controller on the simulated bus: speaks the controller's
// command lines, moves its axes in simulated real time and requests service
// when a motion ends.
class VirtualController final : public Device {
 public:
  VirtualController(timing::Clock& clock, VirtualControllerConfig config = {});
  ~VirtualController() override;

  // Device
  bool listening() const override;
  void receive(const std::string& bytes) override;
  // The reply at the head of the queue (each reply ends with END).
  std::string& output() override;
  void clear() override;
  bool requestingService() const override;
  std::uint8_t serialPoll() override;

  // At most this many received lines are kept; at the bound the older half
  // goes.
  static constexpr std::size_t kMaxRecordedLines = 10000;
  // From now on keeps the command lines it receives, for receivedLines();
  // false drops the record and keeps none again. A controller keeps none
  // unless asked: the program never reads them, and runs for days.
  void recordReceivedLines(bool record = true);
  // The command lines received while recording, without their CR LF, in
  // order; empty while not recording.
  const std::vector<std::string>& receivedLines() const;
  // From now on calls `observer` with each command line it receives, without
  // its CR LF, as the line arrives (before it is carried out); an empty
  // function calls none again.
  void observeReceivedLines(std::function<void(const std::string&)> observer);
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
