// The message framing: the 16-byte header, the extended header, padding,
// and what the decoder makes of short, long and broken input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ca/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Turns pairs of hex digits into bytes. Spaces may stand between bytes but not inside a pair, and
// a lone last digit is dropped. The test is written i + 1 < size because size - 1 would wrap
// around on empty text.
Bytes hex(const std::string& text) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// The payload size in header stays 0 in these rows, while expected holds the real one:
// appendMessage has to work it out from the payload.
struct EncodeCase {
  const char* what;
  ca::Header header;
  Bytes payload;
  const char* expected;  // hex
};

TEST(CaMessages, EncodesHeaderPaddingAndExtendedHeader) {
  // The size written is the padded one, so 3 bytes are sent as 8 and 9 as 16. A count of 0x12345
  // does not fit its 16 bits: the size field becomes 0xffff, the count field 0, and two 32-bit
  // words with the real size and count follow the header.
  const EncodeCase cases[] = {
      {"version, no payload", {ca::command::kVersion, 0, 0, 13, 0, 0}, {},
       "0000 0000 0000 000d 00000000 00000000"},
      {"a name padded to 8", {ca::command::kCreateChannel, 0, 0, 0, 7, 13}, {'a', 'b', 0},
       "0012 0008 0000 0000 00000007 0000000d 6162000000000000"},
      {"eight bytes stay eight", {ca::command::kWrite, 0, 6, 1, 1, 2}, Bytes(8, 0xAA),
       "0004 0008 0006 0001 00000001 00000002 aaaaaaaaaaaaaaaa"},
      {"nine bytes become sixteen", {ca::command::kWrite, 0, 0, 1, 1, 2}, Bytes(9, 0x41),
       "0004 0010 0000 0001 00000001 00000002 4141414141414141 4100000000000000"},
      {"a count beyond 16 bits: extended", {ca::command::kReadNotify, 0, 6, 0x12345, 1, 2}, {},
       "000f ffff 0006 0000 00000001 00000002 00000000 00012345"},
  };
  for (const auto& c : cases) {
    Bytes out;
    ca::appendMessage(out, c.header, c.payload);
    EXPECT_EQ(out, hex(c.expected)) << c.what;
  }
}

TEST(CaMessages, LargePayloadTakesTheExtendedHeader) {
  Bytes out;
  // 0xFFF9 bytes pad to 0x10000, the first multiple of 8 that 16 bits cannot hold, so the size
  // alone forces the 24-byte header.
  ca::appendMessage(out, {ca::command::kEventAdd, 0, 0, 1, 3, 4}, Bytes(0xFFF9, 1));
  ASSERT_EQ(out.size(), 24u + 0x10000);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 24),
            hex("0001 ffff 0000 0000 00000003 00000004 00010000 00000001"));
}

// The fields consumed, header and payload count only in rows that expect kMessage; the others
// leave them empty.
struct DecodeCase {
  const char* what;
  const char* input;  // hex
  std::uint32_t limit;
  ca::Decode expected;
  std::size_t consumed;
  ca::Header header;
  std::size_t payload;
};

TEST(CaMessages, DecodesWholeShortAndBrokenInput) {
  // Input that merely stops early asks for more, and bytes after a whole message are left alone.
  // The limit is judged from the header: 0x4008 is 16392, over 16384, and is bad before any
  // payload arrives, while 0x4000 equals the limit and waits. For an extended header the decoded
  // size is the real 8, not the 0xFFFF marker.
  const DecodeCase cases[] = {
      {"empty", "", 16384, ca::Decode::kNeedMore, 0, {}, 0},
      {"half a header", "0000 0000 0000", 16384, ca::Decode::kNeedMore, 0, {}, 0},
      {"a header", "0017 0000 0001 0002 00000003 00000004", 16384, ca::Decode::kMessage, 16,
       {23, 0, 1, 2, 3, 4}, 0},
      {"a header and more", "0017 0000 0001 0002 00000003 00000004 00", 16384,
       ca::Decode::kMessage, 16, {23, 0, 1, 2, 3, 4}, 0},
      {"payload not all there", "0004 0008 0006 0001 00000001 00000002 aaaa", 16384,
       ca::Decode::kNeedMore, 0, {}, 0},
      {"payload there", "0004 0008 0006 0001 00000001 00000002 aaaaaaaaaaaaaaaa", 16384,
       ca::Decode::kMessage, 24, {4, 8, 6, 1, 1, 2}, 8},
      {"extended header half there", "0004 ffff 0006 0000 00000001 00000002 0000", 16384,
       ca::Decode::kNeedMore, 0, {}, 0},
      {"extended header", "0004 ffff 0006 0000 00000001 00000002 00000008 00000001 "
       "aaaaaaaaaaaaaaaa", 16384, ca::Decode::kMessage, 32, {4, 8, 6, 1, 1, 2}, 8},
      {"0xFFFF with a count", "0004 ffff 0006 0003 00000001 00000002", 16384, ca::Decode::kBad,
       0, {}, 0},
      {"payload beyond the limit", "0004 ffff 0006 0000 00000001 00000002 00004008 00000001",
       16384, ca::Decode::kBad, 0, {}, 0},
      {"payload at the limit, not all there",
       "0004 ffff 0006 0000 00000001 00000002 00004000 00000001", 16384, ca::Decode::kNeedMore,
       0, {}, 0},
      {"a larger limit", "0004 ffff 0006 0000 00000001 00000002 00004008 00000001", 32768,
       ca::Decode::kNeedMore, 0, {}, 0},
  };
  for (const auto& c : cases) {
    const Bytes input = hex(c.input);
    ca::Message message;
    std::size_t consumed = 0;
    std::string why;
    EXPECT_EQ(ca::decodeMessage(input, c.limit, &message, &consumed, &why), c.expected) << c.what;
    // The reason is demanded for bad input only; nothing is asked of it while more bytes are
    // awaited.
    if (c.expected == ca::Decode::kBad) {
      EXPECT_FALSE(why.empty()) << c.what;
    }
    if (c.expected != ca::Decode::kMessage) {
      continue;
    }
    EXPECT_EQ(consumed, c.consumed) << c.what;
    EXPECT_EQ(message.header.command, c.header.command) << c.what;
    EXPECT_EQ(message.header.payloadSize, c.header.payloadSize) << c.what;
    EXPECT_EQ(message.header.dataType, c.header.dataType) << c.what;
    EXPECT_EQ(message.header.count, c.header.count) << c.what;
    EXPECT_EQ(message.header.parameter1, c.header.parameter1) << c.what;
    EXPECT_EQ(message.header.parameter2, c.header.parameter2) << c.what;
    EXPECT_EQ(message.payload.size(), c.payload) << c.what;
  }
}

TEST(CaMessages, WhatIsEncodedDecodesAlike) {
  // The sizes lie on both sides of the switch to the extended header. 0xFFF8 is already a multiple
  // of 8 and stays below 0xFFFF, while 0xFFF9 pads to 0x10000.
  for (const std::size_t size : {0u, 1u, 8u, 15u, 0xFFF0u, 0xFFF8u, 0xFFF9u, 0x20000u}) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) {
      // 7 shares no factor with 256, so the pattern repeats only after 256 bytes, and a payload
      // shifted by a few bytes would not match.
      payload[i] = static_cast<std::uint8_t>(i * 7);
    }
    Bytes out;
    ca::appendMessage(out, {ca::command::kReadNotify, 0, 34, 1, 0xDEADBEEF, 0x01020304}, payload);
    ca::Message message;
    std::size_t consumed = 0;
    std::string why;
    // The limit of 0x100000 is well above the largest size, so no row is refused for its length.
    ASSERT_EQ(ca::decodeMessage(out, 0x100000, &message, &consumed, &why), ca::Decode::kMessage)
        << size;
    EXPECT_EQ(consumed, out.size()) << size;
    EXPECT_EQ(message.header.payloadSize, ca::padded(size)) << size;
    EXPECT_EQ(message.header.parameter1, 0xDEADBEEF) << size;
    EXPECT_EQ(message.header.parameter2, 0x01020304u) << size;
    // Only the original bytes are compared, because the decoded payload includes the padding: 15
    // bytes come back as 16.
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), message.payload.begin())) << size;
  }
}

TEST(CaMessages, PayloadTextEndsAtTheFirstNulOrTheEnd) {
  // A payload without a NUL is taken whole, and anything after the first NUL is ignored.
  const std::pair<Bytes, std::string> cases[] = {
      {{'a', 'b', 0, 'c'}, "ab"},
      {{'a', 'b', 'c'}, "abc"},
      {{}, ""},
      {{0, 'x'}, ""},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(ca::payloadText(bytes), text);
  }
  // textPayload adds the NUL but no padding; appendMessage does that, sending these 3 bytes as 8.
  EXPECT_EQ(ca::textPayload("ab"), (Bytes{'a', 'b', 0}));
  EXPECT_EQ(ca::commandName(6), "CA_PROTO_SEARCH");
  // A number without a name still gives readable text.
  EXPECT_EQ(ca::commandName(99), "command 99");
}

}  // namespace
