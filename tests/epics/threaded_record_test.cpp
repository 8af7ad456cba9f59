#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "epics/motor_record.h"
#include "service/stage_service.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"
#include "timing/clock.h"

namespace epics {
namespace {

using namespace std::chrono_literals;

// The record on a service on its own threads in real time, with its own
// worker thread renewing jogs and sending stops. The test reads the
// controller only through the lines it is sent.
class ThreadedRecordTest : public ::testing::Test {
 protected:
  ThreadedRecordTest() {
    stage->observeReceivedLines([this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    bus.attachDevice(0, 7, stage);
    service::ServiceTiming timing;
    timing.movingRefresh = 20ms;
    timing.restRefresh = 200ms;
    service = std::make_shared<service::StageService>(bus, 0, 7, clock, timing);
    EXPECT_TRUE(service->start());
    MotorConfig config;
    config.name = "LAB:m1";
    config.mres = 0.001;
    std::string why;
    record = MotorRecord::create(config, service, {}, &why);
    EXPECT_TRUE(record) << why;
  }
  ~ThreadedRecordTest() override {
    record.reset();
    service->shutdown();
    stage->observeReceivedLines({});
  }

  template <typename Done>
  static bool eventually(Done done, std::chrono::milliseconds limit = 20000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  int stops() {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(lines.begin(), lines.end(), "E"));
  }
  ca::Reading get(const char* field) { return record->field(field)->read(); }
  std::int32_t whole(const char* field) { return std::get<std::int32_t>(get(field).value); }
  double number(const char* field) { return std::get<double>(get(field).value); }
  ca::WriteStatus put(const char* field, const ca::Scalar& value, std::uint64_t circuit = 1) {
    ca::Client client;
    client.circuit = circuit;
    return record->field(field)->write(client, value, {});
  }

  timing::SteadyClock clock;
  sim::SimulatedBus bus{clock};
  std::shared_ptr<sim::VirtualController> stage = std::make_shared<sim::VirtualController>(clock);
  std::mutex mutex;
  std::vector<std::string> lines;
  std::shared_ptr<service::StageService> service;
  std::unique_ptr<MotorRecord> record;
};

TEST_F(ThreadedRecordTest, TheWorkerRenewsAJogUntilItsCircuitCloses) {
  ASSERT_EQ(put("JVEL", 5.0), ca::WriteStatus::kDone);
  ASSERT_EQ(put("JOGF", std::int32_t{1}), ca::WriteStatus::kDone);
  // 7500 pulses at 5000 a second: well past the jog's keep-alive, which
  // would have stopped it at about 5000 without its renewals.
  ASSERT_TRUE(eventually([&] { return whole("RRBV") > 7500; }));
  EXPECT_EQ(stops(), 0);
  EXPECT_EQ(whole("JOGF"), 1);
  record->circuitClosed(1);
  ASSERT_TRUE(eventually([&] { return stops() >= 1 && whole("DMOV") == 1; }));
  EXPECT_EQ(whole("JOGF"), 0);
  EXPECT_DOUBLE_EQ(number("VAL"), number("RBV"));
}

TEST_F(ThreadedRecordTest, StopGoesOutFromTheWorker) {
  ASSERT_EQ(put("VAL", 10.0), ca::WriteStatus::kDone);
  ASSERT_TRUE(eventually([&] { return whole("MOVN") == 1; }));
  ASSERT_EQ(put("STOP", std::int32_t{1}, 2), ca::WriteStatus::kDone);
  ASSERT_TRUE(eventually([&] { return stops() >= 1 && whole("DMOV") == 1; }));
  EXPECT_LT(number("RBV"), 10.0);
  EXPECT_DOUBLE_EQ(number("VAL"), number("RBV"));
}

TEST_F(ThreadedRecordTest, AMoveAfterAStopGoesOutAfterIt) {
  // The stop goes out from the worker; the move written right after it
  // must not be the one it halts.
  ASSERT_EQ(put("STOP", std::int32_t{1}), ca::WriteStatus::kDone);
  ASSERT_EQ(put("VAL", 1.0), ca::WriteStatus::kDone);
  ASSERT_TRUE(eventually([&] { return stops() >= 1 && whole("DMOV") == 1; }));
  EXPECT_EQ(whole("RRBV"), 1000);
  EXPECT_DOUBLE_EQ(number("VAL"), number("RBV"));
}

TEST_F(ThreadedRecordTest, AMoveOfAnotherRecordAfterAStopGoesOutAfterIt) {
  // The stop halts every axis of the controller: a move of the other
  // record on it, written right after, goes out after the stop too.
  MotorConfig config;
  config.name = "LAB:m2";
  config.axis = 2;
  config.mres = 0.001;
  std::string why;
  const auto other = MotorRecord::create(config, service, {}, &why);
  ASSERT_TRUE(other) << why;
  ca::Client client;
  ASSERT_EQ(put("STOP", std::int32_t{1}), ca::WriteStatus::kDone);
  ASSERT_EQ(other->field("VAL")->write(client, 1.0, {}), ca::WriteStatus::kDone);
  const auto otherWhole = [&](const char* field) {
    return std::get<std::int32_t>(other->field(field)->read().value);
  };
  ASSERT_TRUE(eventually([&] { return stops() >= 1 && otherWhole("DMOV") == 1; }));
  EXPECT_EQ(otherWhole("RRBV"), 1000);
}

}  // namespace
}  // namespace epics
