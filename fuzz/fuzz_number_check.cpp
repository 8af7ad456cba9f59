// The acceptance rule of typed entries: any text against any range, under the
// plain number rules (compared with the reference rule) and under other
// locales' rules (where anything accepted must still read as a number inside
// the range and hold no full stop).
//
// Input: byte 0 picks the range (0: 0..9999, 1: 1..9999, 2: 1..240000,
// 3: 0..9999999, 4: -9999999..9999999, 5: the next 8 bytes as two 32-bit
// bounds); the rest is the text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "controller/numbers.h"
#include "fuzz/reference_entry_rule.h"
#include "fuzz/reference_number.h"
#include "panel/number_rule.h"

namespace {

struct Range {
  std::int32_t low;
  std::int32_t high;
};
constexpr std::array<Range, 5> kRanges{
    {{0, 9999}, {1, 9999}, {1, 240000}, {0, 9999999}, {-9999999, 9999999}}};

[[noreturn]] void fail(const char* what, std::string_view text, Range r) {
  std::fprintf(stderr, "%s: text of %zu bytes, range %d..%d\n", what, text.size(),
               static_cast<int>(r.low), static_cast<int>(r.high));
  std::abort();
}

panel::LocaleNumberRules rulesOf(int kind) {
  panel::LocaleNumberRules rules;
  switch (kind) {
    case 1:  // decimal comma, full stop grouping
      rules.decimalPoint = ",";
      rules.groupSeparator = ".";
      break;
    case 2:  // decimal comma, narrow no-break space grouping
      rules.decimalPoint = ",";
      rules.groupSeparator = "\xE2\x80\xAF";
      break;
    case 3:  // apostrophe grouping, typographic minus
      rules.groupSeparator = "'";
      rules.minusSign = "\xE2\x88\x92";
      break;
    case 4:  // blank grouping
      rules.groupSeparator = " ";
      break;
    default:
      break;
  }
  return rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Range range = kRanges[0];
  std::size_t used = 1;
  if (data[0] % 6 < 5) {
    range = kRanges[data[0] % 6];
  } else if (size >= 9) {
    std::memcpy(&range.low, data + 1, 4);
    std::memcpy(&range.high, data + 5, 4);
    used = 9;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + used), size - used);

  const bool accepted = panel::AcceptsEntry(text, range.low, range.high, {});
  if (accepted != fuzz::ReferenceAcceptsEntry(text, range.low, range.high))
    fail(accepted ? "accepted against the reference rule" : "rejected against the reference rule",
         text, range);

  // Under every locale's rules an accepted text has a leading number in the
  // range and no full stop; what the locale decides is only which texts count
  // as numbers.
  for (int kind = 1; kind <= 4; ++kind) {
    if (!panel::AcceptsEntry(text, range.low, range.high, rulesOf(kind))) continue;
    const std::optional<double> value = fuzz::ReferenceLeadingNumber(text);
    if (!value || *value < range.low || *value > range.high)
      fail("accepted outside the range", text, range);
    if (text.find('.') != std::string_view::npos) fail("accepted with a full stop", text, range);
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t");
    if (text.substr(first, last - first + 1).find_first_of(" \t") != std::string_view::npos)
      fail("accepted with a blank inside the number", text, range);
  }
  return 0;
}
