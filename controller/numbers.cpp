#include "controller/numbers.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace controller {
namespace {

bool isPassedOver(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a text from its start, passing over blanks, tabs and line feeds
// wherever they stand.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // The next character that is not passed over, or '\0' at the end.
  char peek() {
    while (pos_ < text_.size() && isPassedOver(text_[pos_])) ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }
  void take() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

int digitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') {
    value = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  }
  return value < base ? value : -1;
}

// &H / &O: up to 0xFFFF the value reads as a signed 16-bit number, up to
// 0xFFFFFFFF as a signed 32-bit number; anything wider has no reading.
std::optional<double> readRadixForm(Cursor& in, int base) {
  constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
  std::uint64_t value = 0;
  bool tooWide = false;
  for (int digit = digitValue(in.peek(), base); digit >= 0; digit = digitValue(in.peek(), base)) {
    in.take();
    if (!tooWide) {
      value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
      tooWide = value > kMax32;
    }
  }
  if (tooWide) return std::nullopt;
  if (value <= 0xFFFFu) {
    return static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
  }
  return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

// Decimal magnitudes past these are certainly beyond double range, or
// certainly below its smallest value (they read as 0).
constexpr std::int64_t kOverflowMagnitude = 310;
constexpr std::int64_t kUnderflowMagnitude = -330;
// Exponent digits are summed up to here; anything larger decides the same way.
constexpr std::int64_t kExponentCap = 1'000'000'000;

std::optional<double> readDecimal(Cursor& in) {
  bool negative = false;
  if (in.peek() == '+' || in.peek() == '-') {
    negative = in.peek() == '-';
    in.take();
  }

  std::string digits;
  std::int64_t integerDigits = 0;
  bool seenPoint = false;
  for (char c = in.peek(); isDigit(c) || (c == '.' && !seenPoint); c = in.peek()) {
    in.take();
    if (c == '.') {
      seenPoint = true;
      continue;
    }
    digits.push_back(c);
    if (!seenPoint) ++integerDigits;
  }
  if (digits.empty()) return 0.0;

  std::int64_t exponent = 0;
  const char e = in.peek();
  if (e == 'E' || e == 'e' || e == 'D' || e == 'd') {
    in.take();
    bool negativeExponent = false;
    if (in.peek() == '+' || in.peek() == '-') {
      negativeExponent = in.peek() == '-';
      in.take();
    }
    for (char c = in.peek(); isDigit(c); c = in.peek()) {
      in.take();
      if (exponent < kExponentCap) exponent = exponent * 10 + (c - '0');
    }
    if (negativeExponent) exponent = -exponent;
  }

  // Normalise to 0.<significant digits> x 10^magnitude, so that the text
  // handed to the conversion has a small exponent whatever was typed.
  const std::size_t firstSignificant = digits.find_first_not_of('0');
  if (firstSignificant == std::string::npos) return 0.0;
  const std::int64_t magnitude =
      integerDigits - static_cast<std::int64_t>(firstSignificant) + exponent;
  if (magnitude > kOverflowMagnitude) return std::nullopt;
  if (magnitude < kUnderflowMagnitude) return negative ? -0.0 : 0.0;

  std::string normal = negative ? "-0." : "0.";
  normal.append(digits, firstSignificant);
  normal += 'e';
  normal += std::to_string(magnitude);

  double value = 0.0;
  const auto [end, error] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    if (magnitude > 0) return std::nullopt;
    return negative ? -0.0 : 0.0;
  }
  if (error != std::errc()) return 0.0;
  return value;
}

}  // namespace

std::optional<double> LeadingNumber(std::string_view text) {
  Cursor in(text);
  if (in.peek() == '&') {
    in.take();
    const char form = in.peek();
    if (form == 'H' || form == 'h') {
      in.take();
      return readRadixForm(in, 16);
    }
    if (form == 'O' || form == 'o') {
      in.take();
      return readRadixForm(in, 8);
    }
    return 0.0;
  }
  return readDecimal(in);
}

std::optional<std::int32_t> Round32(double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const double below = std::floor(value);
  const double fraction = value - below;  // exact: value and below lie within 1
  double rounded = below;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0.0)) rounded = below + 1.0;
  constexpr double kMin = static_cast<double>(std::numeric_limits<std::int32_t>::min());
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
  if (rounded < kMin || rounded > kMax) return std::nullopt;
  return static_cast<std::int32_t>(rounded);
}

std::string PlainDecimal(std::int64_t value) { return std::to_string(value); }

}  // namespace controller
