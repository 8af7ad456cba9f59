#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gpib/loaded/system_driver.h"
#include "gpib/trace.h"
#include "stand_in_library.h"

namespace {

using gpib::HasError;

struct StandInCase {
  const char* label;
  const char* path;
  bool offersCount;  // whether the library tells how many bytes a call moved
};

void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.label; }

// The program's start-up and a step move, made with driver calls through a
// library loaded by the program's own loading code, for each way a library
// can offer the status of a call.
class SimBackedDriverTest : public ::testing::TestWithParam<StandInCase> {
 protected:
  void SetUp() override {
    control_ = std::make_unique<StandInLibrary>(GetParam().path);
    ASSERT_TRUE(control_->loaded());
    auto* reset = control_->function<void(int)>("standInReset");
    advance_ = control_->function<void(long)>("standInAdvanceMilliseconds");
    position_ = control_->function<std::int32_t(int)>("standInPosition");
    ASSERT_TRUE(reset != nullptr && advance_ != nullptr && position_ != nullptr);
    reset(1);
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(GetParam().path);
    ASSERT_NE(load.driver, nullptr) << load.message;
    driver_ = std::move(load.driver);
  }

  // Writes `line` with CR LF and reads the reply into a buffer of `size`
  // bytes filled with '#', as the link does.
  std::string query(int ud, const std::string& line, long size) {
    const std::string bytes = line + "\r\n";
    EXPECT_FALSE(HasError(driver_->ibwrt(ud, bytes.data(), static_cast<long>(bytes.size()))));
    std::string buffer(static_cast<std::size_t>(size), '#');
    EXPECT_FALSE(HasError(driver_->ibrd(ud, buffer.data(), size))) << line;
    return buffer;
  }

  std::unique_ptr<StandInLibrary> control_;
  void (*advance_)(long) = nullptr;
  std::int32_t (*position_)(int) = nullptr;
  std::unique_ptr<gpib::Driver> driver_;
};

TEST_P(SimBackedDriverTest, StartUpConnectsAndAStepMoveEndsWithAServiceRequest) {
  gpib::Driver& d = *driver_;
  const bool counts = GetParam().offersCount;

  const int board = d.ibfind("GPIB0");
  EXPECT_FALSE(HasError(d.ibsta()));
  EXPECT_GT(board, 0);
  d.ibconfig(board, gpib::kIbcAutopoll, 0);
  EXPECT_FALSE(HasError(d.ibsta()));
  const int device = d.ibdev(0, 7, 0, gpib::kT1s, 1, gpib::kBin | gpib::kReos | 0x0A);
  EXPECT_FALSE(HasError(d.ibsta()));
  ASSERT_GT(device, 0);

  short listen = 0;
  d.ibln(device, 7, 0, &listen);
  EXPECT_NE(listen, 0) << "the controller answers as a listener";
  listen = 0;
  d.ibln(device, 8, 0, &listen);
  EXPECT_EQ(listen, 0) << "nobody answers at address 8";

  const int writeStatus = d.ibwrt(device, "X1\r\n", 4);
  EXPECT_FALSE(HasError(writeStatus));
  EXPECT_EQ(writeStatus, d.ibsta());
  EXPECT_EQ(d.ibcnt(), counts ? 4 : 0);

  // The 4-byte status reply: axis fitted (byte 1, 0x80), not in operation.
  const std::string status = query(device, "%X1", 4);
  EXPECT_EQ(d.ibcnt(), counts ? 4 : 0);
  EXPECT_EQ(static_cast<unsigned char>(status[1]) & 0x80, 0x80);
  EXPECT_EQ(static_cast<unsigned char>(status[0]) & 0x80, 0);

  // The position reply fills the buffer from its start; the rest keeps its content.
  EXPECT_EQ(query(device, "?X1", 8), "0\r\n#####");

  d.ibwait(0, 0);
  EXPECT_EQ(d.ibsta() & gpib::kSrqi, 0) << "no service request before a move";

  const std::string step = "X1L100R0F1000P100UG\r\n";
  EXPECT_FALSE(HasError(d.ibwrt(device, step.data(), static_cast<long>(step.size()))));
  advance_(2000);
  d.ibwait(0, 0);
  EXPECT_NE(d.ibsta() & gpib::kSrqi, 0) << "the end of the move requests service";
  char spr = 0;
  EXPECT_FALSE(HasError(d.ibrsp(device, &spr)));
  EXPECT_EQ(spr & 0x40, 0x40);
  d.ibwait(0, 0);
  EXPECT_EQ(d.ibsta() & gpib::kSrqi, 0) << "the serial poll cleared the request";
  EXPECT_EQ(query(device, "?X1", 8), "100\r\n###");
  EXPECT_EQ(position_(0), 100);

  d.ibonl(device, 0);
  d.ibonl(board, 0);
  EXPECT_TRUE(HasError(d.ibwrt(device, "X1\r\n", 4))) << "the device is offline";
}

TEST_P(SimBackedDriverTest, FailuresReadAsErr) {
  gpib::Driver& d = *driver_;
  const struct {
    const char* label;
    std::function<int()> call;
  } failures[] = {
      {"board that is not fitted", [&] { return d.ibfind("GPIB1"), d.ibsta(); }},
      {"address out of range", [&] { return d.ibdev(0, 31, 0, gpib::kT1s, 1, 0x140A), d.ibsta(); }},
      {"descriptor that is not open", [&] { return d.ibwrt(42, "X1\r\n", 4); }},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.label);
    EXPECT_TRUE(HasError(f.call()));
  }

  // A read with nothing to say waits out the time limit (on the manual clock)
  // and fails, leaving the buffer as it was.
  const int device = d.ibdev(0, 7, 0, gpib::kT1s, 1, 0x140A);
  ASSERT_FALSE(HasError(d.ibsta()));
  char buffer[4] = {'#', '#', '#', '#'};
  EXPECT_TRUE(HasError(d.ibrd(device, buffer, 4)));
  EXPECT_NE(d.ibsta() & gpib::kTimo, 0);
  EXPECT_EQ(std::string(buffer, 4), "####");
}

std::vector<StandInCase> standIns() {
  std::vector<StandInCase> cases;
#ifndef _WIN32
  cases.push_back({"per_thread_functions", T55_STAND_IN_GPIB, true});
  cases.push_back({"global_variables", T55_STAND_IN_GPIB_GLOBALS, true});
  cases.push_back({"return_values_only", T55_STAND_IN_GPIB_RETURN, false});
#endif
  // Registered variables and per-thread functions, classic counts.
  cases.push_back({"gpib32", T55_STAND_IN_GPIB32, true});
  // Per-thread functions, size_t counts.
  cases.push_back({"ni4882", T55_STAND_IN_NI4882, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(StatusSources, SimBackedDriverTest, ::testing::ValuesIn(standIns()),
                         [](const auto& row) { return std::string(row.param.label); });

#ifdef T55_STAND_IN_GPIB_RETURN
// A library that reports the status only by each call's return value: ibfind
// and ibdev have failed exactly when their result is negative (the call set
// returns -1). A result of 0 is a descriptor like any other, no failure; the
// result is handed on as the library gave it.
TEST(ReturnValueStatus, IbfindAndIbdevFailExactlyOnANegativeResult) {
  StandInLibrary control(T55_STAND_IN_GPIB_RETURN);
  ASSERT_TRUE(control.loaded());
  auto* reset = control.function<void(int)>("standInReset");
  auto* nextIbfind = control.function<void(int)>("standInNextIbfind");
  auto* nextIbdev = control.function<void(int)>("standInNextIbdev");
  ASSERT_TRUE(reset != nullptr && nextIbfind != nullptr && nextIbdev != nullptr);
  reset(1);
  gpib::SystemDriverLoad load = gpib::LoadSystemDriver(T55_STAND_IN_GPIB_RETURN);
  ASSERT_NE(load.driver, nullptr) << load.message;
  gpib::Driver& d = *load.driver;

  const struct {
    const char* label;
    void (*script)(int);
    std::function<int()> call;
  } calls[] = {
      {"ibfind", nextIbfind, [&] { return d.ibfind("GPIB0"); }},
      {"ibdev", nextIbdev, [&] { return d.ibdev(0, 7, 0, gpib::kT1s, 1, 0x140A); }},
  };
  const struct {
    int result;
    bool failed;
  } results[] = {{-1, true}, {0, false}, {1, false}, {-2, true}, {0x8000, false}};
  for (const auto& c : calls) {
    for (const auto& r : results) {
      SCOPED_TRACE(std::string(c.label) + " returning " + std::to_string(r.result));
      c.script(r.result);
      EXPECT_EQ(c.call(), r.result);
      EXPECT_EQ(HasError(d.ibsta()), r.failed);
      EXPECT_EQ(d.ibcnt(), 0);
    }
  }
}
#endif

// The bus monitor over a loaded library shows the start-up exchange as it
// went over the bus.
TEST(SimBackedDriverTrace, MonitorShowsTheStartUpExchange) {
  StandInLibrary control(kPlatformStandIn);
  ASSERT_TRUE(control.loaded());
  control.function<void(int)>("standInReset")(1);
  gpib::SystemDriverLoad load = gpib::LoadSystemDriver(kPlatformStandIn);
  ASSERT_NE(load.driver, nullptr) << load.message;
  std::ostringstream out;
  gpib::TracingDriver traced(*load.driver, out);

  const int board = traced.ibfind("GPIB0");
  traced.ibconfig(board, gpib::kIbcAutopoll, 0);
  const int device = traced.ibdev(0, 7, 0, gpib::kT1s, 1, 0x140A);
  short listen = 0;
  traced.ibln(device, 7, 0, &listen);
  traced.ibwrt(device, "?X1\r\n", 5);
  char reply[16];
  traced.ibrd(device, reply, sizeof reply);

  const std::string b = std::to_string(board);
  const std::string u = std::to_string(device);
  EXPECT_EQ(out.str(), "ibfind(\"GPIB0\") = " + b + " ibsta=0x0100 CMPL\n" +  //
                           "ibconfig(" + b + ", 7, 0) ibsta=0x0100 CMPL\n" +
                           "ibdev(0, 7, 0, 11, 1, 0x140A) = " + u + " ibsta=0x0100 CMPL\n" +
                           "ibln(" + u + ", 7, 0) listen=1 ibsta=0x0100 CMPL\n" + "ibwrt(" + u +
                           ", \"?X1\\r\\n\", 5) ibsta=0x0100 CMPL\n" + "ibrd(" + u +
                           ", 16) \"0\\r\\n\" ibsta=0x2100 END CMPL\n");
}

}  // namespace
