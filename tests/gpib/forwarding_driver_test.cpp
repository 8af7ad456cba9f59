#include "gpib/forwarding_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gpib/constants.h"

namespace {

using gpib::Driver;

// Writes down every call with its arguments and answers each with values of
// its own: a result, a status word, a byte count and whatever the call hands
// back through its pointers.
class RecordingDriver final : public Driver {
 public:
  std::vector<std::string> calls;
  int cancels = 0;

  int ibfind(const std::string& name) override { return record("ibfind " + name, 31); }
  int ibconfig(int ud, int option, int value) override {
    return record("ibconfig " + numbers({ud, option, value}), 32);
  }
  int ibdev(int board, int pad, int sad, int tmo, int eot, int eos) override {
    return record("ibdev " + numbers({board, pad, sad, tmo, eot, eos}), 33);
  }
  int ibln(int ud, int pad, int sad, short* listen) override {
    *listen = 1;
    return record("ibln " + numbers({ud, pad, sad}), 34);
  }
  int ibonl(int ud, int v) override { return record("ibonl " + numbers({ud, v}), 35); }
  int ibwrt(int ud, const void* buffer, long count) override {
    return record("ibwrt " + numbers({ud}) + " " +
                      std::string(static_cast<const char*>(buffer), static_cast<std::size_t>(count)),
                  36);
  }
  int ibrd(int ud, void* buffer, long count) override {
    std::memcpy(buffer, "42\r\n", 4);
    return record("ibrd " + numbers({ud, static_cast<int>(count)}), 37);
  }
  int ibrsp(int ud, char* spr) override {
    *spr = 0x50;
    return record("ibrsp " + numbers({ud}), 38);
  }
  int ibwait(int ud, int mask) override { return record("ibwait " + numbers({ud, mask}), 39); }
  int ibclr(int ud) override { return record("ibclr " + numbers({ud}), 40); }
  int ibsta() const override { return sta_; }
  long ibcnt() const override { return cnt_; }
  void cancelPending() override { ++cancels; }

 private:
  static std::string numbers(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
  }
  // Each call leaves a status word and a count that tell it from the others.
  int record(std::string call, int result) {
    calls.push_back(std::move(call));
    sta_ = gpib::kCmpl | result;
    cnt_ = result * 10L;
    return result;
  }
  int sta_ = 0;
  long cnt_ = 0;
};

// What the caller got back through the call's pointers.
struct Handed {
  short listen = 0;
  char spr = 0;
  char read[8] = {};
};

struct ForwardCase {
  const char* label;
  std::function<int(Driver&, Handed&)> call;
  const char* seen;  // the call as the wrapped driver saw it
  int result;
  std::function<bool(const Handed&)> handedBack;
};

bool Nothing(const Handed&) { return true; }

const std::vector<ForwardCase>& Cases() {
  static const std::vector<ForwardCase> cases{
      {"ibfind", [](Driver& d, Handed&) { return d.ibfind("GPIB1"); }, "ibfind GPIB1", 31,
       Nothing},
      {"ibconfig", [](Driver& d, Handed&) { return d.ibconfig(2, 3, 4); }, "ibconfig 2,3,4", 32,
       Nothing},
      {"ibdev", [](Driver& d, Handed&) { return d.ibdev(1, 7, 96, 11, 1, 0x140A); },
       "ibdev 1,7,96,11,1,5130", 33, Nothing},
      {"ibln", [](Driver& d, Handed& h) { return d.ibln(2, 7, 0, &h.listen); }, "ibln 2,7,0", 34,
       [](const Handed& h) { return h.listen == 1; }},
      {"ibonl", [](Driver& d, Handed&) { return d.ibonl(2, 0); }, "ibonl 2,0", 35, Nothing},
      {"ibwrt", [](Driver& d, Handed&) { return d.ibwrt(2, "X1\r\n", 2); }, "ibwrt 2 X1", 36,
       Nothing},
      {"ibrd", [](Driver& d, Handed& h) { return d.ibrd(2, h.read, 6); }, "ibrd 2,6", 37,
       [](const Handed& h) { return std::string(h.read) == "42\r\n"; }},
      {"ibrsp", [](Driver& d, Handed& h) { return d.ibrsp(2, &h.spr); }, "ibrsp 2", 38,
       [](const Handed& h) { return h.spr == 0x50; }},
      {"ibwait", [](Driver& d, Handed&) { return d.ibwait(2, 0x4000); }, "ibwait 2,16384", 39,
       Nothing},
      {"ibclr", [](Driver& d, Handed&) { return d.ibclr(2); }, "ibclr 2", 40, Nothing},
  };
  return cases;
}

// Makes `c` on `outer` and checks that it reached `inner` once, as it was
// made, and that all the wrapped driver gave back came through.
void ExpectPassedOn(const ForwardCase& c, Driver& outer, RecordingDriver& inner) {
  SCOPED_TRACE(c.label);
  inner.calls.clear();
  Handed handed;
  EXPECT_EQ(c.call(outer, handed), c.result);
  EXPECT_EQ(inner.calls, std::vector<std::string>{c.seen});
  EXPECT_EQ(outer.ibsta(), gpib::kCmpl | c.result);
  EXPECT_EQ(outer.ibcnt(), c.result * 10L);
  EXPECT_TRUE(c.handedBack(handed));
}

TEST(ForwardingDriverTest, PassesEveryCallOnWithItsArgumentsAndResults) {
  RecordingDriver inner;
  gpib::ForwardingDriver forwarding(inner);
  for (const ForwardCase& c : Cases()) ExpectPassedOn(c, forwarding, inner);
  forwarding.cancelPending();
  EXPECT_EQ(inner.cancels, 1);
}

// Changes the write alone: it goes out as another line.
class WriteChanging final : public gpib::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  int ibwrt(int ud, const void*, long) override { return ForwardingDriver::ibwrt(ud, "E", 1); }
};

TEST(ForwardingDriverTest, ADecoratorOverridingOneCallChangesOnlyThatOne) {
  RecordingDriver inner;
  WriteChanging decorator(inner);
  for (const ForwardCase& c : Cases()) {
    if (std::string(c.label) != "ibwrt") ExpectPassedOn(c, decorator, inner);
  }
  inner.calls.clear();
  EXPECT_EQ(decorator.ibwrt(2, "X1\r\n", 4), 36);
  EXPECT_EQ(inner.calls, std::vector<std::string>{"ibwrt 2 E"});
  decorator.cancelPending();
  EXPECT_EQ(inner.cancels, 1);
}

// Notes what each bus call's result was as it went through.
class ThroughNoting final : public gpib::ForwardingDriver {
 public:
  using ForwardingDriver::ForwardingDriver;
  std::vector<int> results;

 private:
  int through(const Forwarded& call) override {
    results.push_back(call());
    return results.back();
  }
};

TEST(ForwardingDriverTest, EveryBusCallAndOnlyThoseGoThroughTheCommonPath) {
  RecordingDriver inner;
  ThroughNoting decorator(inner);
  std::vector<int> expected;
  for (const ForwardCase& c : Cases()) {
    ExpectPassedOn(c, decorator, inner);
    expected.push_back(c.result);
  }
  // ibsta and ibcnt (asked above) and cancelPending reach the driver directly.
  decorator.cancelPending();
  EXPECT_EQ(inner.cancels, 1);
  EXPECT_EQ(decorator.results, expected);
}

}  // namespace
