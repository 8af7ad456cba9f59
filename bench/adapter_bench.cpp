// The "++" adapter back end against the simulated adapter on a pseudo-terminal
// and on loopback TCP: one display refresh, and a step move of about two
// seconds waited for as the panel waits for it - how often the wait asks the
// adapter, the share of a processor the waiting thread takes, and the time
// from the end of the move to the wait's return. The link waits on a host of
// its own that never stops a wait (the tests' host stops any wait after 3,000
// pumps in its life), and each iteration checks that its move ran to the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/idle_host.h"
#include "bench/two_second_move.h"
#include "controller/command_set.h"
#include "sim/virtual_controller.h"
#include "tests/gpib/plus/adapter_rig.h"

namespace {

using namespace std::chrono;

// The simulated adapter and the back end of the test rig, and a link of the
// benchmark's own on them.
struct Rig {
  std::unique_ptr<adapter_test::AdapterRig> adapter;
  bench::IdleHost host;
  std::unique_ptr<controller::ControllerLink> link;
};

// The rig for transport `tcp` (0: pseudo-terminal), connected; null with the
// benchmark skipped when it cannot be.
std::unique_ptr<Rig> connected(benchmark::State& state) {
  adapter_test::RigConfig config;
  config.tcp = state.range(0) != 0;
  auto rig = std::make_unique<Rig>();
  rig->adapter = std::make_unique<adapter_test::AdapterRig>(config);
  std::string error;
  if (!rig->adapter->start(error)) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  rig->link = std::make_unique<controller::ControllerLink>(*rig->adapter->driver, rig->host);
  rig->link->OpenDevice(0, 7);
  if (!rig->link->isConnected()) {
    state.SkipWithError("the simulated adapter did not answer");
    return nullptr;
  }
  rig->link->SendCommand(controller::AxisSelectionCommand(1));
  state.SetLabel(config.tcp ? "tcp" : "pty");
  return rig;
}

void BM_AdapterRefresh(benchmark::State& state) {
  std::unique_ptr<Rig> rig = connected(state);
  if (!rig) return;
  for (auto _ : state) {
    controller::DisplayTexts texts = controller::RefreshDisplay(*rig->link, 1);
    benchmark::DoNotOptimize(texts);
  }
}
BENCHMARK(BM_AdapterRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_AdapterWaitMotionEnd(benchmark::State& state) {
  const double moveSeconds = bench::TwoSecondMoveSeconds();
  std::unique_ptr<Rig> rig = connected(state);
  if (!rig) return;
  controller::ControllerLink& link = *rig->link;
  adapter_test::AdapterRig& adapter = *rig->adapter;
  std::int32_t target = controller::GetPosition(link, 1);

  double queriesPerSecond = 0;
  double cpuShare = 0;
  double endToReturnMs = 0;
  for (auto _ : state) {
    link.ClearServiceRequests();
    const sim::AdapterCounters before =
        adapter.with([](sim::PlusAdapter& a, auto&) { return a.counters(); });
    const double cpuStart = bench::ThreadCpuSeconds();
    const auto wallStart = steady_clock::now();
    link.SendCommand(bench::TwoSecondMoveCommand());
    const auto moveEnd = wallStart + duration_cast<nanoseconds>(duration<double>(moveSeconds));

    link.WaitMotionEnd();

    const auto wallEnd = steady_clock::now();
    const double cpu = bench::ThreadCpuSeconds() - cpuStart;
    const sim::AdapterCounters after =
        adapter.with([](sim::PlusAdapter& a, auto&) { return a.counters(); });
    const double wall = duration<double>(wallEnd - wallStart).count();
    const long queries =
        (after.srqQueries - before.srqQueries) + (after.serialPolls - before.serialPolls);
    queriesPerSecond += static_cast<double>(queries) / wall;
    cpuShare += cpu / wall;
    endToReturnMs += duration<double, std::milli>(wallEnd - moveEnd).count();
    state.SetIterationTime(wall);

    // The wait measured ended with the move, which reached its target.
    state.PauseTiming();
    target += static_cast<std::int32_t>(bench::kPulses);
    const bool stillMoving =
        adapter.with([](auto&, sim::VirtualController& c) { return c.moving(0); });
    const std::int32_t position = controller::GetPosition(link, 1);
    state.ResumeTiming();
    if (stillMoving || position != target || wallEnd < moveEnd) {
      const std::string why = "the wait ended before its move: at " + std::to_string(position) +
                              " of " + std::to_string(target) + " after " +
                              std::to_string(wall) + " s";
      state.SkipWithError(why.c_str());
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["queries_per_s"] = queriesPerSecond / n;
  state.counters["wait_cpu_share"] = cpuShare / n;
  state.counters["end_to_return_ms"] = endToReturnMs / n;
  state.counters["move_s"] = moveSeconds;
}
BENCHMARK(BM_AdapterWaitMotionEnd)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
