#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gpib/trace.h"
#include "service/stage_service.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace service {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

// The speeds the tests move with; the lines they expect carry "L100R200F1000".
inline const SpeedProfile kSpeeds{100, 200, 1000};

// The service in driven mode on the simulated bus and a manual clock: a
// virtual controller at board 0, address 7 that records the lines it gets,
// the bus monitor in between, and every published snapshot kept.
class ServiceFixture : public ::testing::Test {
 public:
  static constexpr int kAddress = 7;

  ServiceFixture();

  // Makes the service (and runs its start-up) with `timing`, or the
  // fixture's timing; the start-up's lines are forgotten.
  void makeService();
  void makeService(const ServiceTiming& timing);

  void run(milliseconds duration) { service->runFor(duration); }
  // Runs in steps of `step` until `done` holds or `limit` has passed; false
  // when it never held.
  template <typename Done>
  bool runUntil(Done done, milliseconds limit, milliseconds step = milliseconds(1)) {
    for (milliseconds passed{0}; passed < limit; passed += step) {
      if (done()) return true;
      run(step);
    }
    return done();
  }

  // The command lines the controller received since the last call.
  Lines takeLines();
  // The same without the status and position queries of the refreshes.
  Lines takeCommandLines();
  // The driver calls since the last call, one trace line each.
  Lines takeCalls();

  // Snapshots published for `axis` since the last clearPublished().
  std::vector<AxisSnapshot> publishedFor(int axis) const;
  void clearPublished() { published.clear(); }

  timing::ManualClock clock;
  sim::SimulatedBus bus{clock};
  sim::VirtualControllerConfig stageConfig;
  std::shared_ptr<sim::VirtualController> stage;
  std::ostringstream trace;
  gpib::TracingDriver monitor{bus, trace};
  ServiceTiming timing;
  gpib::Driver* serviceDriver = &monitor;  // what the service is made on
  std::vector<AxisSnapshot> published;     // before the service, which publishes as it goes
  std::unique_ptr<StageService> service;

 private:
  std::size_t linesTaken_ = 0;
  std::size_t traceTaken_ = 0;
};

// How many of `lines` are exactly `line`.
int Count(const Lines& lines, const std::string& line);
bool IsQuery(const std::string& line);

}  // namespace service
