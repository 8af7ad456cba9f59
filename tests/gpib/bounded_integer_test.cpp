#include "gpib/bounded_integer.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace {

using Blanks = gpib::IntegerForm::Blanks;

TEST(BoundedIntegerTest, TakesOnlyWholeNumbersInTheirBoundsAndForm) {
  const gpib::IntegerForm digits{};
  const gpib::IntegerForm leading{Blanks::kLeading, true};
  const gpib::IntegerForm around{Blanks::kAround, false};
  const gpib::IntegerForm shortText{Blanks::kAround, false, 6};
  const std::string longMax = std::to_string(LONG_MAX);
  const std::string pastLongMax = longMax + "0";
  const std::string pastLongMin = "-" + pastLongMax;
  struct Case {
    const char* what;
    std::string text;
    long low;
    long high;
    gpib::IntegerForm form;
    std::optional<long> value;
  };
  const Case cases[] = {
      {"low bound", "0", 0, 30, digits, 0},
      {"high bound", "30", 0, 30, digits, 30},
      {"above", "31", 0, 30, digits, {}},
      {"below", "0", 1, 30, digits, {}},
      {"negative within bounds", "-5", -10, 10, digits, -5},
      {"negative below", "-1", 0, 30, digits, {}},
      {"minus zero", "-0", 0, 30, digits, 0},
      {"leading zeros", "007", 0, 30, digits, 7},
      {"empty", "", 0, 30, digits, {}},
      {"blanks only", " \t", 0, 30, around, {}},
      {"sign only", "-", 0, 30, digits, {}},
      {"plus only", "+", 0, 30, leading, {}},
      {"plus refused", "+7", 0, 30, digits, {}},
      {"plus taken", "+7", 0, 30, leading, 7},
      {"plus then minus", "+-7", -30, 30, leading, {}},
      {"two minus signs", "--7", -30, 30, digits, {}},
      {"blank before refused", " 7", 0, 30, digits, {}},
      {"blank after refused", "7 ", 0, 30, digits, {}},
      {"blank before taken", " \t7", 0, 30, leading, 7},
      {"blank after still refused", "7 ", 0, 30, leading, {}},
      {"blanks around taken", " 7\t", 0, 30, around, 7},
      {"blank inside", "1 2", 0, 30, around, {}},
      {"trailing letter", "7x", 0, 30, digits, {}},
      {"radix prefix", "0x10", 0, 30, digits, {}},
      {"exponent", "1e1", 0, 30, digits, {}},
      {"fraction", "7.0", 0, 30, digits, {}},
      {"largest long", longMax, 0, LONG_MAX, digits, LONG_MAX},
      {"overflow", pastLongMax, 0, LONG_MAX, digits, {}},
      {"overflow below", pastLongMin, LONG_MIN, 0, digits, {}},
      {"length at the limit", "000064", 0, 255, shortText, 64},
      {"length past the limit", "0000064", 0, 255, shortText, {}},
      {"length counts no blanks", "  000064  ", 0, 255, shortText, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(gpib::ReadBoundedInteger(c.text, c.low, c.high, c.form), c.value) << c.text;
  }
}

}  // namespace
