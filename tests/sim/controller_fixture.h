#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "timing/clock.h"
#include "sim/virtual_controller.h"

namespace sim {

// A virtual controller on a manual clock, spoken to line by line.
class ControllerTest : public ::testing::Test {
 protected:
  // Short travel so that limits are reached quickly: CCW limit at -5000, CW
  // limit at 5000, origin sensor 0..9, stage at 100 (counter 0) at power-on.
  static VirtualControllerConfig smallStage() {
    VirtualControllerConfig config;
    config.geometry = AxisGeometry{-5000, 5000, 0, 9, 100};
    return config;
  }

  void make(VirtualControllerConfig config) {
    controller = std::make_unique<VirtualController>(clock, config);
  }
  void SetUp() override {
    clock.advance(std::chrono::seconds(5));  // motion need not start at time 0
    make(smallStage());
  }

  void send(const std::string& line) { controller->receive(line + "\r\n"); }

  // Sends a query and takes its whole reply.
  std::string ask(const std::string& line) {
    send(line);
    std::string reply = controller->output();
    controller->output().clear();
    return reply;
  }
  std::uint8_t statusBits(const std::string& axis = "X1") {
    return static_cast<std::uint8_t>(ask("%" + axis).at(0));
  }
  void advanceMs(double ms) {
    clock.advance(std::chrono::nanoseconds(static_cast<std::int64_t>(ms * 1e6)));
  }

  timing::ManualClock clock;
  std::unique_ptr<VirtualController> controller;
};

}  // namespace sim
