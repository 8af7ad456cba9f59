// The controller link's own cost on the in-process simulated bus: one display
// refresh, and the processor time and the reaction of the wait for the end of
// a move.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "bench/idle_host.h"
#include "bench/two_second_move.h"
#include "controller/command_set.h"
#include "controller/controller_link.h"
#include "controller/link_host.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace {

using namespace std::chrono;

constexpr int kAddress = 7;

using bench::IdleHost;

// The link connected to a virtual controller on a bus of its own.
struct Rig {
  explicit Rig(timing::Clock& clock)
      : bus(clock), stage(std::make_shared<sim::VirtualController>(clock)) {
    bus.attachDevice(0, kAddress, stage);
    link.OpenDevice(0, kAddress);
  }
  sim::SimulatedBus bus;
  std::shared_ptr<sim::VirtualController> stage;
  IdleHost host;
  controller::ControllerLink link{bus, host};
};

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_RefreshDisplay(benchmark::State& state) {
  timing::ManualClock clock;
  Rig rig(clock);
  controller::ControllerLink& link = rig.link;
  if (!link.isConnected()) {
    state.SkipWithError("the virtual controller did not answer");
    return;
  }

  const long callsBefore = rig.bus.totalCallCount();
  for (auto _ : state) {
    controller::DisplayTexts texts = controller::RefreshDisplay(link, 1);
    benchmark::DoNotOptimize(texts);
  }
  const long calls = rig.bus.totalCallCount() - callsBefore;
  state.counters["driver_calls"] =
      benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshDisplay);

// A step move of about two seconds on the real clock, waited for as the
// panel waits for it. The controller raises its request for service when the
// move ends; the move's end is known from its profile.
void BM_WaitMotionEnd(benchmark::State& state) {
  const double moveSeconds = bench::TwoSecondMoveSeconds();

  timing::SteadyClock clock;
  Rig rig(clock);
  controller::ControllerLink& link = rig.link;
  if (!link.isConnected()) {
    state.SkipWithError("the virtual controller did not answer");
    return;
  }

  double cpuShare = 0;
  double srqToReturnUs = 0;
  for (auto _ : state) {
    link.ClearServiceRequests();
    const double cpuStart = processCpuSeconds();
    const auto wallStart = clock.now();
    link.SendCommand(bench::TwoSecondMoveCommand());
    const auto moveEnd = wallStart + duration_cast<nanoseconds>(duration<double>(moveSeconds));

    link.WaitMotionEnd();

    const auto wallEnd = clock.now();
    const double cpuEnd = processCpuSeconds();
    const double wall = duration<double>(wallEnd - wallStart).count();
    cpuShare += (cpuEnd - cpuStart) / wall;
    srqToReturnUs += duration<double, std::micro>(wallEnd - moveEnd).count();
    state.SetIterationTime(wall);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_share"] = cpuShare / n;
  state.counters["srq_to_return_us"] = srqToReturnUs / n;
  state.counters["move_s"] = moveSeconds;
}
BENCHMARK(BM_WaitMotionEnd)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same two seconds of 1 ms pump waits with no bus at all: the share of a
// processor that the platform's sleep itself costs, for comparison with
// cpu_share of the wait.
void BM_IdlePumpOnly(benchmark::State& state) {
  IdleHost host;
  timing::SteadyClock clock;
  double cpuShare = 0;
  for (auto _ : state) {
    const double cpuStart = processCpuSeconds();
    const auto wallStart = clock.now();
    while (clock.now() - wallStart < seconds(2)) host.processEvents(milliseconds(1));
    const double wall = duration<double>(clock.now() - wallStart).count();
    cpuShare += (processCpuSeconds() - cpuStart) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_share"] = cpuShare / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdlePumpOnly)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
