#include "gpib/trace.h"

#include <gtest/gtest.h>

#include <chrono>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gpib/trace_log.h"

namespace {

using gpib::Driver;

// A driver that answers every call from a script and remembers what it was
// asked, so a test can see both the trace line and what reached the driver.
class ScriptedDriver final : public Driver {
 public:
  int status = gpib::kCmpl;
  long count = 0;
  int descriptor = 1;
  std::string readBytes;
  short listenValue = 0;
  char pollByte = 0;
  std::vector<std::string> calls;

  int ibfind(const std::string& name) override { return record("ibfind " + name), descriptor; }
  int ibconfig(int, int, int) override { return record("ibconfig"); }
  int ibdev(int, int, int, int, int, int) override { return record("ibdev"), descriptor; }
  int ibln(int, int, int, short* listen) override {
    if (listen != nullptr) *listen = listenValue;
    return record("ibln");
  }
  int ibonl(int, int) override { return record("ibonl"); }
  int ibwrt(int, const void* buffer, long n) override {
    const bool any = buffer != nullptr && n > 0;
    return record("ibwrt " + (any ? std::string(static_cast<const char*>(buffer), n) : ""));
  }
  int ibrd(int, void* buffer, long n) override {
    if (buffer != nullptr && n > 0) {
      readBytes.copy(static_cast<char*>(buffer), static_cast<std::size_t>(n));
    }
    return record("ibrd");
  }
  int ibrsp(int, char* spr) override {
    if (!gpib::HasError(status)) *spr = pollByte;
    return record("ibrsp");
  }
  int ibwait(int, int) override { return record("ibwait"); }
  int ibclr(int) override { return record("ibclr"); }
  int ibsta() const override { return status; }
  long ibcnt() const override { return count; }

 private:
  int record(std::string call) {
    calls.push_back(std::move(call));
    return status;
  }
};

class TracingDriverTest : public ::testing::Test {
 protected:
  ScriptedDriver inner;
  std::ostringstream out;
  gpib::TracingDriver traced{inner, out};
};

struct CallCase {
  const char* label;
  std::function<void(ScriptedDriver&)> arrange;
  std::function<int(Driver&)> call;
  int expectedResult;
  const char* expectedLine;
};

TEST_F(TracingDriverTest, WritesOneLinePerCallInTheMonitorFormat) {
  const std::vector<CallCase> cases = {
      {"board lookup", [](ScriptedDriver& d) { d.descriptor = 1; },
       [](Driver& d) { return d.ibfind("GPIB0"); }, 1, "ibfind(\"GPIB0\") = 1 ibsta=0x0100 CMPL\n"},
      {"failed board lookup",
       [](ScriptedDriver& d) {
         d.descriptor = -1;
         d.status = gpib::kErr;
       },
       [](Driver& d) { return d.ibfind("GPIB3"); }, -1,
       "ibfind(\"GPIB3\") = -1 ibsta=0x8000 ERR\n"},
      {"config", nullptr, [](Driver& d) { return d.ibconfig(1, gpib::kIbcAutopoll, 0); },
       gpib::kCmpl, "ibconfig(1, 7, 0) ibsta=0x0100 CMPL\n"},
      {"device open", [](ScriptedDriver& d) { d.descriptor = 2; },
       [](Driver& d) { return d.ibdev(0, 7, 0, gpib::kT1s, 1, 0x140A); }, 2,
       "ibdev(0, 7, 0, 11, 1, 0x140A) = 2 ibsta=0x0100 CMPL\n"},
      {"listener answers", [](ScriptedDriver& d) { d.listenValue = 1; },
       [](Driver& d) {
         short listen = 0;
         return d.ibln(2, 7, 0, &listen);
       },
       gpib::kCmpl, "ibln(2, 7, 0) listen=1 ibsta=0x0100 CMPL\n"},
      {"write", nullptr, [](Driver& d) { return d.ibwrt(2, "X1\r\n", 4); }, gpib::kCmpl,
       "ibwrt(2, \"X1\\r\\n\", 4) ibsta=0x0100 CMPL\n"},
      {"text read shows only the bytes read",
       [](ScriptedDriver& d) {
         d.readBytes = "100\r\n";
         d.count = 5;
         d.status = gpib::kEnd | gpib::kCmpl;
       },
       [](Driver& d) {
         char buffer[256];
         std::memset(buffer, 'Z', sizeof buffer);
         return d.ibrd(2, buffer, 256);
       },
       gpib::kEnd | gpib::kCmpl, "ibrd(2, 256) \"100\\r\\n\" ibsta=0x2100 END CMPL\n"},
      {"binary read",
       [](ScriptedDriver& d) {
         d.readBytes = std::string("\x80\x00\x10\x0A", 4);
         d.count = 4;
         d.status = gpib::kEnd | gpib::kCmpl;
       },
       [](Driver& d) {
         char buffer[8] = {};
         return d.ibrd(2, buffer, 8);
       },
       gpib::kEnd | gpib::kCmpl, "ibrd(2, 8) \"\\x80\\x00\\x10\\n\" ibsta=0x2100 END CMPL\n"},
      {"timed-out read shows no bytes",
       [](ScriptedDriver& d) {
         d.count = 0;
         d.status = gpib::kErr | gpib::kTimo | gpib::kCmpl;
       },
       [](Driver& d) {
         char buffer[16] = {};
         return d.ibrd(2, buffer, 16);
       },
       gpib::kErr | gpib::kTimo | gpib::kCmpl, "ibrd(2, 16) \"\" ibsta=0xC100 ERR TIMO CMPL\n"},
      {"count beyond the request is not shown past the buffer",
       [](ScriptedDriver& d) {
         d.readBytes = "ab";
         d.count = 99;
       },
       [](Driver& d) {
         char buffer[2] = {};
         return d.ibrd(2, buffer, 2);
       },
       gpib::kCmpl, "ibrd(2, 2) \"ab\" ibsta=0x0100 CMPL\n"},
      {"serial poll", [](ScriptedDriver& d) { d.pollByte = 0x40; },
       [](Driver& d) {
         char spr = 0;
         return d.ibrsp(2, &spr);
       },
       gpib::kCmpl, "ibrsp(2) spr=0x40 ibsta=0x0100 CMPL\n"},
      {"failed poll shows the byte as it stands",
       [](ScriptedDriver& d) {
         d.pollByte = 0x40;
         d.status = gpib::kErr;
       },
       [](Driver& d) {
         char spr = static_cast<char>(0xC1);
         return d.ibrsp(2, &spr);
       },
       gpib::kErr, "ibrsp(2) spr=0xC1 ibsta=0x8000 ERR\n"},
      {"SRQ test", [](ScriptedDriver& d) { d.status = gpib::kSrqi | gpib::kCmpl; },
       [](Driver& d) { return d.ibwait(0, 0); }, gpib::kSrqi | gpib::kCmpl,
       "ibwait(0, 0x0000) ibsta=0x1100 SRQI CMPL\n"},
      {"device clear", nullptr, [](Driver& d) { return d.ibclr(2); }, gpib::kCmpl,
       "ibclr(2) ibsta=0x0100 CMPL\n"},
      {"offline", nullptr, [](Driver& d) { return d.ibonl(2, 0); }, gpib::kCmpl,
       "ibonl(2, 0) ibsta=0x0100 CMPL\n"},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.label);
    inner = ScriptedDriver{};
    out.str("");
    if (c.arrange) c.arrange(inner);
    EXPECT_EQ(c.call(traced), c.expectedResult);
    EXPECT_EQ(out.str(), c.expectedLine);
    EXPECT_EQ(inner.calls.size(), 1u) << "the wrapper must make exactly one inner call";
  }
}

TEST_F(TracingDriverTest, PassesArgumentsAndResultsThroughUnchanged) {
  inner.readBytes = "12";
  inner.count = 2;
  inner.listenValue = 1;
  inner.pollByte = 0x41;
  EXPECT_EQ(traced.ibwrt(2, "Q\"\\", 3), gpib::kCmpl);
  char buffer[4] = {'.', '.', '.', '.'};
  traced.ibrd(2, buffer, 4);
  short listen = 0;
  traced.ibln(2, 7, 0, &listen);
  char spr = 0;
  traced.ibrsp(2, &spr);

  EXPECT_EQ(inner.calls.front(), "ibwrt Q\"\\");
  EXPECT_EQ(std::string(buffer, 4), "12..");
  EXPECT_EQ(listen, 1);
  EXPECT_EQ(spr, 0x41);
  EXPECT_EQ(traced.ibcnt(), 2);
  EXPECT_EQ(out.str(),
            "ibwrt(2, \"Q\\\"\\\\\", 3) ibsta=0x0100 CMPL\n"
            "ibrd(2, 4) \"12\" ibsta=0x0100 CMPL\n"
            "ibln(2, 7, 0) listen=1 ibsta=0x0100 CMPL\n"
            "ibrsp(2) spr=0x41 ibsta=0x0100 CMPL\n");
}

TEST_F(TracingDriverTest, NullPointersAndNegativeCountsAreTracedWithoutReadingMemory) {
  EXPECT_EQ(traced.ibwrt(2, nullptr, 0), gpib::kCmpl);
  traced.ibwrt(2, "abc", -1);
  inner.count = 5;
  traced.ibrd(2, nullptr, 0);
  traced.ibln(2, 7, 0, nullptr);
  EXPECT_EQ(out.str(),
            "ibwrt(2, \"\", 0) ibsta=0x0100 CMPL\n"
            "ibwrt(2, \"\", -1) ibsta=0x0100 CMPL\n"
            "ibrd(2, 0) \"\" ibsta=0x0100 CMPL\n"
            "ibln(2, 7, 0) listen=null ibsta=0x0100 CMPL\n");
}

// The monitor over the timed log, as the program writes it: each call's line
// unchanged behind its time, and the SRQ tests of a wait folded into one line.
TEST(TracingDriverLog, WaitOfAThousandSrqTestsTakesAFewLines) {
  ScriptedDriver inner;
  std::ostringstream out;
  std::chrono::microseconds now{0};
  {
    gpib::TraceLog log(out, [&now] { return now; });
    gpib::TracingDriver traced(inner, log);
    traced.ibwrt(2, "X1L100R200F1000P100UG\r\n", 23);
    for (int pass = 0; pass < 1000; ++pass) {
      now += std::chrono::microseconds(1000);
      traced.ibwait(0, 0);
    }
    inner.status = gpib::kSrqi | gpib::kCmpl;
    traced.ibwait(0, 0);
    inner.status = gpib::kCmpl;
    inner.pollByte = 0x40;
    char spr = 0;
    traced.ibrsp(2, &spr);
    traced.ibwait(0, 0);
  }
  EXPECT_EQ(out.str(),
            "0.000000 ibwrt(2, \"X1L100R200F1000P100UG\\r\\n\", 23) ibsta=0x0100 CMPL\n"
            "0.001000 ibwait(0, 0x0000) ibsta=0x0100 CMPL\n"
            "1.000000 (last line repeated 999 times)\n"
            "1.000000 ibwait(0, 0x0000) ibsta=0x1100 SRQI CMPL\n"
            "1.000000 ibrsp(2) spr=0x40 ibsta=0x0100 CMPL\n"
            "1.000000 ibwait(0, 0x0000) ibsta=0x0100 CMPL\n");
}

TEST(EscapeBytes, EscapesExactlyTheNonPrintableAndQuotingBytes) {
  const struct {
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"", "\"\""},
      {"X1L100R200F1000P100UG\r\n", "\"X1L100R200F1000P100UG\\r\\n\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {" ~", "\" ~\""},
      {std::string("\x00\x01\x09\x1F", 4), "\"\\x00\\x01\\x09\\x1F\""},
      {"\x7F\x80\xFF", "\"\\x7F\\x80\\xFF\""},
      {"\xAB"
       "c",
       "\"\\xABc\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(gpib::EscapeBytes(c.bytes), c.expected);
  }
}

TEST(FormatStatus, NamesTheSetBitsHighestFirst) {
  const struct {
    int status;
    const char* expected;
  } cases[] = {
      {0x0000, "ibsta=0x0000"},
      {0x0100, "ibsta=0x0100 CMPL"},
      {0x2100, "ibsta=0x2100 END CMPL"},
      {0xC100, "ibsta=0xC100 ERR TIMO CMPL"},
      {0x0C00, "ibsta=0x0C00 RQS SPOLL"},
      {0x0200, "ibsta=0x0200 EVENT"},
      {0x00FF, "ibsta=0x00FF LOK REM CIC ATN TACS LACS DTAS DCAS"},
      {0xFFFF,
       "ibsta=0xFFFF ERR TIMO END SRQI RQS SPOLL EVENT CMPL LOK REM CIC ATN TACS LACS DTAS DCAS"},
      // The word as a signed 16-bit value, and bits above it, read as the 16-bit word.
      {-32768, "ibsta=0x8000 ERR"},
      {0x11000, "ibsta=0x1000 SRQI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(gpib::FormatStatus(c.status), c.expected);
  }
}

}  // namespace
