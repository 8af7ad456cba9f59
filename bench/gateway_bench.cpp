// The gateway back end over loopback against the simulated gateway: one
// display refresh, and the wait for a 2 s move in each SRQ mode: the calls
// the gateway serves per second, the waiting thread's processor share, and
// the time from the end of the move to the return of the wait.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/idle_host.h"
#include "bench/two_second_move.h"
#include "controller/command_set.h"
#include "controller/controller_link.h"
#include "controller/link_host.h"
#include "gpib/vxi11/vxi11_driver.h"
#include "sim/gateway/vxi11_gateway.h"

namespace {

using namespace std::chrono;
namespace v = gpib::vxi11;

using bench::IdleHost;

// The link on the gateway back end, connected through a gateway of its own.
struct Rig {
  explicit Rig(v::SrqMode srq, int srqCacheMs) {
    std::string error;
    started = gateway.start(error);
    v::GatewayOptions options;
    options.host = "127.0.0.1";
    options.port = gateway.port();
    options.srq = srq;
    options.srqCacheMs = srqCacheMs;
    driver = std::make_unique<v::Vxi11Driver>(options, nullptr);
    link = std::make_unique<controller::ControllerLink>(*driver, host);
    if (started) link->OpenDevice(0, sim::gateway::Vxi11Gateway::kAddress);
  }
  sim::gateway::Vxi11Gateway gateway;
  bool started = false;
  std::unique_ptr<v::Vxi11Driver> driver;
  IdleHost host;
  std::unique_ptr<controller::ControllerLink> link;
};

void BM_GatewayRefresh(benchmark::State& state) {
  Rig rig(v::SrqMode::kDocmd, 0);
  if (!rig.link->isConnected()) {
    state.SkipWithError("the simulated gateway did not answer");
    return;
  }
  const long before = rig.gateway.calls();
  for (auto _ : state) {
    controller::DisplayTexts texts = controller::RefreshDisplay(*rig.link, 1);
    benchmark::DoNotOptimize(texts);
  }
  state.counters["gateway_calls"] = benchmark::Counter(
      static_cast<double>(rig.gateway.calls() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GatewayRefresh)->Unit(benchmark::kMicrosecond);

// Args: SRQ mode (0 docmd, 1 intr, 2 stb), srq_ms (the URL's default is 5).
void BM_GatewayWaitMotionEnd(benchmark::State& state) {
  const double moveSeconds = bench::TwoSecondMoveSeconds();
  const auto mode = static_cast<v::SrqMode>(state.range(0));
  Rig rig(mode, static_cast<int>(state.range(1)));
  if (!rig.link->isConnected()) {
    state.SkipWithError("the simulated gateway did not answer");
    return;
  }
  double cpuShare = 0;
  double callsPerSecond = 0;
  double endToReturnUs = 0;
  for (auto _ : state) {
    rig.link->ClearServiceRequests();
    const long callsStart = rig.gateway.calls();
    const double cpuStart = bench::ThreadCpuSeconds();
    const auto wallStart = steady_clock::now();
    rig.link->SendCommand(bench::TwoSecondMoveCommand());
    const auto moveEnd = wallStart + duration_cast<nanoseconds>(duration<double>(moveSeconds));

    rig.link->WaitMotionEnd();

    const auto wallEnd = steady_clock::now();
    const double wall = duration<double>(wallEnd - wallStart).count();
    cpuShare += (bench::ThreadCpuSeconds() - cpuStart) / wall;
    callsPerSecond += static_cast<double>(rig.gateway.calls() - callsStart) / wall;
    endToReturnUs += duration<double, std::micro>(wallEnd - moveEnd).count();
    state.SetIterationTime(wall);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_share"] = cpuShare / n;
  state.counters["gateway_calls_per_s"] = callsPerSecond / n;
  state.counters["end_to_return_us"] = endToReturnUs / n;
  state.SetLabel(rig.driver->srqMode() == mode ? "" : "fell back");
}
BENCHMARK(BM_GatewayWaitMotionEnd)
    ->ArgNames({"srq", "srq_ms"})
    ->Args({0, 0})
    ->Args({0, 5})
    ->Args({0, 10})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 5})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
