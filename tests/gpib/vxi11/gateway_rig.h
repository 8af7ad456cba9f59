#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/command_set.h"
#include "controller/controller_link.h"
#include "gpib/schemes/bus_schemes.h"
#include "gpib/trace.h"
#include "gpib/vxi11/vxi11_driver.h"
#include "gpib/vxi11/vxi11_scheme.h"
#include "sim/gateway/vxi11_gateway.h"
#include "tests/support/test_link_host.h"
#include "tests/support/trace_text.h"

namespace vxi11test {

// On the real clock, as the program runs against a simulated adapter or gateway.
using RealTimeHost = t55test::TestLinkHost;

// The real link over the gateway back end, behind the bus monitor, talking to
// the simulated gateway on loopback.
class GatewayRig : public ::testing::Test {
 protected:
  void TearDown() override {
    if (link) link->CloseDevice();
    gateway.reset();
  }

  // Starts a gateway with `config` (free ports).
  void startGateway(sim::gateway::GatewayConfig config = {}) {
    gateway = std::make_unique<sim::gateway::Vxi11Gateway>(config);
    std::string error;
    ASSERT_TRUE(gateway->start(error)) << error;
  }

  std::string url(const std::string& options = {}) const {
    return "vxi11://127.0.0.1:" + std::to_string(gateway->port()) + "/gpib0" + options;
  }

  // Makes the back end for `text` (a URL the scheme must accept) and a link on it.
  void makeLink(const std::string& text) {
    const std::string reason = gpib::CheckBusUrl(text);
    ASSERT_EQ(reason, "") << text;
    std::string error;
    const std::optional<gpib::BusUrl> parsed = gpib::ParseBusUrl(text, error);
    auto made = gpib::vxi11::Vxi11Scheme().make(
        *parsed, [this](const std::string& line) { notices.push_back(line); });
    driver.reset(static_cast<gpib::vxi11::Vxi11Driver*>(made.release()));
    monitor = std::make_unique<gpib::TracingDriver>(*driver, trace);
    link = std::make_unique<controller::ControllerLink>(*monitor, host);
  }

  // makeLink, then the panel's start-up: connect at board 0, address 7, and
  // select axis 1.
  void connect(const std::string& options = {}) {
    makeLink(url(options));
    link->OpenDevice(0, sim::gateway::Vxi11Gateway::kAddress);
    ASSERT_TRUE(link->isConnected()) << trace.str();
    link->SendCommand(controller::AxisSelectionCommand(1));
  }

  // A step move of `pulses` on axis 1 (button 0: plus, 1: minus), as the
  // release handler starts and waits for it.
  void stepAndWait(const std::string& pulses, int button = 0) {
    link->ClearServiceRequests();
    link->SendCommand(controller::StepDriveCommand(1, {"100", "200", "2000"}, pulses, button));
    link->WaitMotionEnd();
  }

  std::vector<std::string> traceLines() const { return t55test::TraceLines(trace.str()); }

  std::vector<std::uint32_t> procedures(const std::vector<sim::gateway::Served>& record) {
    std::vector<std::uint32_t> p;
    for (const auto& s : record) p.push_back(s.procedure);
    return p;
  }

  bool moving() {
    bool m = true;
    gateway->inspect([&m](sim::VirtualController& c, sim::SimulatedBus&) { m = c.moving(0); });
    return m;
  }
  // Whether axis 1 comes to a standstill within `limit`: after a stop it
  // runs down along its ramp, which takes longer the faster it ran.
  bool stopsWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (moving()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::unique_ptr<sim::gateway::Vxi11Gateway> gateway;
  std::vector<std::string> notices;
  std::unique_ptr<gpib::vxi11::Vxi11Driver> driver;
  std::ostringstream trace;
  std::unique_ptr<gpib::TracingDriver> monitor;
  RealTimeHost host;
  std::unique_ptr<controller::ControllerLink> link;
};

}  // namespace vxi11test
