// The Channel Access server core on loopback, with raw clients in this
// process: the time from post() to the update reaching a subscriber (the
// network thread's wake and one send), with 1 and 100 circuits subscribed;
// and 100 circuits each creating 40 channels, from the first connect to the
// last CREATE_CHAN answer. Each run reports the median and the largest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "ca/dbr.h"
#include "ca/server.h"
#include "tests/ca/loopback_server.h"
#include "tests/ca/raw_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using ca::test::RawClient;
using ca::test::Served;

// Whether the server runs; the benchmark is skipped with the reason if not.
bool started(benchmark::State& state, const Served& served) {
  if (!served.started) state.SkipWithError(served.why.c_str());
  return served.started;
}

void report(benchmark::State& state, std::vector<double>& times, const char* unit, double scale) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters[std::string("median_") + unit] = times[times.size() / 2] * scale;
  state.counters[std::string("max_") + unit] = times.back() * scale;
}

void BM_PostToSubscriber(benchmark::State& state) {
  Served served(true);
  if (!started(state, served)) return;
  auto& provider = served.provider;
  auto& server = served.server;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < state.range(0); ++i) {
    auto client = std::make_unique<RawClient>(server.tcpPort());
    const std::uint32_t sid = client->open(1);
    if (!client->subscribe(sid, 1)) {
      state.SkipWithError("no first update");
      return;
    }
    clients.push_back(std::move(client));
  }
  RawClient& last = *clients.back();
  std::vector<double> times;
  for (auto _ : state) {
    const std::int32_t value = ++provider.channel->value;
    const auto posted = Clock::now();
    server.post(provider.channel, ca::kValueMask);
    // The last circuit subscribed is the last one served.
    for (;;) {
      const auto got = last.receive();
      if (!got) {
        state.SkipWithError("the update never came");
        return;
      }
      if (got->second.size() >= 4 && ca::test::longValue(got->second) == value) break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - posted).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  report(state, times, "us", 1e6);
}

void BM_HundredCircuitsFortyChannels(benchmark::State& state) {
  Served served(true);
  if (!started(state, served)) return;
  auto& server = served.server;
  std::vector<double> times;
  for (auto _ : state) {
    const auto started = Clock::now();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 100; ++i) {
      auto client = std::make_unique<RawClient>(server.tcpPort());
      client->send({ca::command::kVersion, 0, 0, ca::kMinorVersion, 0, 0});
      for (std::uint32_t cid = 1; cid <= 40; ++cid) {
        client->send({ca::command::kCreateChannel, 0, 0, 0, cid, ca::kMinorVersion},
                     ca::textPayload("LAB:m" + std::to_string(cid) + ".VAL"));
      }
      clients.push_back(std::move(client));
    }
    for (auto& client : clients) {
      for (int answered = 0; answered < 40;) {
        const auto got = client->receive();
        if (!got) {
          state.SkipWithError("a circuit ended");
          return;
        }
        answered += got->first.command == ca::command::kCreateChannel;
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds);
  }
  report(state, times, "ms", 1e3);
}

BENCHMARK(BM_PostToSubscriber)->Arg(1)->Arg(100)->UseManualTime()
    ->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_HundredCircuitsFortyChannels)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
