// Time from StageService::stop() on one controller to the stop command "E"
// reaching it, while another controller on the same bus does not answer and
// has a read waiting for the link's 1 s limit. The stop comes 0.1 s into that
// read; `cancel:1` with the service's own timing (the stop gives up a call in
// progress after 20 ms), `cancel:0` with a cancel that would come only after
// the read's end (a back end that cannot cut a read short). Both controllers
// have a service of their own on the one bus thread of the simulated bus, in
// real time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gpib/forwarding_driver.h"
#include "service/bus_thread.h"
#include "service/stage_service.h"
#include "sim/simulated_bus.h"
#include "sim/stub_device.h"
#include "sim/virtual_controller.h"
#include "timing/clock.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Notes when the read in progress began (0: none is).
class ReadWatch final : public gpib::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  int ibrd(int ud, void* buffer, long count) override {
    since = Clock::now().time_since_epoch().count();
    const int result = ForwardingDriver::ibrd(ud, buffer, count);
    since = 0;
    return result;
  }
  std::atomic<Clock::rep> since{0};
};

struct Bench {
  explicit Bench(bool cancel)
      : bus(clock), watch(bus), thread(watch, clock) {
    controller = std::make_shared<sim::VirtualController>(clock);
    bus.attachDevice(0, 7, controller);
    // Listens and takes every line, answers none.
    bus.attachDevice(0, 8, std::make_shared<sim::StubDevice>());
    controller->observeReceivedLines([this](const std::string& line) {
      if (line == "E" && arrived == 0) arrived = Clock::now().time_since_epoch().count();
    });
    service::ServiceTiming timing;
    if (!cancel) timing.stopCancelAfter = timing.stopVerdictWait = 5s;
    watched = std::make_unique<service::StageService>(thread, 0, 7, timing);
    silent = std::make_unique<service::StageService>(thread, 0, 8, timing);
    watched->start();
    silent->start(service::StageService::OpenWait::kNoWait);
  }

  // Until the silent controller's read has waited `into`.
  void waitForRead(Clock::duration into) {
    for (;;) {
      const Clock::rep since = watch.since;
      if (since != 0 && Clock::now() - Clock::time_point(Clock::duration(since)) >= into) return;
      std::this_thread::sleep_for(1ms);
    }
  }

  timing::SteadyClock clock;
  sim::SimulatedBus bus;
  ReadWatch watch;
  service::BusThread thread;
  std::shared_ptr<sim::VirtualController> controller;
  std::atomic<Clock::rep> arrived{0};
  std::unique_ptr<service::StageService> watched;
  std::unique_ptr<service::StageService> silent;
};

void BM_StopBesideASilentController(benchmark::State& state) {
  Bench b(state.range(0) != 0);
  std::vector<double> times;
  for (auto _ : state) {
    b.waitForRead(100ms);
    b.arrived = 0;
    const Clock::time_point asked = Clock::now();
    b.watched->stop();
    while (b.arrived == 0) std::this_thread::sleep_for(100us);
    const double seconds =
        std::chrono::duration<double>(Clock::time_point(Clock::duration(b.arrived)) - asked)
            .count();
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["median_ms"] = times[times.size() / 2] * 1e3;
  state.counters["max_ms"] = times.back() * 1e3;
}

BENCHMARK(BM_StopBesideASilentController)
    ->ArgName("cancel")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
