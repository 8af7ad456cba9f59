#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gpib::vxi11 {

// ONC RPC version 2 messages (RFC 5531) with no authentication (AUTH_NONE).

inline constexpr std::uint32_t kRpcVersion = 2;

enum class AcceptStat : std::uint32_t {
  kSuccess = 0,
  kProgUnavail = 1,
  kProgMismatch = 2,
  kProcUnavail = 3,
  kGarbageArgs = 4,
  kSystemErr = 5,
};

// A call: transaction id, program, version, procedure, then the arguments.
struct RpcCall {
  std::uint32_t xid = 0;
  std::uint32_t program = 0;
  std::uint32_t version = 0;
  std::uint32_t procedure = 0;
  std::string arguments;  // XDR-encoded
};

std::string EncodeCall(const RpcCall& call);
// No value when the bytes are not a version-2 call message.
std::optional<RpcCall> DecodeCall(std::string_view message);

// A reply as the caller sees it. `accepted` false: the server denied the call
// (wrong RPC version or authentication); `stat` is only meaningful when it
// was accepted, and `results` only on kSuccess.
struct RpcReply {
  std::uint32_t xid = 0;
  bool accepted = true;
  AcceptStat stat = AcceptStat::kSuccess;
  std::string results;  // XDR-encoded
};

std::string EncodeReply(const RpcReply& reply);
// No value when the bytes are not a reply message. The xid is read even when
// the rest is garbled, so a caller can tell a stale reply from a bad one:
// `xid` is set whenever the message holds at least its first two words.
std::optional<RpcReply> DecodeReply(std::string_view message, std::uint32_t* xid = nullptr);

}  // namespace gpib::vxi11
