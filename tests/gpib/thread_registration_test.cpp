#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "gpib/system_driver.h"
#include "stand_in_library.h"

namespace {

struct RegistrationCase {
  const char* label;
  std::vector<int> results;  // scripted results of the registration calls
  const char* expectedLog;   // every call the library saw, in order
  std::vector<bool> errors;  // ERR after ibfind, ibwrt, ibrd
};

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.label; }

class ThreadRegistrationTest : public ::testing::TestWithParam<RegistrationCase> {};

// Three calls through the loaded library, then the driver goes: the log shows
// where registration happened, that each call was made exactly once, and
// that registered variables are released before the library is closed.
TEST_P(ThreadRegistrationTest, RegistersBeforeCallsAndNeverRetriesOne) {
  const RegistrationCase& c = GetParam();
  StandInLibrary control(T55_REGISTERING_DRIVER);
  ASSERT_TRUE(control.loaded());
  auto* script = control.function<void(const int*, int)>("standInScriptRegistration");
  auto* log = control.function<const char*()>("standInLog");
  ASSERT_NE(script, nullptr);
  ASSERT_NE(log, nullptr);
  script(c.results.data(), static_cast<int>(c.results.size()));

  std::vector<bool> errors;
  long countAfterRead = -1;
  {
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(T55_REGISTERING_DRIVER);
    ASSERT_NE(load.driver, nullptr) << load.message;
    gpib::Driver& driver = *load.driver;
    driver.ibfind("GPIB0");
    errors.push_back(gpib::HasError(driver.ibsta()));
    const int writeStatus = driver.ibwrt(2, "X1\r\n", 4);
    errors.push_back(gpib::HasError(driver.ibsta()));
    EXPECT_EQ(writeStatus, driver.ibsta()) << "a call returns the status word it leaves";
    char buffer[8] = {};
    driver.ibrd(2, buffer, sizeof buffer);
    errors.push_back(gpib::HasError(driver.ibsta()));
    countAfterRead = driver.ibcnt();
  }
  EXPECT_EQ(std::string(log()), c.expectedLog);
  EXPECT_EQ(errors, c.errors);
  // The count comes from the registered variables, or is 0 when the call
  // ran unregistered.
  EXPECT_EQ(countAfterRead, c.errors.back() ? 0 : 3);
}

INSTANTIATE_TEST_SUITE_P(
    Results, ThreadRegistrationTest,
    ::testing::Values(
        RegistrationCase{
            "registered", {0}, "register=0 ibfindA ibwrt ibrd unregister", {false, false, false}},
        RegistrationCase{"already_registered_then_registered",
                         {1, 0},
                         "register=1 unregister register=0 ibfindA ibwrt ibrd unregister",
                         {false, false, false}},
        RegistrationCase{"result_2",
                         {2, 0},
                         "register=2 unregister ibfindA register=0 ibwrt ibrd unregister",
                         {true, false, false}},
        RegistrationCase{"result_3",
                         {3, 0},
                         "register=3 unregister ibfindA register=0 ibwrt ibrd unregister",
                         {true, false, false}},
        RegistrationCase{"result_4",
                         {4, 0},
                         "register=4 ibfindA register=0 ibwrt ibrd unregister",
                         {true, false, false}},
        RegistrationCase{"never_registers",
                         {4, 4, 4},
                         "register=4 ibfindA register=4 ibwrt register=4 ibrd",
                         {true, true, true}},
        RegistrationCase{
            "second_attempt_also_already_registered",
            {1, 1, 0},
            "register=1 unregister register=1 ibfindA register=0 ibwrt ibrd unregister",
            {true, false, false}},
        RegistrationCase{
            "second_attempt_gives_2",
            {1, 2, 0},
            "register=1 unregister register=2 unregister ibfindA register=0 ibwrt ibrd unregister",
            {true, false, false}}),
    [](const auto& row) { return std::string(row.param.label); });

}  // namespace
