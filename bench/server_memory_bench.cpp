// Heap growth per move of the stage service, the part of the server that
// lives as long as it does. The heap in use (malloc's count of bytes handed
// out) is taken after a warm-up of 1000 moves and at the end; the counters
// give the growth per move and the moves a second.
// - Driven: 10^5 step moves of one pulse, there and back, in driven mode on
//   the simulated bus and a manual clock (no waiting in real time), with a
//   listener that keeps every snapshot, as a device's does.
// - Registry: the server's own way, the service registry's services on the
//   "simulate" Bus, in real time (about 100 moves a second): 10^4 moves.
// T55_BENCH_MOVES sets another number of moves for both.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "server/axis_config.h"
#include "station/service_registry.h"
#include "service/stage_service.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWarmUp = 1000;

int moves(int fallback) {
  const char* text = std::getenv("T55_BENCH_MOVES");
  const int asked = text != nullptr ? std::atoi(text) : 0;
  return asked > kWarmUp ? asked : fallback;
}

std::size_t heapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Takes every snapshot, as a device's listener does.
struct Mailbox {
  void take(const service::AxisSnapshot& snapshot) {
    std::lock_guard guard(lock);
    mail = snapshot;
  }
  std::mutex lock;
  std::optional<service::AxisSnapshot> mail;
};

// Runs the benchmark's moves; `move` makes one and returns when it is over.
template <typename Move>
void measure(benchmark::State& state, Move move) {
  std::size_t warm = 0;
  int done = 0;
  const auto began = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (done == kWarmUp) warm = heapInUse();
    move(done % 2 == 0 ? 1 : -1);
    ++done;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::size_t end = heapInUse();
  if (done > kWarmUp) {
    state.counters["bytes_per_move"] =
        (static_cast<double>(end) - static_cast<double>(warm)) / (done - kWarmUp);
  }
  state.counters["heap_kB"] = static_cast<double>(end) / 1024.0;
  state.counters["moves_per_s"] = done / seconds;
}

void BM_ServiceMemoryPerMoveDriven(benchmark::State& state) {
  timing::ManualClock clock;
  sim::SimulatedBus bus{clock};
  bus.attachDevice(0, 7, std::make_shared<sim::VirtualController>(clock));
  service::StageService stage(bus, 0, 7, clock);
  Mailbox box;
  const int listener = stage.subscribe([&](const service::AxisSnapshot& s) { box.take(s); });
  stage.runFor(0ms);
  measure(state, [&](std::int32_t pulses) {
    if (!stage.startStep(1, pulses)) state.SkipWithError("a move was refused");
    while (stage.latest(1).moving) stage.runFor(1ms);
  });
  // Each move is read at least as it starts and as it ends.
  state.counters["snapshots_per_move"] =
      static_cast<double>(stage.latest(1).sequence) / static_cast<double>(state.iterations());
  stage.unsubscribe(listener);
}

void BM_ServiceMemoryPerMoveRegistry(benchmark::State& state) {
  station::ServiceRegistry registry([](const std::string&) {});
  server::AxisProperties simulated;
  simulated.bus = "simulate";
  auto stage = registry.acquire(server::ReadAxisConfig(simulated).config->controller());
  Mailbox box;
  const int listener = stage->subscribe([&](const service::AxisSnapshot& s) { box.take(s); });
  while (!stage->latest(1).refreshed) std::this_thread::sleep_for(100us);
  measure(state, [&](std::int32_t pulses) {
    while (!stage->startStep(1, pulses)) std::this_thread::sleep_for(20us);
    while (stage->latest(1).moving) std::this_thread::sleep_for(20us);
  });
  stage->unsubscribe(listener);
}

BENCHMARK(BM_ServiceMemoryPerMoveDriven)->Iterations(moves(100000))->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceMemoryPerMoveRegistry)->Iterations(moves(10000))->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
