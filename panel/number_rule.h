#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace panel {

// What the user's locale says about writing numbers. Texts are UTF-8.
struct LocaleNumberRules {
  std::string decimalPoint = ".";
  std::string groupSeparator = ",";
  std::string plusSign = "+";
  std::string minusSign = "-";
};

// How a text reads under the numeric-text test.
struct NumericReading {
  // Apart from blanks (spaces, tabs) before and after it, the text is one number
  // under the locale's rules: optional sign, digits (grouped or not), decimal
  // part, E or D exponent; or an &H / &O form. No blank stands inside it, not
  // even where the locale groups digits with blanks.
  bool numeric = false;
  // The number uses a form only the locale gives meaning to - digit grouping
  // other than by blanks, a decimal separator other than the full stop, a sign
  // other than ASCII + and - - where the leading number stops early.
  bool localeOnlyForm = false;
};

NumericReading ReadNumericText(std::string_view text, const LocaleNumberRules& rules);

// The acceptance rule of an entry: the leading number lies in low..high, the
// text holds no full stop, and it is a numeric text. A text whose leading number
// a double cannot hold (1E400, an &H form wider than 32 bits) is rejected, and
// so is one in a locale-only form: its leading number would test another value
// (1 for "1,000") than the text that goes on the command line.
bool AcceptsEntry(std::string_view text, std::int32_t low, std::int32_t high,
                  const LocaleNumberRules& rules);

}  // namespace panel
