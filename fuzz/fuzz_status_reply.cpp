// Any status reply of 0 to 6 bytes, through the real link and a bus whose
// controller answers the status query with those bytes: the text shown must
// be the one the reply's first two delivered bytes decode to.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controller/command_set.h"
#include "controller/controller_link.h"
#include "fuzz/canned_link.h"

namespace {

constexpr std::size_t kMaxReply = 6;

// Whether the four buffer bytes read as the text of a position line: two or
// more of "0-9 + - . blank CR LF" up to the first 0x00 or the end, a digit
// among them. Such a reply is another query's and is thrown away.
bool positionText(const unsigned char (&buffer)[4]) {
  const std::string lineBytes = "0123456789+-. \r\n";
  std::size_t n = 0;
  bool digit = false;
  while (n < 4 && buffer[n] != 0 &&
         lineBytes.find(static_cast<char>(buffer[n])) != std::string::npos) {
    digit = digit || (buffer[n] >= '0' && buffer[n] <= '9');
    ++n;
  }
  return (n == 4 || buffer[n] == 0) && n >= 2 && digit;
}

// What the status box must show for these reply bytes: the read asks for 4
// bytes and ends after the first LF (the device's EOS byte); bytes it does
// not deliver stay 0; nothing delivered means the read timed out.
std::string expectedText(const std::string& reply) {
  std::size_t delivered = reply.size() < 4 ? reply.size() : 4;
  const std::size_t lf = reply.find('\n');
  if (lf != std::string::npos && lf + 1 < delivered) delivered = lf + 1;
  if (delivered == 0) return "GPIB receiving error has occurred.";
  unsigned char buffer[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < delivered; ++i) buffer[i] = static_cast<unsigned char>(reply[i]);
  if (positionText(buffer)) return "GPIB receiving error has occurred.";

  const unsigned low = static_cast<unsigned char>(reply[0]);
  const unsigned high = delivered > 1 ? static_cast<unsigned char>(reply[1]) : 0u;
  if ((high & 0x80u) == 0) return "Axis selection is impossible.";
  if (low & 0x80u) return "In operation";
  if (low & 0x40u) return "Origin detection";
  if ((low & 0x18u) == 0x18u) return "The stage has not been connected.";
  if (low & 0x10u) return "CW limit detection";
  if (low & 0x08u) return "CCW limit detection.";
  return "Stoppage";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxReply) return -1;  // not a status reply; keep it out of the corpus
  const std::string reply(reinterpret_cast<const char*>(data), size);

  fuzz::CannedLink canned(reply);
  controller::ControllerLink& link = canned.link();

  const std::string shown = controller::UpdateStatus(link, 1);
  const std::string expected = expectedText(reply);
  if (shown != expected) {
    std::fprintf(stderr, "status reply of %zu bytes shows \"%s\", expected \"%s\"\n", size,
                 shown.c_str(), expected.c_str());
    std::abort();
  }
  if (canned.device().written() != "%X1\r\n") {
    std::fprintf(stderr, "the status query went out wrong\n");
    std::abort();
  }
  return 0;
}
