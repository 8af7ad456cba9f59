#include "fuzz/reference_entry_rule.h"

#include <optional>

#include "fuzz/reference_number.h"

namespace fuzz {
namespace {

// States of a small automaton over the trimmed text.
enum State {
  kStart,      // nothing read
  kSign,       // a sign
  kDigits,     // digits of the mantissa: accepting
  kExpMark,    // E or D
  kExpSign,    // the exponent's sign
  kExpDigits,  // exponent digits: accepting
  kAmpersand,  // &
  kHexMark,    // &H
  kHexDigits,  // accepting
  kOctMark,    // &O
  kOctDigits,  // accepting
  kReject,
};

State next(State s, char c) {
  const bool digit = c >= '0' && c <= '9';
  const bool octal = c >= '0' && c <= '7';
  const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  const bool sign = c == '+' || c == '-';
  const bool exponent = c == 'E' || c == 'e' || c == 'D' || c == 'd';
  switch (s) {
    case kStart:
      if (sign) return kSign;
      if (digit) return kDigits;
      if (c == '&') return kAmpersand;
      return kReject;
    case kSign:
      return digit ? kDigits : kReject;
    case kDigits:
      if (digit) return kDigits;
      return exponent ? kExpMark : kReject;
    case kExpMark:
      if (sign) return kExpSign;
      return digit ? kExpDigits : kReject;
    case kExpSign:
    case kExpDigits:
      return digit ? kExpDigits : kReject;
    case kAmpersand:
      if (c == 'H' || c == 'h') return kHexMark;
      if (c == 'O' || c == 'o') return kOctMark;
      return kReject;
    case kHexMark:
    case kHexDigits:
      return hex ? kHexDigits : kReject;
    case kOctMark:
    case kOctDigits:
      return octal ? kOctDigits : kReject;
    case kReject:
      break;
  }
  return kReject;
}

bool numericText(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && blank(text[first])) ++first;
  while (last > first && blank(text[last - 1])) --last;
  State s = kStart;
  for (std::size_t i = first; i < last && s != kReject; ++i) s = next(s, text[i]);
  return s == kDigits || s == kExpDigits || s == kHexDigits || s == kOctDigits;
}

}  // namespace

bool ReferenceAcceptsEntry(std::string_view text, std::int32_t low, std::int32_t high) {
  const std::optional<double> value = ReferenceLeadingNumber(text);
  return value && *value >= low && *value <= high && text.find('.') == std::string_view::npos &&
         numericText(text);
}

}  // namespace fuzz
