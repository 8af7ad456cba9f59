// The bus trace's byte escaping: any bytes, escaped on their own and inside
// the trace line of a write, must read back to the very same bytes, and the
// line must hold printable ASCII only. The lines come through the timed log
// as the program writes them: each begins with its time, and the same write
// made twice is folded into one line and a count.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "fuzz/canned_device.h"
#include "fuzz/reference_escape.h"
#include "gpib/trace.h"
#include "gpib/trace_log.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t size) {
  std::fprintf(stderr, "%s (%zu bytes)\n", what, size);
  std::abort();
}

bool printable(const std::string& s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// The quoted string that follows `marker` in a trace line.
std::optional<std::string> quotedAfter(const std::string& line, const std::string& marker) {
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t open = at + marker.size();
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      return line.substr(open, i - open + 1);
    }
  }
  return std::nullopt;
}

constexpr char kStamp[] = "1.234567 ";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::string escaped = gpib::EscapeBytes(bytes);
  if (!printable(escaped)) fail("escaped text holds unprintable bytes", size);
  if (fuzz::UnescapeQuoted(escaped) != bytes) fail("escaped text does not read back", size);

  // The same bytes written through the trace: the line quotes them the same way.
  timing::ManualClock clock;
  sim::SimulatedBus bus(clock);
  bus.setBoardFitted(0, true);
  std::ostringstream out;
  gpib::TraceLog log(out, [] { return std::chrono::microseconds(1234567); });
  gpib::TracingDriver trace(bus, log);
  bus.attachDevice(0, 7, std::make_shared<fuzz::CannedDevice>(bytes));
  const int ud = trace.ibdev(0, 7, 0, 11, 1, 0x140A);
  trace.ibwrt(ud, bytes.data(), static_cast<long>(bytes.size()));
  const std::string text = out.str();
  const std::size_t lineStart = text.find('\n') + 1;  // after the line of ibdev
  const std::string writePrefix = std::string(kStamp) + "ibwrt(";
  if (text.compare(lineStart, writePrefix.size(), writePrefix) != 0)
    fail("no timed trace line for the write", size);
  const std::string line = text.substr(lineStart, text.find('\n', lineStart) - lineStart);
  if (!printable(line)) fail("trace line holds unprintable bytes", size);
  const std::optional<std::string> quoted = quotedAfter(line, ", ");
  if (!quoted || fuzz::UnescapeQuoted(*quoted) != bytes)
    fail("trace line does not read back", size);

  // The same write again adds nothing until another line ends the run.
  trace.ibwrt(ud, bytes.data(), static_cast<long>(bytes.size()));
  if (out.str() != text) fail("a repeated line was written again", size);

  // The same bytes as the reply to that write: the read's line quotes what
  // the read delivered (up to the first LF, the device's EOS byte). The count
  // of the repeated write comes first.
  std::string buffer(1024, '\0');
  out.str({});
  trace.ibrd(ud, buffer.data(), static_cast<long>(buffer.size()));
  const long got = gpib::HasError(trace.ibsta()) ? 0 : trace.ibcnt();
  const std::string repeated = std::string(kStamp) + "(last line repeated 1 time)\n";
  if (out.str().rfind(repeated, 0) != 0) fail("the repeated write is not counted", size);
  const std::string readLine = out.str().substr(repeated.size());
  if (readLine.rfind(std::string(kStamp) + "ibrd(", 0) != 0)
    fail("no timed trace line for the read", size);
  if (!printable(readLine.substr(0, readLine.find('\n'))))
    fail("read line holds unprintable bytes", size);
  const std::optional<std::string> readQuoted = quotedAfter(readLine, ") ");
  if (!gpib::HasError(trace.ibsta()) &&
      (!readQuoted ||
       fuzz::UnescapeQuoted(*readQuoted) != buffer.substr(0, static_cast<std::size_t>(got))))
    fail("read line does not read back", size);

  // Any status word, as the trace names it.
  if (size >= 2) {
    std::uint16_t word;
    std::memcpy(&word, data, sizeof word);
    const std::string status = gpib::FormatStatus(word);
    if (status.rfind("ibsta=0x", 0) != 0 || !printable(status))
      fail("status word named wrong", size);
  }
  return 0;
}
