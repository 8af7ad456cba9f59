#include "gpib/vxi11/onc_rpc.h"

#include "gpib/vxi11/xdr.h"

namespace gpib::vxi11 {
namespace {

constexpr std::uint32_t kCallType = 0;
constexpr std::uint32_t kReplyType = 1;
constexpr std::uint32_t kMsgAccepted = 0;
constexpr std::uint32_t kMsgDenied = 1;
constexpr std::uint32_t kAuthNone = 0;
// RFC 5531 caps the body of an authenticator at 400 bytes.
constexpr std::size_t kMaxAuthBody = 400;

void putNoAuth(XdrWriter& out) {
  out.u32(kAuthNone);
  out.opaque({});
}

void skipAuth(XdrReader& in) {
  in.u32();
  in.opaque(kMaxAuthBody);
}

}  // namespace

std::string EncodeCall(const RpcCall& call) {
  XdrWriter out;
  out.u32(call.xid);
  out.u32(kCallType);
  out.u32(kRpcVersion);
  out.u32(call.program);
  out.u32(call.version);
  out.u32(call.procedure);
  putNoAuth(out);  // credentials
  putNoAuth(out);  // verifier
  out.raw(call.arguments);
  return out.take();
}

std::optional<RpcCall> DecodeCall(std::string_view message) {
  XdrReader in(message);
  RpcCall call;
  call.xid = in.u32();
  if (in.u32() != kCallType || in.u32() != kRpcVersion) return std::nullopt;
  call.program = in.u32();
  call.version = in.u32();
  call.procedure = in.u32();
  skipAuth(in);
  skipAuth(in);
  if (!in.ok()) return std::nullopt;
  call.arguments = std::string(in.rest());
  return call;
}

std::string EncodeReply(const RpcReply& reply) {
  XdrWriter out;
  out.u32(reply.xid);
  out.u32(kReplyType);
  if (!reply.accepted) {
    out.u32(kMsgDenied);
    out.u32(0);  // RPC_MISMATCH
    out.u32(kRpcVersion);
    out.u32(kRpcVersion);
    return out.take();
  }
  out.u32(kMsgAccepted);
  putNoAuth(out);
  out.u32(static_cast<std::uint32_t>(reply.stat));
  if (reply.stat == AcceptStat::kProgMismatch) {
    out.u32(1);
    out.u32(1);
  }
  if (reply.stat == AcceptStat::kSuccess) out.raw(reply.results);
  return out.take();
}

std::optional<RpcReply> DecodeReply(std::string_view message, std::uint32_t* xid) {
  XdrReader in(message);
  RpcReply reply;
  reply.xid = in.u32();
  const std::uint32_t type = in.u32();
  if (!in.ok()) return std::nullopt;
  if (xid != nullptr) *xid = reply.xid;
  if (type != kReplyType) return std::nullopt;
  const std::uint32_t state = in.u32();
  if (state == kMsgDenied) {
    reply.accepted = false;
    return in.ok() ? std::optional<RpcReply>(reply) : std::nullopt;
  }
  if (state != kMsgAccepted) return std::nullopt;
  skipAuth(in);
  const std::uint32_t stat = in.u32();
  if (!in.ok() || stat > static_cast<std::uint32_t>(AcceptStat::kSystemErr)) return std::nullopt;
  reply.stat = static_cast<AcceptStat>(stat);
  if (reply.stat == AcceptStat::kSuccess) reply.results = std::string(in.rest());
  return reply;
}

}  // namespace gpib::vxi11
