#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "gpib/constants.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"

namespace t55test {

// The EOS mode the program opens its device with: reads end at LF.
inline constexpr int kEos = gpib::kBin | gpib::kReos | 0x0A;

// A `Device` at address 7 of board 0 of the simulated bus, on a manual clock,
// with the board and the device opened as the program opens them: the board
// by its name, the device with a time limit of 1 s, END with the last byte
// written, and reads ending at LF.
template <class Device>
class DeviceAtSeven : public ::testing::Test {
 protected:
  static constexpr int kAddress = 7;

  void SetUp() override {
    if constexpr (std::is_constructible_v<Device, timing::ManualClock&>) {
      device = std::make_shared<Device>(clock);
    } else {
      device = std::make_shared<Device>();
    }
    bus.attachDevice(0, kAddress, device);
    board = bus.ibfind("GPIB0");
    ud = bus.ibdev(0, kAddress, 0, gpib::kT1s, 1, kEos);
    ASSERT_GT(board, 0);
    ASSERT_GT(ud, 0);
  }

 public:  // for tables of calls that take the fixture
  timing::ManualClock clock;
  sim::SimulatedBus bus{clock};
  std::shared_ptr<Device> device;
  int board = 0;
  int ud = 0;
};

}  // namespace t55test
