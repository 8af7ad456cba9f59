#pragma once

// The messages of Channel Access: a 16-byte header (command, payload size,
// data type, data count, two parameters), big-endian, with the payload
// padded to 8 bytes after it. A payload of 0xFFFF bytes or more goes with
// the extended header: payload size 0xFFFF and count 0 in the header, then
// the real payload size and count as two 32-bit words.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ca {

// The protocol's minor version this server speaks.
inline constexpr std::uint16_t kMinorVersion = 13;
// The smallest limit on a payload a client sends.
inline constexpr std::uint32_t kDefaultMaxPayload = 16384;

// The commands, numbered as on the wire.
namespace command {
inline constexpr std::uint16_t kVersion = 0, kEventAdd = 1, kEventCancel = 2, kRead = 3,
                               kWrite = 4, kSnapshot = 5, kSearch = 6, kBuild = 7,
                               kEventsOff = 8, kEventsOn = 9, kReadSync = 10, kError = 11,
                               kClearChannel = 12, kBeacon = 13, kNotFound = 14,
                               kReadNotify = 15, kReadBuild = 16, kRepeaterConfirm = 17,
                               kCreateChannel = 18, kWriteNotify = 19, kClientName = 20,
                               kHostName = 21, kAccessRights = 22, kEcho = 23,
                               kRepeaterRegister = 24, kSignal = 25, kCreateChannelFailed = 26,
                               kServerDisconnect = 27;
}  // namespace command

// Status codes (ECA_*): the message number shifted by three, with the
// severity in the low bits.
namespace status {
inline constexpr std::uint32_t kNormal = 1, kAllocMem = 48, kTooLarge = 72, kNoSupport = 88,
                               kBadChannel = 410, kBadType = 114, kInternal = 142,
                               kPutFail = 160, kBadCount = 176, kBadString = 186,
                               kBadMonitor = 242, kBadMask = 330, kNoReadAccess = 368,
                               kNoWriteAccess = 376, kNoConvert = 400;
}  // namespace status

// The reply flag of a search: answer only when the name is served, or
// always (NOT_FOUND for a name not served; TCP only).
inline constexpr std::uint16_t kSearchDontReply = 5, kSearchDoReply = 10;

// Access rights bits of ACCESS_RIGHTS.
inline constexpr std::uint32_t kReadRight = 1, kWriteRight = 2;

struct Header {
  std::uint16_t command = 0;
  std::uint32_t payloadSize = 0;
  std::uint16_t dataType = 0;
  std::uint32_t count = 0;
  std::uint32_t parameter1 = 0;
  std::uint32_t parameter2 = 0;
};

struct Message {
  Header header;
  std::span<const std::uint8_t> payload;
};

enum class Decode {
  kMessage,   // one message decoded; `consumed` bytes of the input are its
  kNeedMore,  // the input ends inside a message
  kBad,       // not a message: the reason is in `why`
};

// Decodes the message at the front of `bytes`. A payload larger than
// `maxPayload`, and a payload size of 0xFFFF with a count other than 0, are
// bad; an extended header is taken whatever its words (one whose words would
// have fitted the plain header too decodes alike). The command is not
// looked at.
Decode decodeMessage(std::span<const std::uint8_t> bytes, std::uint32_t maxPayload, Message* out,
                     std::size_t* consumed, std::string* why);

// The size `size` rounded up to a multiple of 8.
constexpr std::size_t padded(std::size_t size) { return (size + 7) & ~std::size_t{7}; }

// Appends one message to `out`, its payload padded with NULs to 8 bytes;
// `header.payloadSize` is set from the payload, and the extended header is
// used when the padded payload or the count does not fit 16 bits.
void appendMessage(std::vector<std::uint8_t>& out, Header header,
                   std::span<const std::uint8_t> payload = {});

// The text of a payload up to its first NUL (or its end).
std::string payloadText(std::span<const std::uint8_t> payload);
// A text as a payload: its bytes and a NUL.
std::vector<std::uint8_t> textPayload(std::string_view text);

// The command's name ("CA_PROTO_SEARCH"), or "command N".
std::string commandName(std::uint16_t command);

}  // namespace ca
