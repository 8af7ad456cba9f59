// Any bytes as a Channel Access circuit's input: the decoder takes them
// message by message, never reading past the input or beyond the payload
// limit; each message's payload, taken as a written value of its data type
// for every native type, converts or is refused with a reason, and what
// converts encodes in every structure at the size the protocol gives; and a
// message encoded again decodes to the same header.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "ca/dbr.h"
#include "ca/messages.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

void checkWrite(const ca::Message& message) {
  static constexpr ca::FieldType kNatives[] = {
      ca::FieldType::kString, ca::FieldType::kShort, ca::FieldType::kFloat, ca::FieldType::kEnum,
      ca::FieldType::kChar,   ca::FieldType::kLong,  ca::FieldType::kDouble,
  };
  ca::Metadata metadata;
  metadata.units = "mm";
  metadata.precision = static_cast<std::int16_t>(message.header.parameter1 % 20);
  metadata.enumStrings = {"Stop", "Pause", "Move", "Go"};
  for (const ca::FieldType native : kNatives) {
    std::string why;
    const auto value = ca::decodeWrite(message.header.dataType, message.payload, native,
                                       metadata, &why);
    if (!value) {
      if (why.empty()) fail("a refused write without a reason");
      continue;
    }
    ca::Reading reading;
    reading.value = *value;
    for (std::uint16_t type = 0; type <= ca::dbr::kClassName; ++type) {
      if (!ca::servedType(type)) continue;
      std::vector<std::uint8_t> out;
      ca::encodeDbr(out, type, native, reading, metadata, "motor");
      if (out.size() != ca::dbrSize(type)) fail("a structure of the wrong size");
    }
  }
}

void checkRoundTrip(const ca::Message& message, std::uint32_t limit) {
  std::vector<std::uint8_t> again;
  ca::appendMessage(again, message.header, message.payload);
  ca::Message decoded;
  std::size_t consumed = 0;
  std::string why;
  if (ca::decodeMessage(again, limit + 8, &decoded, &consumed, &why) != ca::Decode::kMessage) {
    fail("an encoded message does not decode");
  }
  if (consumed != again.size() || decoded.header.command != message.header.command ||
      decoded.header.dataType != message.header.dataType ||
      decoded.header.count != message.header.count ||
      decoded.header.parameter1 != message.header.parameter1 ||
      decoded.header.parameter2 != message.header.parameter2 ||
      decoded.header.payloadSize != ca::padded(message.payload.size())) {
    fail("an encoded message decodes to another header");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the payload limit: the smallest, or larger ones.
  const std::uint32_t limit = ca::kDefaultMaxPayload << (data[0] % 4);
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  std::size_t at = 0;
  while (at < input.size()) {
    ca::Message message;
    std::size_t consumed = 0;
    std::string why;
    const ca::Decode result =
        ca::decodeMessage(input.subspan(at), limit, &message, &consumed, &why);
    if (result == ca::Decode::kNeedMore) break;
    if (result == ca::Decode::kBad) {
      if (why.empty()) fail("a bad message without a reason");
      break;
    }
    if (consumed < 16 || consumed > input.size() - at) fail("consumed beyond the input");
    if (message.payload.size() > limit) fail("a payload beyond the limit");
    if (message.payload.data() < input.data() + at ||
        message.payload.data() + message.payload.size() > input.data() + at + consumed) {
      fail("a payload outside its message");
    }
    (void)ca::payloadText(message.payload);
    (void)ca::commandName(message.header.command);
    checkWrite(message);
    checkRoundTrip(message, limit);
    at += consumed;
  }
  return 0;
}
