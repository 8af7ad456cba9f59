// The leading number of any text and its 32-bit rounding, compared with the
// reference reader; plain decimal text of the rounded value read back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "controller/numbers.h"
#include "fuzz/reference_number.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s for text of %zu bytes\n", what, text.size());
  std::abort();
}

bool sameValue(std::optional<double> a, std::optional<double> b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return *a == *b;  // -0 and 0 are the same value
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::optional<double> product = controller::LeadingNumber(text);
  const std::optional<double> reference = fuzz::ReferenceLeadingNumber(text);
  if (!sameValue(product, reference)) fail("leading number differs from the reference", text);

  if (product) {
    if (!std::isfinite(*product)) fail("leading number is not finite", text);
    const std::optional<std::int32_t> rounded = controller::Round32(*product);
    if (rounded != fuzz::ReferenceRound32(*product)) fail("32-bit rounding differs", text);
    if (rounded) {
      const std::string decimal = controller::PlainDecimal(*rounded);
      const std::optional<double> back = controller::LeadingNumber(decimal);
      if (!back || *back != static_cast<double>(*rounded))
        fail("plain decimal reads back wrong", text);
      if (decimal.find_first_not_of("-0123456789") != std::string::npos)
        fail("plain decimal holds other characters", text);
    }
  }

  // The rounding alone, on doubles taken straight from the bytes (NaN, the
  // infinities, halves at the 32-bit edges).
  if (size >= sizeof(double)) {
    double raw;
    std::memcpy(&raw, data, sizeof raw);
    if (controller::Round32(raw) != fuzz::ReferenceRound32(raw))
      fail("rounding of raw double differs", text);
  }
  return 0;
}
