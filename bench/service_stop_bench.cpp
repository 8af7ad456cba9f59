// Time from StageService::stop() to the stop command reaching the driver, on
// the simulated controller in real time: at rest (refreshes once a second),
// while a jog runs (its axis read every 50 ms), and while a step move is
// waited for (an SRQ test every millisecond). The call comes from another
// thread than the service's, as a client's does. Besides the mean of the
// manual time, each run reports the median and the largest time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bench/stop_watch_driver.h"
#include "service/stage_service.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace {

using bench::StopWatchDriver;
using Clock = StopWatchDriver::Clock;
using namespace std::chrono_literals;

// Short ramps, so that every stop is soon followed by a standstill.
const service::SpeedProfile kSpeeds{100, 1, 1000};

struct Bench {
  Bench() : bus(clock), watch(bus), stage(std::make_shared<sim::VirtualController>(clock)) {
    bus.attachDevice(0, 7, stage);
    service = std::make_unique<service::StageService>(watch, 0, 7, clock);
    service->start();
  }

  template <typename Done>
  void waitFor(Done done) {
    while (!done()) std::this_thread::sleep_for(100us);
  }

  timing::SteadyClock clock;
  sim::SimulatedBus bus;
  StopWatchDriver watch;
  std::shared_ptr<sim::VirtualController> stage;
  std::unique_ptr<service::StageService> service;
};

enum class Scene { kRest, kJog, kStepWait };

void measure(benchmark::State& state, Scene scene) {
  Bench b;
  std::vector<double> times;
  for (auto _ : state) {
    if (scene == Scene::kJog) b.service->jog(1, kSpeeds, service::Direction::kPlus);
    if (scene == Scene::kStepWait) b.service->startStep(1, kSpeeds, 9999999);
    if (scene != Scene::kRest) {
      b.waitFor([&] { return b.service->latest(1).motion != service::Motion::kNone; });
    }
    // Somewhere within a pass of the service's loop.
    std::this_thread::sleep_for(std::chrono::microseconds(300 + 97 * (times.size() % 16)));
    b.watch.forget();
    const Clock::time_point asked = Clock::now();
    b.service->stop();
    b.waitFor([&] { return b.watch.stopWritten().has_value(); });
    const double seconds = std::chrono::duration<double>(*b.watch.stopWritten() - asked).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    b.waitFor([&] { return !b.service->latest(1).moving; });
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["median_us"] = times[times.size() / 2] * 1e6;
  state.counters["max_us"] = times.back() * 1e6;
}

void BM_ServiceStopAtRest(benchmark::State& state) { measure(state, Scene::kRest); }
void BM_ServiceStopDuringJog(benchmark::State& state) { measure(state, Scene::kJog); }
void BM_ServiceStopDuringStepWait(benchmark::State& state) { measure(state, Scene::kStepWait); }

BENCHMARK(BM_ServiceStopAtRest)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ServiceStopDuringJog)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ServiceStopDuringStepWait)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
