// The acceptance rule of typed numbers under different locales' number rules.
#include "panel/number_rule.h"

#include <gtest/gtest.h>

#include <utility>

namespace panel {
namespace {

LocaleNumberRules english() { return {}; }
LocaleNumberRules german() { return {",", ".", "+", "-"}; }
LocaleNumberRules french() { return {",", "\xE2\x80\xAF", "+", "-"}; }  // narrow no-break space
LocaleNumberRules swedish() { return {",", "\xC2\xA0", "+", "\xE2\x88\x92"}; }  // U+2212 minus
LocaleNumberRules blankGrouping() { return {",", " ", "+", "-"}; }

struct ReadRow {
  const char* text;
  LocaleNumberRules (*locale)();
  const char* localeName;
  bool numeric;
  bool localeOnlyForm;
};

TEST(NumericText, ReadsTheLocalesNumberForms) {
  const ReadRow rows[] = {
      {"1000", english, "en", true, false},
      {"  -12  ", english, "en", true, false},
      {"1.5", english, "en", true, false},
      {"1.5E3", english, "en", true, false},
      {"5.", english, "en", true, false},
      {".5", english, "en", true, false},
      {".", english, "en", false, false},
      {"E3", english, "en", false, false},
      {"1E+", english, "en", false, false},
      {"&HfF", english, "en", true, false},
      {"&O78", english, "en", false, false},
      {"&X1", english, "en", false, false},
      {"1,000", english, "en", true, true},
      {"1,000,000", english, "en", true, true},
      {",100", english, "en", false, false},
      {"100,", english, "en", false, false},
      {"1,5", german, "de", true, true},
      {"1.000", german, "de", true, true},
      {"1 000", french, "fr", false, false},
      {"1 000", blankGrouping, "blank-grouping", false, false},
      {"1\xE2\x80\xAF"
       "000",
       french, "fr", true, true},
      {"1 000", english, "en", false, false},
      {"\xE2\x88\x92"
       "5",
       swedish, "sv", true, true},
      {"", english, "en", false, false},
      {" \t ", english, "en", false, false},
      {"12abc", english, "en", false, false},
  };
  for (const ReadRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << '"' << r.text << "\" in " << r.localeName);
    const NumericReading reading = ReadNumericText(r.text, r.locale());
    EXPECT_EQ(reading.numeric, r.numeric);
    EXPECT_EQ(reading.localeOnlyForm, r.localeOnlyForm);
  }
}

// A form only the locale reads would have its range checked on another value
// than the text the controller gets (1 for "1,000", 999 for "999,999" against
// the 240000 limit): such texts are refused.
TEST(AcceptsEntry, RefusesLocaleOnlyFormsWhoseLeadingNumberStopsEarly) {
  struct Row {
    const char* text;
    LocaleNumberRules (*locale)();
    const char* localeName;
    bool accepted;
  };
  const Row rows[] = {
      {"1,000", english, "en", false},
      {"999,999", english, "en", false},
      {"1,5", german, "de", false},
      {"1 000", french, "fr", false},
      {"1 000", english, "en", false},
      {"\xE2\x88\x92"
       "5",
       swedish, "sv", false},
      {"-5", swedish, "sv", false},
      {"1000", german, "de", true},
      {"1E3", french, "fr", true},
      {"&H3E8", swedish, "sv", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << '"' << r.text << "\" in " << r.localeName);
    EXPECT_EQ(AcceptsEntry(r.text, 1, 240000, r.locale()), r.accepted);
  }
}

// A blank inside the number could cut it short on the controller's side
// ("F2 4 0" read as a speed of 2), so no locale lets one through; blanks
// before and after the number stay allowed and go on the line as typed.
TEST(AcceptsEntry, RefusesABlankInsideTheNumberInEveryLocale) {
  struct Row {
    const char* text;
    bool accepted;
  };
  const Row rows[] = {
      {"2 4 0", false},     {"1 000", false},  {"240 000", false}, {"1\t000", false},
      {"- 5", false},       {"+ 100", false},  {"-\t5", false},    {"1 E3", false},
      {"1E 3", false},      {"&H 3E8", false}, {" 240 ", true},    {"\t-5\t", true},
      {"  +100", true},     {"1E3  ", true},
  };
  const std::pair<const char*, LocaleNumberRules (*)()> locales[] = {
      {"en", english}, {"de", german}, {"fr", french}, {"sv", swedish},
      {"blank-grouping", blankGrouping}};
  for (const auto& [name, locale] : locales) {
    for (const Row& r : rows) {
      SCOPED_TRACE(::testing::Message() << '"' << r.text << "\" in " << name);
      EXPECT_EQ(AcceptsEntry(r.text, -9999999, 9999999, locale()), r.accepted);
    }
  }
}

TEST(AcceptsEntry, BoundsAreInclusiveAndCompareRealValues) {
  const LocaleNumberRules en;
  EXPECT_TRUE(AcceptsEntry("-2147483648", INT32_MIN, INT32_MAX, en));
  EXPECT_TRUE(AcceptsEntry("2147483647", INT32_MIN, INT32_MAX, en));
  EXPECT_FALSE(AcceptsEntry("2147483648", INT32_MIN, INT32_MAX, en));
  EXPECT_FALSE(AcceptsEntry("-2147483649", INT32_MIN, INT32_MAX, en));
  EXPECT_FALSE(AcceptsEntry("99E-2", 1, 10, en));  // 0.99
  EXPECT_TRUE(AcceptsEntry("1E0", 1, 1, en));
  EXPECT_FALSE(AcceptsEntry("1E999999999999999999", 0, 1, en));
}

}  // namespace
}  // namespace panel
