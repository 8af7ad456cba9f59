#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller_link.h"
#include "controller/link_host.h"
#include "gpib/schemes/bus_schemes.h"
#include "sim/adapter/adapter_server.h"
#include "timing/clock.h"
#include "tests/support/test_link_host.h"

namespace adapter_test {

// On the real clock, as the program runs against a simulated adapter or gateway.
using RealTimeHost = t55test::TestLinkHost;

struct RigConfig {
  bool tcp = false;
  sim::AdapterFamily family = sim::AdapterFamily::kPrologix;
  std::string firmware;      // a name sim::ApplyFirmwareName takes; wins over `family`
  std::string verstr;        // what the AR488's "++ver" says instead of its own line
  std::string options = "";  // URL options after "?", besides reset_ms=0
  bool defaults = false;     // the URL with no options at all
  std::chrono::milliseconds resetDelay{0};
};

// The simulated adapter on a pseudo-terminal or a loopback port, and the real
// link on the real back end reaching it through its --bus URL.
class AdapterRig {
 public:
  explicit AdapterRig(RigConfig config) : config_(config) {
    sim::AdapterServerConfig c;
    c.tcp = config.tcp;
    c.profile.family = config.family;
    firmwareKnown_ = config.firmware.empty() || sim::ApplyFirmwareName(config.firmware, c.profile);
    c.profile.versionString = config.verstr;
    c.profile.resetDelay = config.resetDelay;
    // The adapter gives up on a silent device soon, so that an absent device
    // costs little in the tests.
    c.profile.readTimeoutCap = std::chrono::milliseconds(100);
    server = std::make_unique<sim::AdapterServer>(clock, c);
  }

  // Starts the adapter; false with `error` set when it cannot.
  bool start(std::string& error) {
    if (!firmwareKnown_) return (error = "no firmware named " + config_.firmware, false);
    if (!server->start(error)) return false;
    url = config_.tcp ? "prologix+tcp://127.0.0.1:" + std::to_string(server->port())
                      : "prologix:" + server->devicePath();
    if (!config_.defaults) url += "?reset_ms=" + std::to_string(resetMs);
    if (!config_.options.empty()) url += (config_.defaults ? "?" : "&") + config_.options;
    const std::string reason = gpib::CheckBusUrl(url);
    if (!reason.empty()) return (error = url + ": " + reason, false);
    driver =
        gpib::MakeBusDriver({url}, [this](const std::string& line) { notices.push_back(line); });
    link = std::make_unique<controller::ControllerLink>(*driver, host);
    return true;
  }

  template <typename F>
  auto with(F&& f) {
    return server->with(std::forward<F>(f));
  }

  long resetMs = 0;
  timing::SteadyClock clock;
  std::unique_ptr<sim::AdapterServer> server;
  std::string url;
  std::vector<std::string> notices;
  std::unique_ptr<gpib::Driver> driver;
  RealTimeHost host;
  std::unique_ptr<controller::ControllerLink> link;

 private:
  RigConfig config_;
  bool firmwareKnown_ = true;
};

}  // namespace adapter_test
