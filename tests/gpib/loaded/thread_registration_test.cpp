#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "gpib/loaded/system_driver.h"
#include "stand_in_library.h"

namespace {

struct RegistrationCase {
  const char* label;
  std::vector<int> results;  // scripted results of the registration calls
  const char* expectedLog;   // every call the library saw, in order
  std::vector<bool> errors;  // ERR after ibfind, ibdev, ibwrt, ibrd
};

// A library that writes each call's status into the variables its caller
// registered for the thread.
struct RegisteringLibrary {
  const char* label;
  const char* path;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.label; }
void PrintTo(const RegisteringLibrary& l, std::ostream* os) { *os << l.label; }

using Param = std::tuple<RegisteringLibrary, RegistrationCase>;

class ThreadRegistrationTest : public ::testing::TestWithParam<Param> {};

// Four calls through the loaded library, then the driver goes: the log shows
// where registration happened, that each call was made exactly once, and
// that registered variables are released before the library is closed.
// The read (of a device with a 1 s limit) is made in slices, between two
// ibconfig calls that set the device's limit and restore it.
TEST_P(ThreadRegistrationTest, RegistersBeforeCallsAndNeverRetriesOne) {
  const auto& [library, c] = GetParam();
  StandInLibrary control(library.path);
  ASSERT_TRUE(control.loaded());
  auto* script = control.function<void(const int*, int)>("standInScriptRegistration");
  auto* log = control.function<const char*()>("standInLog");
  ASSERT_NE(script, nullptr);
  ASSERT_NE(log, nullptr);
  if (auto* reset = control.function<void(int)>("standInReset")) reset(1);
  script(c.results.data(), static_cast<int>(c.results.size()));

  std::vector<bool> errors;
  long countAfterRead = -1;
  {
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(library.path);
    ASSERT_NE(load.driver, nullptr) << load.message;
    gpib::Driver& driver = *load.driver;
    driver.ibfind("GPIB0");
    errors.push_back(gpib::HasError(driver.ibsta()));
    const int device = driver.ibdev(0, 7, 0, gpib::kT1s, 1, 0x140A);
    errors.push_back(gpib::HasError(driver.ibsta()));
    const int writeStatus = driver.ibwrt(device, "?X1\r\n", 5);
    errors.push_back(gpib::HasError(driver.ibsta()));
    EXPECT_EQ(writeStatus, driver.ibsta()) << "a call returns the status word it leaves";
    char buffer[8] = {};
    driver.ibrd(device, buffer, sizeof buffer);
    errors.push_back(gpib::HasError(driver.ibsta()));
    countAfterRead = driver.ibcnt();
  }
  EXPECT_EQ(std::string(log()), c.expectedLog);
  EXPECT_EQ(errors, c.errors);
  // The count of the reply "0\r\n" comes from the library, or is 0 when the
  // call ran unregistered.
  EXPECT_EQ(countAfterRead, c.errors.back() ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(
    Results, ThreadRegistrationTest,
    ::testing::Combine(
        // The first offers the status only through the registered variables,
        // the second also through the per-thread functions.
        ::testing::Values(RegisteringLibrary{"variables_only", T55_REGISTERING_DRIVER},
                          RegisteringLibrary{"gpib32_stand_in", T55_STAND_IN_GPIB32}),
        ::testing::Values(
            RegistrationCase{"registered",
                             {0},
                             "register=0 ibfindA ibdev ibwrt ibconfig ibrd ibconfig unregister",
                             {false, false, false, false}},
            RegistrationCase{"already_registered_then_registered",
                             {1, 0},
                             "register=1 unregister register=0 ibfindA ibdev ibwrt ibconfig ibrd "
                             "ibconfig unregister",
                             {false, false, false, false}},
            RegistrationCase{"result_2",
                             {2, 0},
                             "register=2 unregister ibfindA register=0 ibdev ibwrt ibconfig ibrd "
                             "ibconfig unregister",
                             {true, false, false, false}},
            RegistrationCase{"result_3",
                             {3, 0},
                             "register=3 unregister ibfindA register=0 ibdev ibwrt ibconfig ibrd "
                             "ibconfig unregister",
                             {true, false, false, false}},
            RegistrationCase{
                "result_4",
                {4, 0},
                "register=4 ibfindA register=0 ibdev ibwrt ibconfig ibrd ibconfig unregister",
                {true, false, false, false}},
            RegistrationCase{"never_registers",
                             {4, 4, 4, 4},
                             "register=4 ibfindA register=4 ibdev register=4 ibwrt register=4 ibrd",
                             {true, true, true, true}},
            RegistrationCase{"second_attempt_also_already_registered",
                             {1, 1, 0},
                             "register=1 unregister register=1 ibfindA register=0 ibdev ibwrt "
                             "ibconfig ibrd ibconfig unregister",
                             {true, false, false, false}},
            RegistrationCase{"second_attempt_gives_2",
                             {1, 2, 0},
                             "register=1 unregister register=2 unregister ibfindA register=0 "
                             "ibdev ibwrt ibconfig ibrd ibconfig unregister",
                             {true, false, false, false}})),
    [](const auto& row) {
      return std::string(std::get<0>(row.param).label) + "_" + std::get<1>(row.param).label;
    });

}  // namespace
