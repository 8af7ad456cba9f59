#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <functional>
#include <string>
#include <thread>

#include "gpib/loaded/system_driver.h"
#include "stand_in_cases.h"
#include "stand_in_library.h"

namespace {

class ThreadStatusTest : public ::testing::TestWithParam<LibraryCase> {};

int occurrences(const std::string& text, const std::string& word) {
  int n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    ++n;
  }
  return n;
}

// Two threads, each with the driver loaded for itself, call the library at
// the same time: one only calls that fail, the other only calls that
// succeed. Each must read the status of its own calls, never the other's.
TEST_P(ThreadStatusTest, EachThreadReadsTheStatusOfItsOwnCalls) {
  StandInLibrary control(GetParam().path);
  ASSERT_TRUE(control.loaded());
  control.function<void(int)>("standInReset")(1);
  auto* script = control.function<void(const int*, int)>("standInScriptRegistration");
  if (script != nullptr) script(nullptr, 0);

  constexpr int kCalls = 2000;
  // Both start calling once both have the driver. (A spin, not std::latch,
  // whose wait can miss its wake-up in MinGW's libstdc++ 12.)
  std::atomic<int> ready{0};
  int wrongOnFailing = 0;
  int wrongOnSucceeding = 0;
  std::string loadFailures[2];
  auto run = [&](bool failing, int& wrong, std::string& loadFailure) {
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(GetParam().path);
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    if (!load.driver) {
      loadFailure = load.message;
      return;
    }
    gpib::Driver& d = *load.driver;
    for (int i = 0; i < kCalls; ++i) {
      if (failing) {
        d.ibwrt(42, "X1\r\n", 4);  // no such descriptor
        if (!gpib::HasError(d.ibsta())) ++wrong;
      } else {
        d.ibwait(0, 0);
        if (gpib::HasError(d.ibsta())) ++wrong;
      }
    }
  };
  std::thread failing(run, true, std::ref(wrongOnFailing), std::ref(loadFailures[0]));
  std::thread succeeding(run, false, std::ref(wrongOnSucceeding), std::ref(loadFailures[1]));
  failing.join();
  succeeding.join();

  ASSERT_EQ(loadFailures[0], "");
  ASSERT_EQ(loadFailures[1], "");
  EXPECT_EQ(wrongOnFailing, 0) << "failed calls that read as succeeded";
  EXPECT_EQ(wrongOnSucceeding, 0) << "calls that read as failed";
  if (auto* log = control.function<const char*()>("standInLog")) {
    // Each thread registered its own variables, and released them.
    EXPECT_EQ(occurrences(log(), "register=0"), 2);
    EXPECT_EQ(occurrences(log(), "unregister"), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    StandIns, ThreadStatusTest,
    ::testing::ValuesIn(callSetStandIns()),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
