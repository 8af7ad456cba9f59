#include "controller/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace controller {
namespace {

struct LeadingCase {
  std::string text;
  std::optional<double> value;
};

void PrintTo(const LeadingCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class LeadingNumberTest : public ::testing::TestWithParam<LeadingCase> {};

TEST_P(LeadingNumberTest, ReadsTheValue) {
  const LeadingCase& c = GetParam();
  const std::optional<double> got = LeadingNumber(c.text);
  ASSERT_EQ(got.has_value(), c.value.has_value());
  if (c.value) {
    EXPECT_DOUBLE_EQ(*got, *c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Decimal, LeadingNumberTest,
                         ::testing::Values(LeadingCase{"", 0.0}, LeadingCase{"   ", 0.0},
                                           LeadingCase{"abc", 0.0}, LeadingCase{"1000", 1000.0},
                                           LeadingCase{"+1000", 1000.0},
                                           LeadingCase{" 1000 ", 1000.0},
                                           LeadingCase{"-050", -50.0}, LeadingCase{"+012\r", 12.0},
                                           LeadingCase{"12abc", 12.0}, LeadingCase{"1000.", 1000.0},
                                           LeadingCase{".5", 0.5}, LeadingCase{"-.5", -0.5},
                                           LeadingCase{"1.2.3", 1.2}, LeadingCase{".", 0.0},
                                           LeadingCase{"+", 0.0}, LeadingCase{"+-5", 0.0},
                                           LeadingCase{"99999999999", 99999999999.0},
                                           LeadingCase{"1,5", 1.0}, LeadingCase{"100\r\n", 100.0}));

// Blanks, tabs and line feeds are passed over wherever they stand; a CR is
// not, so it ends the number.
INSTANTIATE_TEST_SUITE_P(PassedOver, LeadingNumberTest,
                         ::testing::Values(LeadingCase{"12 34", 1234.0},
                                           LeadingCase{"\t1\n2 3", 123.0}, LeadingCase{"- 5", -5.0},
                                           LeadingCase{"1 . 5", 1.5}, LeadingCase{"1 E 3", 1000.0},
                                           LeadingCase{"& H 1F", 31.0}, LeadingCase{"1\r2", 1.0},
                                           LeadingCase{"\n\n-7", -7.0}));

INSTANTIATE_TEST_SUITE_P(
    Exponent, LeadingNumberTest,
    ::testing::Values(LeadingCase{"1E3", 1000.0}, LeadingCase{"1e3", 1000.0},
                      LeadingCase{"1D3", 1000.0}, LeadingCase{"1d3", 1000.0},
                      LeadingCase{"15E-1", 1.5}, LeadingCase{"1E-1", 0.1},
                      LeadingCase{"2.5E+2", 250.0}, LeadingCase{"1E", 1.0}, LeadingCase{"1E+", 1.0},
                      LeadingCase{"1Ex", 1.0}, LeadingCase{"E5", 0.0}, LeadingCase{"1E-400", 0.0},
                      LeadingCase{"0E999999999999999999", 0.0},
                      LeadingCase{"1.7976931348623157E308", 1.7976931348623157e308},
                      LeadingCase{"0.0001E312", 1e308}));

// Beyond double range there is no reading.
INSTANTIATE_TEST_SUITE_P(BeyondRange, LeadingNumberTest,
                         ::testing::Values(LeadingCase{"1E400", std::nullopt},
                                           LeadingCase{"-1E400", std::nullopt},
                                           LeadingCase{"1.8E308", std::nullopt},
                                           LeadingCase{"1E99999999999999999999", std::nullopt},
                                           LeadingCase{std::string(400, '9'), std::nullopt}));

INSTANTIATE_TEST_SUITE_P(
    RadixForms, LeadingNumberTest,
    ::testing::Values(LeadingCase{"&H3E8", 1000.0}, LeadingCase{"&h3e8", 1000.0},
                      LeadingCase{"&H7FFF", 32767.0}, LeadingCase{"&H8000", -32768.0},
                      LeadingCase{"&HFFFF", -1.0}, LeadingCase{"&H10000", 65536.0},
                      LeadingCase{"&H7FFFFFFF", 2147483647.0},
                      LeadingCase{"&H80000000", -2147483648.0}, LeadingCase{"&HFFFFFFFF", -1.0},
                      LeadingCase{"&H00000000FFFF", -1.0}, LeadingCase{"&H100000000", std::nullopt},
                      LeadingCase{"&H" + std::string(40, 'F'), std::nullopt},
                      LeadingCase{"&O17", 15.0}, LeadingCase{"&o17", 15.0},
                      LeadingCase{"&O177777", -1.0}, LeadingCase{"&O37777777777", -1.0},
                      LeadingCase{"&O40000000000", std::nullopt}, LeadingCase{"&O8", 0.0},
                      LeadingCase{"&H", 0.0}, LeadingCase{"&HG", 0.0}, LeadingCase{"&", 0.0},
                      LeadingCase{"&X12", 0.0}, LeadingCase{"-&H10", 0.0},
                      LeadingCase{"&H1F.5", 31.0}));

TEST(LeadingNumber, AnyByteIsReadWithoutFault) {
  std::string text;
  for (int b = 0; b < 256; ++b) text.push_back(static_cast<char>(b));
  for (std::size_t start = 0; start < text.size(); ++start) {
    const std::optional<double> got = LeadingNumber(std::string_view(text).substr(start));
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(std::isfinite(*got));
  }
}

struct RoundCase {
  double value;
  std::optional<std::int32_t> rounded;
};

TEST(Round32, RoundsHalfToEvenAndRefusesWhatDoesNotFit) {
  const double inf = std::numeric_limits<double>::infinity();
  const RoundCase cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {2.5, 2},
      {3.5, 4},
      {12.5, 12},
      {13.5, 14},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {-0.5, 0},
      {1.4999999999999998, 1},
      {2.5000000000000004, 3},
      {-1.2, -1},
      {-1.7, -2},
      {2147483647.0, 2147483647},
      {2147483647.4, 2147483647},
      {2147483647.5, std::nullopt},
      {-2147483648.0, -2147483648},
      {-2147483648.5, -2147483648},
      {-2147483648.6, std::nullopt},
      {1e300, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Round32(c.value), c.rounded);
  }
}

TEST(PlainDecimal, WritesDigitsWithMinusOnly) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {1000, "1000"},
      {-1, "-1"},
      {9999999, "9999999"},
      {-9999999, "-9999999"},
      {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(PlainDecimal(value), text);
  }
}

}  // namespace
}  // namespace controller
