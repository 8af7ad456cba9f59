/*
 * Turns bytes into Channel Access messages and back, with helpers for text payloads and command
 * names. Nothing is kept between calls: decodeMessage looks at the front of a buffer, and the
 * caller moves on by `consumed` bytes or comes back with more data. appendMessage writes the form
 * that decodeMessage reads, choosing the 16-byte or the 24-byte header by size and count.
 */
#include "ca/messages.h"

#include <algorithm>
#include <array>

#include "ca/wire.h"

namespace ca {

namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kExtendedHeaderSize = 24;
constexpr std::uint16_t kExtendedMark = 0xFFFF;

}  // namespace

// `out` and `consumed` are set only for kMessage, `why` only for kBad. The payload is a view into
// `bytes`, so the buffer must stay unchanged while the message is in use.
Decode decodeMessage(std::span<const std::uint8_t> bytes, std::uint32_t maxPayload, Message* out,
                     std::size_t* consumed, std::string* why) {
  if (bytes.size() < kHeaderSize) {
    return Decode::kNeedMore;
  }
  Header header;
  header.command = wire::get16(bytes, 0);
  const std::uint16_t size16 = wire::get16(bytes, 2);
  header.dataType = wire::get16(bytes, 4);
  const std::uint16_t count16 = wire::get16(bytes, 6);
  header.parameter1 = wire::get32(bytes, 8);
  header.parameter2 = wire::get32(bytes, 12);
  std::size_t headerSize = kHeaderSize;
  if (size16 == kExtendedMark && count16 == 0) {
    if (bytes.size() < kExtendedHeaderSize) {
      return Decode::kNeedMore;
    }
    header.payloadSize = wire::get32(bytes, 16);
    header.count = wire::get32(bytes, 20);
    headerSize = kExtendedHeaderSize;
  } else if (size16 == kExtendedMark) {
    *why = "a payload size of 0xFFFF with a count of " + std::to_string(count16) +
           " (the extended header has count 0)";
    return Decode::kBad;
  } else {
    header.payloadSize = size16;
    header.count = count16;
  }
  // Checked before the payload has arrived, so an oversized message is refused from its header
  // alone. Server::Impl::readCircuit looks for the words "payload of" in this text to pick its
  // status code, so they must stay.
  if (header.payloadSize > maxPayload) {
    *why = "a payload of " + std::to_string(header.payloadSize) + " bytes (the limit is " +
           std::to_string(maxPayload) + ")";
    return Decode::kBad;
  }
  // Both header forms were checked to be present in full, so the subtraction cannot wrap.
  if (bytes.size() - headerSize < header.payloadSize) {
    return Decode::kNeedMore;
  }
  out->header = header;
  out->payload = bytes.subspan(headerSize, header.payloadSize);
  *consumed = headerSize + header.payloadSize;
  return Decode::kMessage;
}

void appendMessage(std::vector<std::uint8_t>& out, Header header,
                   std::span<const std::uint8_t> payload) {
  const std::size_t size = padded(payload.size());
  header.payloadSize = static_cast<std::uint32_t>(size);
  // 0xFFFF itself is the mark, hence >=. As sizes are multiples of 8, 65528 is the largest plain
  // one and 65536 the first extended.
  const bool extended = size >= kExtendedMark || header.count > 0xFFFF;
  wire::put16(out, header.command);
  wire::put16(out, extended ? kExtendedMark : static_cast<std::uint16_t>(size));
  wire::put16(out, header.dataType);
  wire::put16(out, extended ? 0 : static_cast<std::uint16_t>(header.count));
  wire::put32(out, header.parameter1);
  wire::put32(out, header.parameter2);
  if (extended) {
    wire::put32(out, header.payloadSize);
    wire::put32(out, header.count);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  // A 5-byte payload has size 8 and gets 3 NULs.
  out.resize(out.size() + (size - payload.size()), 0);
}

std::string payloadText(std::span<const std::uint8_t> payload) {
  const auto end = std::find(payload.begin(), payload.end(), std::uint8_t{0});
  return std::string(payload.begin(), end);
}

std::vector<std::uint8_t> textPayload(std::string_view text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

std::string commandName(std::uint16_t command) {
  // The position is the command number, so the order must match the constants in namespace
  // command; 28 and above fall through to the number.
  static constexpr std::array<const char*, 28> kNames = {
      "CA_PROTO_VERSION",        "CA_PROTO_EVENT_ADD",      "CA_PROTO_EVENT_CANCEL",
      "CA_PROTO_READ",           "CA_PROTO_WRITE",          "CA_PROTO_SNAPSHOT",
      "CA_PROTO_SEARCH",         "CA_PROTO_BUILD",          "CA_PROTO_EVENTS_OFF",
      "CA_PROTO_EVENTS_ON",      "CA_PROTO_READ_SYNC",      "CA_PROTO_ERROR",
      "CA_PROTO_CLEAR_CHANNEL",  "CA_PROTO_RSRV_IS_UP",     "CA_PROTO_NOT_FOUND",
      "CA_PROTO_READ_NOTIFY",    "CA_PROTO_READ_BUILD",     "CA_REPEATER_CONFIRM",
      "CA_PROTO_CREATE_CHAN",    "CA_PROTO_WRITE_NOTIFY",   "CA_PROTO_CLIENT_NAME",
      "CA_PROTO_HOST_NAME",      "CA_PROTO_ACCESS_RIGHTS",  "CA_PROTO_ECHO",
      "CA_REPEATER_REGISTER",    "CA_PROTO_SIGNAL",         "CA_PROTO_CREATE_CH_FAIL",
      "CA_PROTO_SERVER_DISCONN",
  };
  if (command < kNames.size()) {
    return kNames[command];
  }
  return "command " + std::to_string(command);
}

}  // namespace ca
