// The XDR codec, record marking and RPC messages the gateway back end and the
// simulated gateway share.
#include <gtest/gtest.h>

#include <string>

#include "gpib/vxi11/messages.h"
#include "gpib/vxi11/onc_rpc.h"
#include "gpib/vxi11/xdr.h"

namespace gpib::vxi11 {
namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(XdrTest, WritesBigEndianUnitsWithPaddedData) {
  CreateLinkParms p;
  p.clientId = -2;
  p.lockDevice = true;
  p.lockTimeout = 0x01020304;
  p.device = "gpib0,7";
  EXPECT_EQ(p.encode(), bytes({0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 7, 'g',
                               'p', 'i', 'b', '0', ',', '7', 0}));
  ReadParms r;
  r.termChar = '\n';
  r.flags = kFlagTermCharSet;
  const std::string wire = r.encode();
  ASSERT_EQ(wire.size(), 24u);
  EXPECT_EQ(wire.substr(16), bytes({0, 0, 0, 0x80, 0, 0, 0, 0x0A}));
}

TEST(XdrTest, EveryMessageReadsBackAsWritten) {
  CreateLinkResp link{kNoError, 42, 1023, 4096};
  const auto l = CreateLinkResp::decode(link.encode());
  ASSERT_TRUE(l);
  EXPECT_EQ(std::tie(l->error, l->lid, l->abortPort, l->maxRecvSize), std::tie(link.error, link.lid, link.abortPort, link.maxRecvSize));

  WriteParms w{7, 1000, 0, kFlagEnd, std::string("X1\r\n\0\xFF", 6)};
  const auto w2 = WriteParms::decode(w.encode());
  ASSERT_TRUE(w2);
  EXPECT_EQ(w2->data, w.data);
  EXPECT_EQ(w2->flags, kFlagEnd);

  ReadResp rr{kIoTimeout, kReasonEnd | kReasonRequestCount, "100\r\n"};
  const auto rr2 = ReadResp::decode(rr.encode());
  ASSERT_TRUE(rr2);
  EXPECT_EQ(std::tie(rr2->error, rr2->reason, rr2->data), std::tie(rr.error, rr.reason, rr.data));

  ReadStbResp stb{0, 0xC1};
  EXPECT_EQ(ReadStbResp::decode(stb.encode())->stb, 0xC1);

  DocmdParms d;
  d.cmd = kDocmdBusStatus;
  d.dataSize = 2;
  d.dataIn = bytes({0, kBusStatusSrq});
  const auto d2 = DocmdParms::decode(d.encode());
  ASSERT_TRUE(d2);
  EXPECT_EQ(std::tie(d2->cmd, d2->networkOrder, d2->dataSize, d2->dataIn), std::tie(d.cmd, d.networkOrder, d.dataSize, d.dataIn));

  RemoteFunc f{0x7F000001, 40000};
  const auto f2 = RemoteFunc::decode(f.encode());
  ASSERT_TRUE(f2);
  EXPECT_EQ(std::tie(f2->hostAddr, f2->hostPort, f2->progNum, f2->progVers), std::tie(f.hostAddr, f.hostPort, f.progNum, f.progVers));

  EnableSrqParms e{3, true, "t55t65"};
  EXPECT_EQ(EnableSrqParms::decode(e.encode())->handle, "t55t65");
  EXPECT_EQ(Mapping::decode(Mapping{kCoreProgram, 1, kProtocolTcp, 0}.encode())->program, kCoreProgram);

  // destroy_link's argument is the link id alone, one big-endian unit.
  EXPECT_EQ(LinkId{0x01020304}.encode(), bytes({1, 2, 3, 4}));
  EXPECT_EQ(LinkId::decode(bytes({0, 0, 0, 42}))->lid, 42);
}

TEST(XdrTest, RefusesTruncatedOversizedAndOutOfRangeInput) {
  const std::string whole = ReadResp{0, kReasonEnd, "12345"}.encode();
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(ReadResp::decode(whole.substr(0, n)));
  }
  using Decode = bool (*)(const std::string&);
  const Decode asRead = [](const std::string& w) { return ReadResp::decode(w).has_value(); };
  const Decode asEnable = [](const std::string& w) {
    return EnableSrqParms::decode(w).has_value();
  };
  struct Row {
    const char* what;
    std::string wire;
    Decode decode;
  };
  const Row rows[] = {
      {"opaque longer than the buffer", bytes({0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 9, 'a'}), asRead},
      {"opaque length near 4 GiB", bytes({0, 0, 0, 0, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFD}),
       asRead},
      {"handle over 40 bytes", EnableSrqParms{1, true, std::string(41, 'h')}.encode(), asEnable},
  };
  for (const Row& r : rows) EXPECT_FALSE(r.decode(r.wire)) << r.what;
  // A boolean is 0 or 1, a status byte fits a byte.
  EXPECT_FALSE(EnableSrqParms::decode(bytes({0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0})));
  EXPECT_FALSE(ReadStbResp::decode(bytes({0, 0, 0, 0, 0, 0, 1, 0})));
}

TEST(RecordMarkingTest, FragmentsAreJoinedHoweverTheBytesArrive) {
  const std::string first = "a record of thirty-one bytes...";
  const std::string second(9, 'z');
  const std::string stream = MarkRecord(first, 8) + MarkRecord(second) + MarkRecord("", 0);
  // 4 fragments for the first (8+8+8+7), then one each.
  EXPECT_EQ(stream.size(), first.size() + 4 * 4 + second.size() + 4 + 4);
  EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0x00) << "not the last fragment";
  EXPECT_EQ(static_cast<unsigned char>(stream[3 * 12]), 0x80) << "the last one";

  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
    SCOPED_TRACE(piece);
    RecordReader reader(1024);
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(std::string_view(stream).substr(at, piece));
      while (auto r = reader.next()) got.push_back(*r);
    }
    EXPECT_EQ(got, (std::vector<std::string>{first, second, ""}));
    EXPECT_EQ(reader.pending(), 0u);
    EXPECT_FALSE(reader.failed());
  }
}

TEST(RecordMarkingTest, ARecordBeyondTheLimitEndsTheStreamWithoutBeingHeld) {
  // One fragment mark claiming 2 GiB, and fragments that add up past the limit.
  for (const std::string& stream :
       {bytes({0xFF, 0xFF, 0xFF, 0xFF, 'x'}), MarkRecord(std::string(40, 'y'), 10)}) {
    RecordReader reader(32);
    reader.feed(stream);
    EXPECT_TRUE(reader.failed());
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.pending(), 0u);
    reader.feed(MarkRecord("ok"));
    EXPECT_FALSE(reader.next()) << "a failed stream takes nothing more";
  }
}

TEST(OncRpcTest, CallsAndRepliesReadBack) {
  const RpcCall call{0xDEADBEEF, kCoreProgram, kCoreVersion, kDeviceRead, "args"};
  const std::string wire = EncodeCall(call);
  // xid, CALL, version 2, program, version, procedure, two empty AUTH_NONE.
  EXPECT_EQ(wire.size(), 40u + 4u);
  const auto back = DecodeCall(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::tie(back->xid, back->program, back->version, back->procedure, back->arguments),
            std::tie(call.xid, call.program, call.version, call.procedure, call.arguments));
  EXPECT_FALSE(DecodeReply(wire)) << "a call is no reply";

  for (const RpcReply& r : {RpcReply{5, true, AcceptStat::kSuccess, "result"},
                            RpcReply{6, true, AcceptStat::kProcUnavail, ""},
                            RpcReply{7, true, AcceptStat::kProgMismatch, ""},
                            RpcReply{8, false, AcceptStat::kSuccess, ""}}) {
    SCOPED_TRACE(r.xid);
    const auto got = DecodeReply(EncodeReply(r));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->xid, r.xid);
    EXPECT_EQ(got->accepted, r.accepted);
    if (r.accepted) {
      EXPECT_EQ(got->stat, r.stat);
    }
    EXPECT_EQ(got->results, r.results);
  }
}

TEST(OncRpcTest, AGarbledReplyStillNamesItsTransaction) {
  std::string wire = EncodeReply(RpcReply{77, true, AcceptStat::kSuccess, ""});
  wire.resize(12);  // xid, REPLY, MSG_ACCEPTED, then nothing
  std::uint32_t xid = 0;
  EXPECT_FALSE(DecodeReply(wire, &xid));
  EXPECT_EQ(xid, 77u);
  // An accept state beyond the known ones, and a reply state other than 0/1.
  std::string odd = EncodeReply(RpcReply{78, true, AcceptStat::kSuccess, ""});
  odd[odd.size() - 1] = 9;
  EXPECT_FALSE(DecodeReply(odd));
  odd = EncodeReply(RpcReply{79, true, AcceptStat::kSuccess, ""});
  odd[11] = 2;
  EXPECT_FALSE(DecodeReply(odd));
}

}  // namespace
}  // namespace gpib::vxi11
