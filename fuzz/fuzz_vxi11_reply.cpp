// What a gateway sends the VXI-11 back end: any bytes as a record-marked
// stream, taken in pieces of any size, then every record as an RPC reply
// (and call) and its results as each message of the protocol. Nothing may
// crash or hold more than the reader's limit; whatever decodes must encode
// to bytes that decode to the same message, and the stream must give the
// same records however it is cut.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/onc_rpc.h"
#include "gpib/vxi11/xdr.h"

namespace {

namespace v = gpib::vxi11;

constexpr std::size_t kLimit = 256;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

template <typename T> void roundTrip(std::string_view bytes) {
  const std::optional<T> m = T::decode(bytes);
  if (!m) return;
  const std::optional<T> again = T::decode(m->encode());
  if (!again || !(*again == *m)) fail("a decoded message does not read back from its encoding");
}

std::vector<std::string> records(std::string_view stream, std::size_t piece, bool& failed) {
  v::RecordReader reader(kLimit);
  std::vector<std::string> out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.feed(stream.substr(at, piece));
    if (reader.pending() > kLimit + 4) fail("the reader holds more than its limit");
    while (auto r = reader.next()) out.push_back(*r);
  }
  failed = reader.failed();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  bool failedWhole = false;
  bool failedPieces = false;
  const std::vector<std::string> whole = records(stream, stream.size() + 1, failedWhole);
  const std::vector<std::string> pieces = records(stream, piece, failedPieces);
  if (whole != pieces || failedWhole != failedPieces) fail("the records depend on how the stream is cut");

  // The stream's records, and the bytes as one record as well.
  std::vector<std::string> messages = whole;
  messages.emplace_back(stream);
  for (const std::string& m : messages) {
    std::uint32_t xid = 0;
    const std::optional<v::RpcReply> reply = v::DecodeReply(m, &xid);
    if (reply) {
      const std::optional<v::RpcReply> again = v::DecodeReply(v::EncodeReply(*reply));
      if (!again || again->xid != reply->xid || again->accepted != reply->accepted ||
          (reply->accepted && again->stat != reply->stat)) {
        fail("a decoded reply does not read back from its encoding");
      }
    }
    if (const std::optional<v::RpcCall> call = v::DecodeCall(m)) {
      const std::optional<v::RpcCall> again = v::DecodeCall(v::EncodeCall(*call));
      if (!again || again->arguments != call->arguments || again->procedure != call->procedure) {
        fail("a decoded call does not read back from its encoding");
      }
    }
    const std::string_view body = reply ? std::string_view(reply->results) : std::string_view(m);
    roundTrip<v::CreateLinkResp>(body);
    roundTrip<v::CreateLinkParms>(body);
    roundTrip<v::WriteResp>(body);
    roundTrip<v::WriteParms>(body);
    roundTrip<v::ReadResp>(body);
    roundTrip<v::ReadParms>(body);
    roundTrip<v::ReadStbResp>(body);
    roundTrip<v::GenericParms>(body);
    roundTrip<v::DocmdResp>(body);
    roundTrip<v::DocmdParms>(body);
    roundTrip<v::RemoteFunc>(body);
    roundTrip<v::EnableSrqParms>(body);
    roundTrip<v::DeviceError>(body);
    roundTrip<v::LinkId>(body);
    roundTrip<v::SrqParms>(body);
    roundTrip<v::Mapping>(body);
    roundTrip<v::PortResult>(body);
  }
  return 0;
}
