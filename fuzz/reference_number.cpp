#include "fuzz/reference_number.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace fuzz {
namespace {

bool isPassedOver(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// &H / &O digits after the prefix; `base` 16 or 8.
std::optional<double> radixForm(const std::string& s, int base) {
  std::uint64_t value = 0;
  for (std::size_t i = 2; i < s.size(); ++i) {
    const int d = hexValue(s[i]);
    if (d < 0 || d >= base) break;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  if (value <= 0xFFFFu) return static_cast<double>(static_cast<std::int16_t>(value));
  return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

}  // namespace

std::optional<double> ReferenceLeadingNumber(std::string_view text) {
  std::string s;
  for (char c : text)
    if (!isPassedOver(c)) s.push_back(c);

  if (s.size() >= 2 && s[0] == '&') {
    if (s[1] == 'H' || s[1] == 'h') return radixForm(s, 16);
    if (s[1] == 'O' || s[1] == 'o') return radixForm(s, 8);
  }

  // Normalised copy: sign, mantissa, exponent; from_chars takes no '+'.
  std::string n;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') n.push_back('-');
    ++i;
  }
  bool digits = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    if (isDigit(s[i])) {
      digits = true;
      n.push_back(s[i]);
    } else if (s[i] == '.' && !point) {
      point = true;
      n.push_back('.');
    } else {
      break;
    }
  }
  if (!digits) return 0.0;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e' || s[i] == 'D' || s[i] == 'd')) {
    std::size_t j = i + 1;
    std::string e = "e";
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) e.push_back(s[j++]);
    const std::size_t first = j;
    while (j < s.size() && isDigit(s[j])) e.push_back(s[j++]);
    if (j > first) n += e;
  }

  double value = 0;
  const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Out of range either way; tell overflow from underflow by the exponent
    // the text would have as a whole.
    if (std::isinf(std::strtod(n.c_str(), nullptr))) return std::nullopt;
    return 0.0;
  }
  if (ec != std::errc() || end != n.data() + n.size()) return 0.0;
  return value;
}

std::optional<std::int32_t> ReferenceRound32(double value) {
  // The default rounding mode of the floating-point unit is to nearest, ties
  // to even; nearbyint applies it without raising the inexact flag.
  if (std::fegetround() != FE_TONEAREST) std::abort();
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::nullopt;  // NaN too
  const long double rounded = std::nearbyint(static_cast<long double>(value));
  if (rounded < -2147483648.0L || rounded > 2147483647.0L) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::int64_t>(rounded));
}

std::int32_t ReferencePositionReply(std::string_view reply) {
  const std::size_t cr = reply.find("\r\n");
  if (cr == std::string_view::npos) return 0;
  const auto number = ReferenceLeadingNumber(reply.substr(0, cr + 1));
  if (!number) return 0;
  return ReferenceRound32(*number).value_or(0);
}

}  // namespace fuzz
