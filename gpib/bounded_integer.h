#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace gpib {

// What a bounded integer's text may carry besides its decimal digits. A minus
// sign and leading zeros are always taken; nothing else is (no radix prefix,
// no exponent, no group separator).
struct IntegerForm {
  enum class Blanks {
    kNone,     // digits only
    kLeading,  // white space before the number (as an option's value in argv)
    kAround,   // white space before and after it
  };
  Blanks blanks = Blanks::kNone;
  bool plusSign = false;  // a leading "+" is taken
  // When not 0, a text longer than this (after the blanks) is refused.
  std::size_t maxLength = 0;
};

// An option's value in a program's arguments: blanks before it and a sign
// taken, as the C library's strtol takes them.
inline constexpr IntegerForm kArgumentForm{IntegerForm::Blanks::kLeading, true};

// A whole decimal number from `low` to `high` written in `form`; nothing when
// the text is empty, is not such a number, overflows or lies outside the
// bounds.
std::optional<long> ReadBoundedInteger(std::string_view text, long low, long high,
                                       IntegerForm form = {});

}  // namespace gpib
