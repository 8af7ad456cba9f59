#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "controller/command_set.h"
#include "controller/numbers.h"
#include "tests/support/lost_reply.h"

namespace controller {
namespace {

using namespace std::string_literals;
using Calls = std::vector<std::string>;
using Call = sim::SimulatedBus::Call;

constexpr int kStubAddress = 9;

class CommandSetBusTest : public BusFixture {};

struct StatusCase {
  const char* name;
  std::function<void(BusFixture&, sim::StubDevice&)> arrange;
  std::string text;
  Calls calls;
};

TEST_F(CommandSetBusTest, UpdateStatusShowsOneOfNineTexts) {
  const auto reply = [](std::string bytes) {
    return [bytes](BusFixture&, sim::StubDevice& s) { s.setReply(bytes); };
  };
  const std::string query = "ibwrt(D, \"%Y1\\r\\n\", 5)";
  const StatusCase cases[] = {
      {"stoppage",
       reply("\x00\x80\x12\x34"s),
       "Stoppage",
       {query, "ibrd(D, 4) \"\\x00\\x80\\x124\""}},
      {"in operation",
       reply("\xC0\x80\x00\x00"s),
       "In operation",
       {query, "ibrd(D, 4) \"\\xC0\\x80\\x00\\x00\""}},
      {"reply ends after one byte",
       reply("\x80"s),
       "Axis selection is impossible.",
       {query, "ibrd(D, 4) \"\\x80\""}},
      {"first byte 0x0A ends the read",
       reply("\x0A\x80\x00\x00"s),
       "Axis selection is impossible.",
       {query, "ibrd(D, 4) \"\\n\""}},
      {"the text of a position line is no status reply",
       reply("12\r\n"),
       "GPIB receiving error has occurred.",
       {query, "ibrd(D, 4) \"12\\r\\n\""}},
      // Each case from here follows one that may have left a reply unread:
      // the device is cleared before the query.
      {"no reply",
       [](BusFixture&, sim::StubDevice&) {},
       "GPIB receiving error has occurred.",
       {"ibclr(D)", query, "ibrd(D, 4) \"\" ERR"}},
      {"query not written",
       [](BusFixture& f, sim::StubDevice& s) {
         s.setReply("\x00\x80\x00\x00"s);
         f.bus.failNextCall(Call::kIbwrt);
       },
       "GPIB transmission error has occurred.",
       {"ibclr(D)", query + " ERR"}},
      {"clear fails: no query goes out",
       [](BusFixture& f, sim::StubDevice& s) {
         s.setReply("\x00\x80\x00\x00"s);
         f.bus.failNextCall(Call::kIbclr);
       },
       "GPIB transmission error has occurred.",
       {"ibclr(D) ERR"}},
      {"the clear is tried again",
       reply("\x00\x80\x00\x00"s),
       "Stoppage",
       {"ibclr(D)", query, "ibrd(D, 4) \"\\x00\\x80\\x00\\x00\""}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stub = connectFreshStub(kStubAddress);
    c.arrange(*this, *stub);

    EXPECT_EQ(UpdateStatus(link, 2), c.text);
    EXPECT_EQ(takeCalls(), c.calls);
  }
}

struct PositionCase {
  const char* name;
  std::string reply;
  std::int32_t position;
  bool fits;  // the reply has a position reply's shape
};

TEST_F(CommandSetBusTest, GetPositionReadsTheTextReply) {
  const PositionCase cases[] = {
      {"signed", "-050\r\n", -50, true},
      {"blank inside", "12 34\r\n", 1234, true},
      {"LF alone ends the read", "100\n", 0, false},
      {"no line end", "100", 0, false},
      {"text after the line end", "100\r\n999", 100, true},
      {"no number", "ABC\r\n", 0, false},
      {"a status reply", "\x00\x80\x00\x00"s, 0, false},
      {"beyond 32 bits", "4294967296\r\n", 0, false},
  };
  auto stub = attachStub(kStubAddress);
  connect(kStubAddress);
  std::uint64_t faults = 0;
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool clearFirst = link.replyMayBePending();
    stub->setReply(c.reply);
    EXPECT_EQ(GetPosition(link, 3), c.position);
    Calls calls = takeCalls();
    // A reply that did not fit leaves the device to be cleared first.
    if (clearFirst) {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.front(), "ibclr(D)");
      calls.erase(calls.begin());
    }
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "ibwrt(D, \"?Z1\\r\\n\", 5)");
    EXPECT_EQ(calls[1].rfind("ibrd(D, 256) ", 0), 0u);
    if (!c.fits) ++faults;
    EXPECT_EQ(link.replyFaults(), faults);
    EXPECT_EQ(link.replyMayBePending(), !c.fits);
  }
}

// A failed read leaves the virtual controller holding its reply, as a
// talker does: the link clears the device before the next query.
TEST_F(CommandSetBusTest, ALostReplyLeavesNoReadingLate) {
  connect();
  t55test::ExpectEachReplyReadByItsQuery(link, [this] { bus.failNextCall(Call::kIbrd); });
  EXPECT_GE(bus.callCount(Call::kIbclr), 2) << "one after each failed read";
}

TEST_F(CommandSetBusTest, GetPositionReadsEvenWhenTheQueryFails) {
  auto stub = attachStub(kStubAddress);
  connect(kStubAddress);
  stub->output() = "77\r\n";
  bus.failNextCall(Call::kIbwrt);
  EXPECT_EQ(GetPosition(link, 1), 77);
  EXPECT_EQ(takeCalls(), (Calls{"ibwrt(D, \"?X1\\r\\n\", 5) ERR", "ibrd(D, 256) \"77\\r\\n\""}));

  // Nothing to read: 0, shown without a message.
  EXPECT_EQ(GetPosition(link, 1), 0);
}

TEST_F(CommandSetBusTest, SetPositionThenRefreshShowsTheNewCounter) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {-500, "ibwrt(D, \"X1SL-500\\r\\n\", 10)"},
      {0, "ibwrt(D, \"X1S0\\r\\n\", 6)"},
      {9999999, "ibwrt(D, \"X1S9999999\\r\\n\", 12)"},
  };
  connect();
  for (const auto& [value, write] : cases) {
    SCOPED_TRACE(value);
    SetPosition(link, 1, value);
    EXPECT_EQ(takeCalls(), (Calls{write}));
    EXPECT_EQ(stage->position(0), value);

    const DisplayTexts shown = RefreshDisplay(link, 1);
    EXPECT_EQ(shown.status, "Stoppage");
    EXPECT_EQ(shown.position, PlainDecimal(value));
    const Calls calls = takeCalls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0], "ibwrt(D, \"%X1\\r\\n\", 5)");
    EXPECT_EQ(calls[1].rfind("ibrd(D, 4) ", 0), 0u);
    EXPECT_EQ(calls[2], "ibwrt(D, \"?X1\\r\\n\", 5)");
    EXPECT_EQ(calls[3].rfind("ibrd(D, 256) \"" + PlainDecimal(value) + "\\r\\n", 0), 0u);
  }
}

TEST_F(CommandSetBusTest, RefreshWithoutDeviceShowsTransmissionErrorAndZero) {
  const DisplayTexts shown = RefreshDisplay(link, 1);
  EXPECT_EQ(shown.status, "GPIB transmission error has occurred.");
  EXPECT_EQ(shown.position, "0");
  EXPECT_TRUE(takeCalls().empty());
}

TEST_F(CommandSetBusTest, OriginReversionReachesTheControllerInOrder) {
  connect();
  const SpeedTexts speeds{"100", "200", "1000"};
  link.SendCommand(OriginTypeCommand(2, 3));
  link.SendCommand(SpeedCommand(2, speeds));
  link.SendCommand(OriginReturnCommand(2));
  EXPECT_EQ(takeCalls(),
            (Calls{"ibwrt(D, \"MY1/13\\r\\n\", 8)", "ibwrt(D, \"Y1L100R200F1000\\r\\n\", 17)",
                   "ibwrt(D, \"Y1O\\r\\n\", 5)"}));
  EXPECT_TRUE(stage->moving(1));
}

}  // namespace
}  // namespace controller
