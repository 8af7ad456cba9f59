#pragma once

// A server core of one long channel on loopback, for the tests and
// benchmarks: the ports are the system's, no beacons go anywhere.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ca/server.h"
#include "tests/ca/raw_client.h"

namespace ca::test {

// A long: writes store it and keep their completion for the test to call.
class Counter : public ca::Channel {
 public:
  ca::FieldType nativeType() const override { return ca::FieldType::kLong; }
  ca::Reading read() const override {
    ++reads;
    ca::Reading r;
    r.value = value.load();
    return r;
  }
  ca::Metadata metadata() const override { return {}; }
  bool writable() const override { return true; }
  std::string className() const override { return "counter"; }
  ca::WriteStatus write(const ca::Client&, const ca::Scalar& v, ca::Completion done) override {
    value = std::get<std::int32_t>(v);
    std::lock_guard lock(mutex);
    pending = std::move(done);
    return ca::WriteStatus::kDone;
  }
  std::atomic<std::int32_t> value{0};
  mutable std::atomic<int> reads{0};
  std::mutex mutex;
  ca::Completion pending;
};

// Channel "C" (or every name) is one Counter; the circuits closed are kept.
class OneChannel : public ca::Provider {
 public:
  std::shared_ptr<ca::Channel> find(std::string_view name) override {
    return name == "C" || anyName ? channel : nullptr;
  }
  void circuitClosed(const ca::Client& client) override {
    std::lock_guard lock(mutex);
    closed.push_back(client.circuit);
    changed.notify_all();
  }
  // Whether a circuit closed within `limit`.
  bool waitClosed(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [this] { return !closed.empty(); });
  }
  std::atomic<bool> anyName{false};  // every name is the channel, not "C" alone
  std::shared_ptr<Counter> channel = std::make_shared<Counter>();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint64_t> closed;
};

inline ca::ServerOptions loopback() {
  ca::ServerOptions options;
  options.port = 0;  // ports the system gives
  options.interfaces = {INADDR_LOOPBACK};
  options.autoBeaconAddresses = false;
  return options;
}

// A server of channel "C" on loopback, started.
struct Served {
  Served() : server(provider, loopback()) { started = server.start(&why); }
  explicit Served(bool anyName) : Served() { provider.anyName = anyName; }
  OneChannel provider;
  ca::Server server;
  std::string why;
  bool started = false;
};

inline std::int32_t longValue(const Bytes& payload) {
  return static_cast<std::int32_t>(std::uint32_t{payload[0]} << 24 | std::uint32_t{payload[1]} << 16 |
                                   std::uint32_t{payload[2]} << 8 | payload[3]);
}

}  // namespace ca::test
