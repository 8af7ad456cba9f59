#include "gpib/bounded_integer.h"

#include <algorithm>
#include <charconv>

namespace gpib {
namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

}  // namespace

std::optional<long> ReadBoundedInteger(std::string_view text, long low, long high,
                                       IntegerForm form) {
  if (form.blanks != IntegerForm::Blanks::kNone) {
    text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
  }
  if (form.blanks == IntegerForm::Blanks::kAround) {
    const std::size_t last = text.find_last_not_of(kBlanks);
    text = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
  }
  if (text.empty() || (form.maxLength != 0 && text.size() > form.maxLength)) return std::nullopt;
  // from_chars takes a minus sign but no plus sign; a plus followed by a minus
  // is no number.
  if (form.plusSign && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

}  // namespace gpib
