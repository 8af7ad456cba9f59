// Any position reply of up to a few hundred bytes: read straight from a text,
// and through the real link and a bus whose controller answers the position
// query with those bytes. Both must agree with the reference reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "controller/command_set.h"
#include "controller/controller_link.h"
#include "fuzz/canned_link.h"
#include "fuzz/reference_number.h"

namespace {

constexpr std::size_t kMaxReply = 600;
constexpr std::size_t kTextBuffer = 256;

[[noreturn]] void fail(const char* what, std::int32_t got, std::int32_t expected) {
  std::fprintf(stderr, "%s: got %d, expected %d\n", what, static_cast<int>(got),
               static_cast<int>(expected));
  std::abort();
}

// Whether a reply text has a position reply's shape: a CR LF, and before it
// printable ASCII or tabs with a digit among them. (A number beyond 32 bits
// also makes it a misfit; the reference reads that as 0 all the same.)
bool positionShape(const std::string& text) {
  const std::size_t cr = text.find("\r\n");
  if (cr == std::string::npos) return false;
  bool digit = false;
  for (std::size_t i = 0; i < cr; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
    digit = digit || (c >= '0' && c <= '9');
  }
  return digit;
}

// The reply text the link hands on: the bytes up to and including the first
// LF (the device's EOS byte), at most 256, then blanks to 256 characters.
// Nothing delivered means the read timed out and the position is 0; a reply
// without a position reply's shape is thrown away and reads 0 as well.
std::int32_t expectedThroughLink(const std::string& reply) {
  std::size_t delivered = reply.size() < kTextBuffer ? reply.size() : kTextBuffer;
  const std::size_t lf = reply.find('\n');
  if (lf != std::string::npos && lf + 1 < delivered) delivered = lf + 1;
  if (delivered == 0) return 0;
  std::string text = reply.substr(0, delivered);
  text.resize(kTextBuffer, ' ');
  if (!positionShape(text)) return 0;
  return fuzz::ReferencePositionReply(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxReply) return -1;
  const std::string reply(reinterpret_cast<const char*>(data), size);

  const std::int32_t direct = controller::ParsePositionReply(reply);
  const std::int32_t directExpected = fuzz::ReferencePositionReply(reply);
  if (direct != directExpected) fail("reply text read wrong", direct, directExpected);

  fuzz::CannedLink canned(reply);
  controller::ControllerLink& link = canned.link();
  const std::int32_t read = controller::GetPosition(link, 2);
  const std::int32_t readExpected = expectedThroughLink(reply);
  if (read != readExpected) fail("reply read through the link wrong", read, readExpected);

  // The display text of the same refresh is plain decimal text.
  const controller::DisplayTexts texts = controller::RefreshDisplay(link, 2);
  if (texts.position.empty() ||
      texts.position.find_first_not_of("-0123456789") != std::string::npos)
    fail("position box text is not plain decimal", read, readExpected);
  return 0;
}
