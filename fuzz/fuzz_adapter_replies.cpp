// Whatever a "++" adapter sends back, through the real back end: the first
// bytes choose how the stream is cut into chunks and which calls are made,
// the rest is the adapter's side of the conversation. No call may crash,
// hang or write outside what the call set allows: a read fills at most its
// count and leaves the rest of the buffer alone, ends at its first LF, and a
// failed poll leaves the status byte as it was.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gpib/constants.h"
#include "gpib/plus/plus_driver.h"
#include "gpib/plus/plus_reply_reader.h"
#include "gpib/stream/byte_stream.h"

namespace {

// The adapter's bytes in chunks of `chunk`; then the port is gone (so no call
// waits out a time limit).
class FuzzStream final : public gpib::ByteStream {
 public:
  FuzzStream(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}
  bool write(const std::string&, Deadline) override { return at_ < bytes_.size(); }
  Got read(std::string& into, std::size_t limit, Deadline) override {
    if (at_ >= bytes_.size() || limit == 0) return Got::kClosed;
    const std::size_t n = std::min({limit, chunk_, bytes_.size() - at_});
    into.append(bytes_, at_, n);
    at_ += n;
    return Got::kBytes;
  }
  void discardInput() override {}

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

void check(bool ok) {
  if (!ok) std::abort();
}

void readOnce(gpib::PlusDriver& d, int ud, long count) {
  // A query first, as the link makes it; on a lost link it makes the one
  // new connection (the same bytes again).
  d.ibwrt(ud, "E\r\n", 3);
  unsigned char buffer[300];
  std::memset(buffer, 0xA5, sizeof buffer);
  d.ibrd(ud, buffer, count);
  const long n = d.ibcnt();
  check(n >= 0 && n <= count);
  for (long i = n; i < static_cast<long>(sizeof buffer); ++i) check(buffer[i] == 0xA5);
  for (long i = 0; i + 1 < n; ++i) check(buffer[i] != '\n');
}

// The reader alone, cut at every chunk size the input names.
void reader(const std::string& bytes, std::size_t chunk, unsigned program) {
  gpib::PlusReplyReader r;
  std::string data;
  std::size_t room = 1 + (program >> 1) % 256;  // one read's count, kept until it ends
  r.startRead();
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    r.feed(std::string_view(bytes).substr(at, chunk));
    check(r.size() <= gpib::PlusReplyReader::kCapacity);
    if ((program & 1u) != 0) {
      while (const std::optional<std::string> line = r.line()) {
        check(line->size() <= gpib::PlusReplyReader::kMaxLine);
        (void)gpib::ParseStatusByteLine(*line);
        (void)gpib::ParseSrqLine(*line);
        (void)gpib::ParseListenerLine(*line, 7);
        (void)gpib::ParseSrqReportLine(*line);
        (void)gpib::FamilyOfVersionLine(*line);
        (void)gpib::Ar488VersionOfLine(*line);
      }
    } else {
      const gpib::PlusReplyReader::DataRead d = r.readData(data, room, (program & 2u) != 0);
      check(data.size() <= room);
      if (d.done) {
        data.clear();
        room = 1 + (program >> 3) % 256;
        r.startRead();
      }
    }
    program = program * 1103515245u + 12345u;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const unsigned program = data[1] | (static_cast<unsigned>(data[2]) << 8);
  const std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  reader(bytes, chunk, program);

  gpib::PlusOptions options;
  options.tcp = true;  // no pacing
  options.listener =
      (program & 4u) != 0 ? gpib::ListenerProbe::kSerialPoll : gpib::ListenerProbe::kAuto;
  gpib::PlusDriver d(
      options,
      [&](std::string&, std::chrono::milliseconds) -> std::unique_ptr<gpib::ByteStream> {
        return std::make_unique<FuzzStream>(bytes, chunk);
      },
      [](const std::string&) {}, "fuzz");
  if (d.ibfind("GPIB0") < 0) return 0;
  d.ibconfig(gpib::PlusDriver::kBoardDescriptor, gpib::kIbcAutopoll, 0);
  const int ud = d.ibdev(0, 7, 0, gpib::kT1s, 1, 0x140A);
  if (ud < 0) return 0;
  short listen = 0;
  d.ibln(ud, 7, 0, &listen);
  check(listen == 0 || listen == 1);
  for (unsigned step = program; step != 0; step >>= 2) {
    switch (step & 3u) {
      case 0:
        readOnce(d, ud, 4);
        break;
      case 1:
        readOnce(d, ud, 256);
        break;
      case 2: {
        char spr = 0x5C;
        d.ibrsp(ud, &spr);
        if (gpib::HasError(d.ibsta())) check(spr == 0x5C);
        break;
      }
      default:
        d.ibwait(0, 0);
        check(gpib::HasError(d.ibsta()) || (d.ibsta() & ~gpib::kSrqi) == gpib::kCmpl);
        break;
    }
  }
  d.ibonl(ud, 0);
  d.ibonl(gpib::PlusDriver::kBoardDescriptor, 0);
  return 0;
}
