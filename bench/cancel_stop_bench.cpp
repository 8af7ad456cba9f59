// Stop to bus with a device that does not answer, on every back end. A bus
// thread reads from the controller, which was asked nothing and so has
// nothing to say, with the link's 1 s limit; 150 ms later the stop comes:
// another thread calls cancelPending() (or, with cancel=0, does not), and the
// bus thread, once its read has returned, writes the stop command "E".
//   stop_to_bus_ms  from the stop until "E" reaches the controller, or until
//                   the write returns where it cannot (frozen=1: the gateway
//                   or adapter answers nothing at all)
//   reached         the share of runs in which "E" reached the controller
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gpib/constants.h"
#include "gpib/loaded/loaded_driver.h"
#include "gpib/plus/plus_driver.h"
#include "gpib/schemes/bus_schemes.h"
#include "gpib/vxi11/vxi11_driver.h"
#include "sim/adapter/adapter_server.h"
#include "timing/clock.h"
#include "sim/gateway/vxi11_gateway.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace v = gpib::vxi11;

constexpr int kAddress = 7;
constexpr milliseconds kStopAfter{150};

// When "E" reached the controller; set on whatever thread the controller runs.
struct Arrival {
  std::atomic<bool> seen{false};
  std::atomic<Clock::rep> at{0};
  std::function<void(const std::string&)> observer() {
    return [this](const std::string& line) {
      if (line != "E" || seen) return;
      at = Clock::now().time_since_epoch().count();
      seen = true;
    };
  }
};

struct Outcome {
  double ms = 0;
  bool reached = false;
};

// One stop, `d` with device `ud` open and the read not yet begun.
Outcome stopOnce(gpib::Driver& d, int ud, bool cancel, Arrival& arrival) {
  std::atomic<Clock::rep> written{0};
  std::thread bus([&] {
    char buffer[64];
    d.ibrd(ud, buffer, sizeof buffer);
    d.ibwrt(ud, "E\r\n", 3);
    written = Clock::now().time_since_epoch().count();
  });
  std::this_thread::sleep_for(kStopAfter);
  const Clock::time_point stop = Clock::now();
  if (cancel) d.cancelPending();
  bus.join();
  // The adapter passes "E" on once its own wait is over: allow it that.
  const Clock::time_point until = Clock::now() + milliseconds(3500);
  while (!arrival.seen && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
  Outcome o;
  o.reached = arrival.seen;
  const Clock::rep end = o.reached ? arrival.at.load() : written.load();
  o.ms = std::chrono::duration<double, std::milli>(Clock::duration(end) - stop.time_since_epoch())
             .count();
  return o;
}

// Makes one rig, and in it calls `stop` with the driver and the device once
// the controller's lines go to `arrival`; an error text to skip with, or "".
using StopOnRig = std::function<void(gpib::Driver& d, int ud)>;
using Rig = std::function<std::string(Arrival& arrival, const StopOnRig& stop)>;

void measure(benchmark::State& state, bool cancel, const Rig& rig) {
  double ms = 0;
  int reached = 0;
  for (auto _ : state) {
    Arrival arrival;
    const std::string error = rig(arrival, [&](gpib::Driver& d, int ud) {
      const Outcome o = stopOnce(d, ud, cancel, arrival);
      ms += o.ms;
      reached += o.reached ? 1 : 0;
    });
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stop_to_bus_ms"] = ms / n;
  state.counters["reached"] = reached / n;
}

constexpr int kEos = gpib::kBin | gpib::kReos | '\n';

// The simulated bus on the real clock.
void BM_StopToBusSimulated(benchmark::State& state) {
  measure(state, state.range(0) != 0, [](Arrival& arrival, const StopOnRig& stop) {
    timing::SteadyClock clock;
    sim::SimulatedBus bus(clock);
    auto controller = std::make_shared<sim::VirtualController>(clock);
    bus.attachDevice(0, kAddress, controller);
    controller->observeReceivedLines(arrival.observer());
    stop(bus, bus.ibdev(0, kAddress, 0, gpib::kT1s, 1, kEos));
    return std::string();
  });
}
BENCHMARK(BM_StopToBusSimulated)
    ->ArgName("cancel")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The gateway back end against the simulated gateway on loopback; abort=0 is
// a gateway whose abort channel never answers.
void BM_StopToBusGateway(benchmark::State& state) {
  const bool frozen = state.range(1) != 0;
  sim::gateway::GatewayConfig config;
  config.abortAnswers = state.range(2) != 0;
  measure(state, state.range(0) != 0, [&](Arrival& arrival, const StopOnRig& stop) {
    sim::gateway::Vxi11Gateway gateway(config);
    std::string error;
    if (!gateway.start(error)) return error;
    gateway.inspect([&arrival](sim::VirtualController& c, sim::SimulatedBus&) {
      c.observeReceivedLines(arrival.observer());
    });
    v::GatewayOptions options;
    options.host = "127.0.0.1";
    options.port = gateway.port();
    v::Vxi11Driver driver(options, nullptr);
    driver.ibfind("GPIB0");
    const int ud = driver.ibdev(0, kAddress, 0, gpib::kT1s, 1, kEos);
    if (frozen) gateway.freeze(true);
    stop(driver, ud);
    return std::string();
  });
}
BENCHMARK(BM_StopToBusGateway)
    ->ArgNames({"cancel", "frozen", "abort"})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({1, 0, 0})
    ->Args({0, 1, 1})
    ->Args({1, 1, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The "++" back end against the simulated adapter (Prologix) on a
// pseudo-terminal; frozen=1 is an adapter that takes everything and answers
// nothing.
void BM_StopToBusAdapter(benchmark::State& state) {
  const bool frozen = state.range(1) != 0;
  measure(state, state.range(0) != 0, [&](Arrival& arrival, const StopOnRig& stop) {
    timing::SteadyClock clock;
    sim::AdapterServer server(clock, {});
    std::string error;
    if (!server.start(error)) return error;
    server.with([&arrival](sim::PlusAdapter&, sim::VirtualController& c) {
      c.observeReceivedLines(arrival.observer());
    });
    std::unique_ptr<gpib::Driver> driver = gpib::MakeBusDriver(
        {"prologix:" + server.devicePath() + "?reset_ms=0"}, [](const std::string&) {});
    driver->ibfind("GPIB0");
    const int ud = driver->ibdev(0, kAddress, 0, gpib::kT1s, 1, kEos);
    if (frozen) server.setFault(sim::AdapterFault::kSilent);
    stop(*driver, ud);
    return std::string();
  });
}
BENCHMARK(BM_StopToBusAdapter)
    ->ArgNames({"cancel", "frozen"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A loaded system driver, here a double whose entry points are the
// simulated bus's: its synchronous read ends only at its limit, so the
// loaded driver reads in slices that a cancel ends.
sim::SimulatedBus* loadedBus = nullptr;
int loadedIbrd(int ud, void* buffer, long count) { return loadedBus->ibrd(ud, buffer, count); }
int loadedIbwrt(int ud, const void* buffer, long count) {
  return loadedBus->ibwrt(ud, buffer, count);
}
int loadedIbdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  return loadedBus->ibdev(board, pad, sad, tmo, eot, eos);
}
int loadedIbconfig(int ud, int option, int value) { return loadedBus->ibconfig(ud, option, value); }
int loadedStatus() { return loadedBus->ibsta(); }
long loadedCount() { return loadedBus->ibcnt(); }

void BM_StopToBusLoadedDriver(benchmark::State& state) {
  measure(state, state.range(0) != 0, [](Arrival& arrival, const StopOnRig& stop) {
    timing::SteadyClock clock;
    sim::SimulatedBus bus(clock);
    loadedBus = &bus;
    auto controller = std::make_shared<sim::VirtualController>(clock);
    bus.attachDevice(0, kAddress, controller);
    controller->observeReceivedLines(arrival.observer());
    gpib::CallSet calls;
    calls.ibdev = loadedIbdev;
    calls.ibconfig = loadedIbconfig;
    calls.ibrd = loadedIbrd;
    calls.ibwrt = loadedIbwrt;
    calls.threadIbsta = loadedStatus;
    calls.threadIbcntl = loadedCount;
    gpib::LoadedDriver driver(nullptr, calls);
    stop(driver, driver.ibdev(0, kAddress, 0, gpib::kT1s, 1, kEos));
    loadedBus = nullptr;
    return std::string();
  });
}
BENCHMARK(BM_StopToBusLoadedDriver)
    ->ArgName("cancel")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
