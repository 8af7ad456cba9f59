// A synchronous read of a loaded driver ends only at its time limit, so a
// read of a device with a long limit is made in short slices: another
// thread's cancel ends it after the slice in progress, the device's own limit
// is set again, and the stop written next reaches the controller.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gpib/constants.h"
#include "gpib/loaded/loaded_driver.h"
#include "gpib/loaded/system_driver.h"
#include "stand_in_cases.h"
#include "stand_in_library.h"
#include "tests/support/cancelled_call.h"

namespace {

using t55test::CancelledCall;
using t55test::kCancelLimit;

class LoadedCancel : public ::testing::TestWithParam<LibraryCase> {
 protected:
  void SetUp() override {
    control_ = std::make_unique<StandInLibrary>(GetParam().path);
    ASSERT_TRUE(control_->loaded());
    auto* reset = control_->function<void(int)>("standInReset");
    lastLine_ = control_->function<const char*()>("standInLastLine");
    ASSERT_TRUE(reset != nullptr && lastLine_ != nullptr);
    reset(0);  // the real clock: a read waits as on a real bus
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(GetParam().path);
    ASSERT_NE(load.driver, nullptr) << load.message;
    driver_ = std::move(load.driver);
    ASSERT_GE(driver_->ibfind("GPIB0"), 0);
  }

  std::unique_ptr<StandInLibrary> control_;
  const char* (*lastLine_)() = nullptr;
  std::unique_ptr<gpib::Driver> driver_;
};

TEST_P(LoadedCancel, AReadWaitingForASilentDeviceEndsAndTheStopReachesTheController) {
  gpib::Driver& d = *driver_;
  const int ud = d.ibdev(0, 7, 0, t55test::kT30s, 1, gpib::kBin | gpib::kReos | '\n');
  ASSERT_FALSE(gpib::HasError(d.ibsta()));
  char buffer[16] = {};
  // The controller, asked nothing, has nothing to say: the read would wait
  // 30 s.
  CancelledCall read([&] { return d.ibrd(ud, buffer, sizeof buffer); });
  const std::optional<int> status = read.cancelUntilEnded(d, kCancelLimit);
  ASSERT_TRUE(status.has_value()) << "the read did not end";
  EXPECT_EQ(*status & (gpib::kErr | gpib::kTimo), gpib::kErr | gpib::kTimo);
  EXPECT_FALSE(gpib::HasError(d.ibwrt(ud, "E\r\n", 3)));
  EXPECT_EQ(std::string(lastLine_()), "E");
  // A query after it is read whole, in one slice.
  EXPECT_FALSE(gpib::HasError(d.ibwrt(ud, "?X1\r\n", 5)));
  EXPECT_EQ(d.ibrd(ud, buffer, sizeof buffer) & gpib::kErr, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(d.ibcnt())), "0\r\n");
}

TEST_P(LoadedCancel, AReadNobodyCancelsWaitsItsWholeLimitSliceAfterSlice) {
  gpib::Driver& d = *driver_;
  const int ud = d.ibdev(0, 7, 0, 10 /* 300 ms: three slices */, 1, 0);
  ASSERT_FALSE(gpib::HasError(d.ibsta()));
  char buffer[4];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d.ibrd(ud, buffer, sizeof buffer) & (gpib::kErr | gpib::kTimo),
            gpib::kErr | gpib::kTimo);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(d.ibcnt(), 0);
}

INSTANTIATE_TEST_SUITE_P(StandIns, LoadedCancel, ::testing::ValuesIn(callSetStandIns()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
