#include "gpib/vxi11/messages.h"

#include "gpib/vxi11/xdr.h"

namespace gpib::vxi11 {
namespace {

// Each structure lists its fields once, in wire order, in `fields`; the same
// list serves encoding (Out) and decoding (In).
struct Out {
  XdrWriter w;
  void operator()(std::int32_t v) { w.i32(v); }
  void operator()(std::uint32_t v) { w.u32(v); }
  void operator()(bool v) { w.boolean(v); }
  void operator()(std::uint8_t v) { w.u32(v); }
  void operator()(char v) { w.i32(static_cast<signed char>(v)); }
  void data(std::string& v, std::size_t) { w.opaque(v); }
};

struct In {
  XdrReader r;
  void operator()(std::int32_t& v) { v = r.i32(); }
  void operator()(std::uint32_t& v) { v = r.u32(); }
  void operator()(bool& v) { v = r.boolean(); }
  void operator()(std::uint8_t& v) {
    const std::uint32_t x = r.u32();
    if (x > 0xFF) r.fail();
    v = static_cast<std::uint8_t>(x);
  }
  void operator()(char& v) { v = static_cast<char>(r.i32() & 0xFF); }
  void data(std::string& v, std::size_t max) { v = r.opaque(max); }
};

template <typename Io> void fields(Io& io, CreateLinkParms& m) {
  io(m.clientId), io(m.lockDevice), io(m.lockTimeout), io.data(m.device, kMaxDeviceName);
}
template <typename Io> void fields(Io& io, CreateLinkResp& m) {
  io(m.error), io(m.lid), io(m.abortPort), io(m.maxRecvSize);
}
template <typename Io> void fields(Io& io, WriteParms& m) {
  io(m.lid), io(m.ioTimeout), io(m.lockTimeout), io(m.flags), io.data(m.data, kMaxData);
}
template <typename Io> void fields(Io& io, WriteResp& m) { io(m.error), io(m.size); }
template <typename Io> void fields(Io& io, ReadParms& m) {
  io(m.lid), io(m.requestSize), io(m.ioTimeout), io(m.lockTimeout), io(m.flags), io(m.termChar);
}
template <typename Io> void fields(Io& io, ReadResp& m) {
  io(m.error), io(m.reason), io.data(m.data, kMaxData);
}
template <typename Io> void fields(Io& io, GenericParms& m) {
  io(m.lid), io(m.flags), io(m.lockTimeout), io(m.ioTimeout);
}
template <typename Io> void fields(Io& io, ReadStbResp& m) { io(m.error), io(m.stb); }
template <typename Io> void fields(Io& io, DocmdParms& m) {
  io(m.lid), io(m.flags), io(m.ioTimeout), io(m.lockTimeout), io(m.cmd), io(m.networkOrder),
      io(m.dataSize), io.data(m.dataIn, kMaxData);
}
template <typename Io> void fields(Io& io, DocmdResp& m) {
  io(m.error), io.data(m.dataOut, kMaxData);
}
template <typename Io> void fields(Io& io, RemoteFunc& m) {
  io(m.hostAddr), io(m.hostPort), io(m.progNum), io(m.progVers), io(m.progFamily);
}
template <typename Io> void fields(Io& io, EnableSrqParms& m) {
  io(m.lid), io(m.enable), io.data(m.handle, kMaxHandle);
}
template <typename Io> void fields(Io& io, DeviceError& m) { io(m.error); }
template <typename Io> void fields(Io& io, LinkId& m) { io(m.lid); }
template <typename Io> void fields(Io& io, SrqParms& m) { io.data(m.handle, kMaxHandle); }
template <typename Io> void fields(Io& io, Mapping& m) {
  io(m.program), io(m.version), io(m.protocol), io(m.port);
}
template <typename Io> void fields(Io& io, PortResult& m) { io(m.port); }

template <typename T> std::string encodeAll(const T& message) {
  Out out;
  T copy = message;
  fields(out, copy);
  return out.w.take();
}

// Bytes after the last field are left alone: a gateway may add to a reply.
template <typename T> std::optional<T> decodeAll(std::string_view bytes) {
  In in{XdrReader(bytes)};
  T message;
  fields(in, message);
  if (!in.r.ok()) return std::nullopt;
  return message;
}

}  // namespace

std::string ErrorName(std::int32_t error) {
  switch (error) {
    case kNoError: return "no error";
    case kSyntaxError: return "syntax error";
    case kDeviceNotAccessible: return "no such device";
    case kInvalidLink: return "invalid link";
    case kParameterError: return "parameter error";
    case kChannelNotEstablished: return "channel not established";
    case kOperationNotSupported: return "operation not supported";
    case kOutOfResources: return "out of resources";
    case kDeviceLocked: return "locked by another link";
    case kNoLockHeld: return "no lock held by this link";
    case kIoTimeout: return "I/O timeout";
    case kIoError: return "I/O error";
    case kInvalidAddress: return "invalid address";
    case kAbort: return "aborted";
    case kChannelAlreadyEstablished: return "channel already established";
    default: return {};
  }
}

#define T55_VXI11_CODEC(Type)                                                         \
  std::string Type::encode() const { return encodeAll(*this); }                      \
  std::optional<Type> Type::decode(std::string_view bytes) { return decodeAll<Type>(bytes); }

T55_VXI11_CODEC(CreateLinkParms)
T55_VXI11_CODEC(CreateLinkResp)
T55_VXI11_CODEC(WriteParms)
T55_VXI11_CODEC(WriteResp)
T55_VXI11_CODEC(ReadParms)
T55_VXI11_CODEC(ReadResp)
T55_VXI11_CODEC(GenericParms)
T55_VXI11_CODEC(ReadStbResp)
T55_VXI11_CODEC(DocmdParms)
T55_VXI11_CODEC(DocmdResp)
T55_VXI11_CODEC(RemoteFunc)
T55_VXI11_CODEC(EnableSrqParms)
T55_VXI11_CODEC(DeviceError)
T55_VXI11_CODEC(LinkId)
T55_VXI11_CODEC(SrqParms)
T55_VXI11_CODEC(Mapping)
T55_VXI11_CODEC(PortResult)

#undef T55_VXI11_CODEC

}  // namespace gpib::vxi11
