#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus_fixture.h"

namespace controller {
namespace {

using Calls = std::vector<std::string>;
using Call = sim::SimulatedBus::Call;

using namespace std::string_literals;

constexpr int kStubAddress = 9;

class LinkIoTest : public BusFixture {};

TEST_F(LinkIoTest, WithoutDeviceNothingReachesTheDriver) {
  struct State {
    const char* name;
    std::function<void()> enter;
  };
  const State states[] = {
      {"closed", [] {}},
      {"board open after a failed probe", [this] { link.OpenDevice(0, kStubAddress); }},
  };
  for (const State& state : states) {
    SCOPED_TRACE(state.name);
    link.CloseDevice();
    state.enter();
    ASSERT_EQ(link.iDevice, 0);
    takeCalls();

    EXPECT_FALSE(link.SendCommand("X1"));
    std::string reply = "untouched";
    EXPECT_FALSE(link.ReceiveText(reply));
    EXPECT_EQ(reply, "untouched");
    std::array<std::uint16_t, 3> words{0x1111, 0x2222, 0x3333};
    EXPECT_FALSE(link.ReceiveBinary(words.data(), 4));
    EXPECT_EQ(words, (std::array<std::uint16_t, 3>{0x1111, 0x2222, 0x3333}));
    link.ClearServiceRequests();

    EXPECT_TRUE(takeCalls().empty());
  }
}

TEST_F(LinkIoTest, SendAppendsCrLfInOneWrite) {
  connect();
  stage->recordReceivedLines();
  EXPECT_TRUE(link.SendCommand("X1L100R200F1000P100UG"));
  EXPECT_TRUE(link.SendCommand(""));
  EXPECT_EQ(takeCalls(),
            (Calls{"ibwrt(D, \"X1L100R200F1000P100UG\\r\\n\", 23)", "ibwrt(D, \"\\r\\n\", 2)"}));
  ASSERT_FALSE(stage->receivedLines().empty());
  EXPECT_EQ(stage->receivedLines().front(), "X1L100R200F1000P100UG");
}

TEST_F(LinkIoTest, FailedSendOrReadKeepsTheLinkOpen) {
  connect();
  const std::int16_t board = link.iBoard;
  const std::int16_t device = link.iDevice;

  bus.failNextCall(Call::kIbwrt);
  EXPECT_FALSE(link.SendCommand("X1"));
  bus.failNextCall(Call::kIbrd);
  std::string reply = "untouched";
  EXPECT_FALSE(link.ReceiveText(reply));
  EXPECT_EQ(reply, "untouched");
  bus.failNextCall(Call::kIbrd);
  std::array<std::uint16_t, 3> words{};
  EXPECT_FALSE(link.ReceiveBinary(words.data(), 4));

  EXPECT_EQ(takeCalls(), (Calls{"ibwrt(D, \"X1\\r\\n\", 4) ERR", "ibrd(D, 256) \"\" ERR",
                                "ibrd(D, 4) \"\" ERR"}));
  EXPECT_EQ(link.iBoard, board);
  EXPECT_EQ(link.iDevice, device);
  // Not repeated, and the next exchange works.
  EXPECT_TRUE(link.SendCommand("X1"));
}

struct TextCase {
  const char* name;
  std::string output;    // what the device has to say
  std::string reply;     // the received part of the 256-character reply
  std::string traced;    // the bytes as the monitor shows them
  std::string leftOver;  // still queued at the device afterwards
};

TEST_F(LinkIoTest, TextReplyFillsTheBlankBuffer) {
  const std::string longText = std::string(300, '7') + "\r\n";
  const TextCase cases[] = {
      {"line", "100\r\n", "100\r\n", "100\\r\\n", ""},
      {"read ends at the first LF", "12\n34\r\n", "12\n", "12\\n", "34\r\n"},
      {"longer than the buffer", longText, longText.substr(0, 256), std::string(256, '7'),
       longText.substr(256)},
      {"exactly the buffer", std::string(256, 'A'), std::string(256, 'A'), std::string(256, 'A'),
       ""},
      {"bytes outside ASCII", "\x01\xff\r\n", "\x01\xff\r\n", "\\x01\\xFF\\r\\n", ""},
  };
  auto stub = attachStub(kStubAddress);
  connect(kStubAddress);
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    stub->output() = c.output;
    std::string reply = "untouched";
    EXPECT_TRUE(link.ReceiveText(reply));
    ASSERT_EQ(reply.size(), 256u);
    EXPECT_EQ(reply, c.reply + std::string(256 - c.reply.size(), ' '));
    EXPECT_EQ(takeCalls(), (Calls{"ibrd(D, 256) \"" + c.traced + "\""}));
    EXPECT_EQ(stub->output(), c.leftOver);
  }
}

TEST_F(LinkIoTest, TextReadThatTimesOutLeavesTheReply) {
  attachStub(kStubAddress);
  connect(kStubAddress);
  std::string reply = "untouched";
  EXPECT_FALSE(link.ReceiveText(reply));
  EXPECT_EQ(reply, "untouched");
  EXPECT_EQ(takeCalls(), (Calls{"ibrd(D, 256) \"\" ERR"}));
}

struct BinaryCase {
  const char* name;
  std::string output;
  std::int32_t count;
  std::vector<unsigned char> bytes;  // the 6-byte buffer afterwards
  std::string traced;
};

TEST_F(LinkIoTest, BinaryReplyLandsByteForByte) {
  const BinaryCase cases[] = {
      {"four bytes",
       "\x01\x02\x03\x04",
       4,
       {0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE},
       "\\x01\\x02\\x03\\x04"},
      {"cut at 0x0A", "\x01\x0A\x02\x03", 4, {0x01, 0x0A, 0xEE, 0xEE, 0xEE, 0xEE}, "\\x01\\n"},
      {"0x0A first", "\x0A\x80\x00\x00"s, 4, {0x0A, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, "\\n"},
      {"short reply", std::string("\x80", 1), 4, {0x80, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, "\\x80"},
      {"more than asked",
       "\x01\x02\x03\x04\x05\x06",
       4,
       {0x01, 0x02, 0x03, 0x04, 0xEE, 0xEE},
       "\\x01\\x02\\x03\\x04"},
  };
  auto stub = attachStub(kStubAddress);
  connect(kStubAddress);
  for (const BinaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    stub->output() = c.output;
    std::array<std::uint16_t, 3> words;
    std::memset(words.data(), 0xEE, sizeof words);
    EXPECT_TRUE(link.ReceiveBinary(words.data(), c.count));
    std::vector<unsigned char> bytes(sizeof words);
    std::memcpy(bytes.data(), words.data(), sizeof words);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(takeCalls(),
              (Calls{"ibrd(D, " + std::to_string(c.count) + ") \"" + c.traced + "\""}));
    stub->output().clear();
  }
}

TEST_F(LinkIoTest, BinaryReadRefusesAMissingBuffer) {
  connect();
  std::array<std::uint16_t, 3> words{};
  EXPECT_FALSE(link.ReceiveBinary(nullptr, 4));
  EXPECT_FALSE(link.ReceiveBinary(words.data(), -1));
  EXPECT_TRUE(takeCalls().empty());
}

struct ClearCase {
  const char* name;
  std::function<void(BusFixture&, sim::StubDevice&)> arrange;
  int polls;
  std::string lastCall;
};

TEST_F(LinkIoTest, ClearServiceRequestsPollsUntilNothingIsPending) {
  const ClearCase cases[] = {
      {"nothing pending", [](BusFixture&, sim::StubDevice&) {}, 1, "ibrsp(D) spr=0x00"},
      {"one request", [](BusFixture&, sim::StubDevice& s) { s.requestService(0x40); }, 2,
       "ibrsp(D) spr=0x00"},
      {"a device that never stops asking",
       [](BusFixture&, sim::StubDevice& s) { s.requestService(0x41, true); },
       ControllerLink::kMaxServicePolls, "ibrsp(D) spr=0x41"},
      {"poll fails",
       [](BusFixture& f, sim::StubDevice& s) {
         s.requestService(0x40, true);
         f.bus.failNextCall(Call::kIbrsp);
       },
       // A failed poll leaves the byte of the poll before it.
       1, "ibrsp(D) spr=0x41 ERR"},
  };
  for (const ClearCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stub = connectFreshStub(kStubAddress);
    c.arrange(*this, *stub);

    link.ClearServiceRequests();

    const Calls calls = takeCalls();
    EXPECT_EQ(CountPrefix(calls, "ibrsp(D)"), c.polls);
    EXPECT_EQ(static_cast<int>(calls.size()), c.polls);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.lastCall);
    // Polling runs no window events.
    EXPECT_TRUE(host.pumpWaits.empty());
    bus.clearFaults();
  }
}

}  // namespace
}  // namespace controller
