#include "panel/number_rule.h"

#include "controller/numbers.h"

namespace panel {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

class Scanner {
 public:
  Scanner(std::string_view text, const LocaleNumberRules& rules) : s_(text), rules_(rules) {}

  NumericReading read() {
    while (!s_.empty() && isBlank(s_.front())) s_.remove_prefix(1);
    while (!s_.empty() && isBlank(s_.back())) s_.remove_suffix(1);
    NumericReading r;
    // A blank inside a number is never part of it, whatever the locale groups
    // digits with: "2 4 0" could reach the controller as a speed of 2.
    if (s_.empty() || s_.find_first_of(" \t") != std::string_view::npos) return r;
    r.numeric = s_.front() == '&' ? radixForm() : decimalForm();
    r.localeOnlyForm = r.numeric && localeOnly_;
    return r;
  }

 private:
  bool take(std::string_view token) {
    if (token.empty() || !s_.starts_with(token)) return false;
    s_.remove_prefix(token.size());
    return true;
  }

  bool takeSign() {
    if (take("+") || take("-")) return true;
    if (take(rules_.plusSign) || take(rules_.minusSign)) {
      localeOnly_ = true;
      return true;
    }
    return false;
  }

  // &H followed by hexadecimal digits, or &O by octal digits, to the end.
  bool radixForm() {
    s_.remove_prefix(1);
    if (s_.empty()) return false;
    const char kind = s_.front();
    bool (*digit)(char) = nullptr;
    if (kind == 'H' || kind == 'h') digit = isHexDigit;
    if (kind == 'O' || kind == 'o') digit = isOctalDigit;
    if (digit == nullptr) return false;
    s_.remove_prefix(1);
    if (s_.empty()) return false;
    for (char c : s_) {
      if (!digit(c)) return false;
    }
    return true;
  }

  // Digits, with the locale's group separator allowed between them.
  int integerDigits() {
    int digits = 0;
    while (!s_.empty()) {
      if (isDigit(s_.front())) {
        s_.remove_prefix(1);
        ++digits;
        continue;
      }
      if (digits == 0) break;
      std::string_view rest = s_;
      if (take(rules_.groupSeparator) && !s_.empty() && isDigit(s_.front())) {
        localeOnly_ = true;
        continue;
      }
      s_ = rest;
      break;
    }
    return digits;
  }

  int fractionDigits() {
    int digits = 0;
    while (!s_.empty() && isDigit(s_.front())) {
      s_.remove_prefix(1);
      ++digits;
    }
    return digits;
  }

  bool decimalForm() {
    takeSign();
    int digits = integerDigits();
    if (take(".")) {
      digits += fractionDigits();
    } else if (take(rules_.decimalPoint)) {
      localeOnly_ = true;
      digits += fractionDigits();
    }
    if (digits == 0) return false;
    if (!s_.empty()) {
      const char e = s_.front();
      if (e != 'E' && e != 'e' && e != 'D' && e != 'd') return false;
      s_.remove_prefix(1);
      if (!s_.empty() && (s_.front() == '+' || s_.front() == '-')) s_.remove_prefix(1);
      if (fractionDigits() == 0) return false;
    }
    return s_.empty();
  }

  std::string_view s_;
  const LocaleNumberRules& rules_;
  bool localeOnly_ = false;
};

}  // namespace

NumericReading ReadNumericText(std::string_view text, const LocaleNumberRules& rules) {
  return Scanner(text, rules).read();
}

bool AcceptsEntry(std::string_view text, std::int32_t low, std::int32_t high,
                  const LocaleNumberRules& rules) {
  const std::optional<double> value = controller::LeadingNumber(text);
  if (!value) return false;
  if (!(*value >= static_cast<double>(low))) return false;
  if (!(*value <= static_cast<double>(high))) return false;
  if (text.find('.') != std::string_view::npos) return false;
  const NumericReading reading = ReadNumericText(text, rules);
  return reading.numeric && !reading.localeOnlyForm;
}

}  // namespace panel
