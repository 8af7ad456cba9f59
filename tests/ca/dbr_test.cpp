// The DBR structures: their sizes and layouts byte by byte, the conversion
// of a value to the type a client asks for, and of a written value to the
// field's native type.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ca/dbr.h"
#include "ca/messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ca::FieldType;

// Leaves the condition, severity and time stamp at the defaults of ca::Reading. A test that checks
// those fields sets them afterwards.
ca::Reading reading(ca::Scalar value) {
  ca::Reading r;
  r.value = std::move(value);
  return r;
}

// The upper limits all differ and so do the lower ones, so two limits swapped in an encoded
// structure show up as a wrong number. Every lower limit is negative, which lets the tests see
// what becomes of a negative limit in an unsigned type.
ca::Metadata numbers() {
  return {.units = "mm", .precision = 3, .displayLow = -10, .displayHigh = 10, .alarmLow = -9,
          .alarmHigh = 9, .warningLow = -8, .warningHigh = 8, .controlLow = -5,
          .controlHigh = 5, .enumStrings = {}};
}

// The buffer starts empty, so every offset in these tests counts from the first byte of the
// structure. The fixed "motor" is the class name that a kClassName request should return.
Bytes encode(std::uint16_t type, FieldType native, const ca::Reading& r,
             const ca::Metadata& m = {}) {
  Bytes out;
  ca::encodeDbr(out, type, native, r, m, "motor");
  return out;
}

// Reads four bytes with the highest first. Each shifted byte is widened to 32 unsigned bits before
// its shift, so a top byte of 0x80 or more cannot turn the result negative. There is no bounds
// check: b must hold at least at + 4 bytes.
std::uint32_t word(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The high word comes first. For 2.5 the words are 0x40040000 and 0, joined to 0x4004000000000000
// before the bits are read as a double.
double doubleAt(const Bytes& b, std::size_t at) {
  return std::bit_cast<double>((std::uint64_t{word(b, at)} << 32) | word(b, at + 4));
}

// Cuts a fixed-width field at its first NUL. Without a NUL, find returns npos and the whole field
// is kept, so a missing terminator makes the text longer than expected and the comparison fails.
std::string textAt(const Bytes& b, std::size_t at, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(b.data() + at), size);
  return text.substr(0, text.find('\0'));
}

// The structures' sizes for one element, as the protocol lays them out:
// plain, STS, TIME, GR and CTRL for string, short, float, enum, char, long,
// double.
TEST(CaDbr, EveryStructureHasTheProtocolsSize) {
  // Rows are the families and columns the plain types. A size covers the padding too: TIME double
  // is 4 bytes of status and severity, 8 of stamp, 4 of padding and 8 of value, 24 in all. GR
  // short is 4 + 8 for the units + 6 limits of 2 + 2 for the value = 26, and CTRL adds two limits
  // to make 30.
  const std::size_t sizes[5][7] = {
      {40, 2, 4, 2, 1, 4, 8},
      {44, 6, 8, 6, 6, 8, 16},
      {52, 16, 16, 16, 16, 16, 24},
      {44, 26, 44, 424, 20, 40, 72},
      {44, 30, 52, 424, 22, 48, 88},
  };
  // A text, a real, a state and an integer: the size must follow from the type asked for, whatever
  // the channel holds.
  const FieldType natives[] = {FieldType::kString, FieldType::kDouble, FieldType::kEnum,
                               FieldType::kLong};
  for (std::uint16_t family = 0; family < 5; ++family) {
    for (std::uint16_t type = 0; type < 7; ++type) {
      // Type numbers run through the seven plain types once per family, so TIME double is 2 * 7 +
      // 6 = 20 and the last one, CTRL double, is 34.
      const auto dbrType = static_cast<std::uint16_t>(family * 7 + type);
      EXPECT_EQ(ca::dbrSize(dbrType), sizes[family][type]) << dbrType;
      for (const FieldType native : natives) {
        const ca::Scalar value = native == FieldType::kString ? ca::Scalar{std::string("1")}
                                 : native == FieldType::kDouble ? ca::Scalar{1.0}
                                                                : ca::Scalar{std::int32_t{1}};
        // dbrSize and encodeDbr are held to the same table, so a change to a layout has to keep
        // both in step.
        EXPECT_EQ(encode(dbrType, native, reading(value), numbers()).size(),
                  sizes[family][type])
            << dbrType << " from native " << static_cast<int>(native);
      }
    }
  }
  // The class name lies outside the grid of families. It is a bare 40-byte string, and the value
  // 1.0 passed in leaves no trace in it.
  EXPECT_EQ(ca::dbrSize(ca::dbr::kClassName), 40u);
  EXPECT_EQ(textAt(encode(ca::dbr::kClassName, FieldType::kDouble, reading(1.0)), 0, 40),
            "motor");
}

TEST(CaDbr, TypesServedAndKnown) {
  // The loop runs one past the last known number, so 39 has to be neither known nor served. Types
  // 35 to 37 are known but not served, which keeps the two functions from being merged into one.
  for (std::uint16_t type = 0; type < 40; ++type) {
    EXPECT_EQ(ca::knownType(type), type <= 38) << type;
    EXPECT_EQ(ca::servedType(type), type <= 34 || type == 38) << type;
  }
}

TEST(CaDbr, TimeStampsCountFromTheEpicsEpoch) {
  ca::Reading r = reading(2.5);
  r.condition = ca::Condition::kHiHi;
  r.severity = ca::Severity::kMajor;
  r.stamp = std::chrono::system_clock::time_point(std::chrono::seconds(1577836800)) +
            std::chrono::nanoseconds(123456789);
  const Bytes b = encode(ca::dbr::kTime + ca::dbr::kDouble, FieldType::kDouble, r);
  ASSERT_EQ(b.size(), 24u);
  // Status fills the upper 16 bits of the first word and severity the lower, giving 0x00030002.
  EXPECT_EQ(word(b, 0), (3u << 16) | 2u);  // status HIHI, severity MAJOR
  // The stamp counts from 1990, which is 631152000 seconds after the Unix epoch, so the encoded
  // value is 946684800.
  EXPECT_EQ(word(b, 4), 1577836800u - 631152000u);
  EXPECT_EQ(word(b, 8), 123456789u);
  EXPECT_EQ(word(b, 12), 0u);  // the padding before a double
  EXPECT_EQ(doubleAt(b, 16), 2.5);
  // Before 1990 there is no EPICS time: zero.
  r.stamp = std::chrono::system_clock::time_point(std::chrono::seconds(100));
  // 100 seconds after the Unix epoch lies before 1990. The subtraction would go negative and wrap
  // to a huge unsigned number, so the stamp has to be held at zero.
  const Bytes early = encode(ca::dbr::kTime + ca::dbr::kLong, FieldType::kDouble, r);
  EXPECT_EQ(word(early, 4), 0u);
  EXPECT_EQ(word(early, 8), 0u);
}

TEST(CaDbr, ControlDoubleCarriesPrecisionUnitsAndLimitsInOrder) {
  const Bytes b = encode(ca::dbr::kCtrl + ca::dbr::kDouble, FieldType::kDouble, reading(1.25),
                         numbers());
  // Precision takes bytes 4 and 5 after status and severity. Two bytes of padding follow, which is
  // why the units start at 8.
  EXPECT_EQ(b[4] << 8 | b[5], 3);  // precision
  EXPECT_EQ(textAt(b, 8, 8), "mm");
  // The order is upper and lower display, upper alarm, upper warning, lower warning, lower alarm,
  // then upper and lower control. Warnings sit between the alarms, unlike the order of the fields
  // in numbers().
  const double limits[] = {10, -10, 9, 8, -8, -9, 5, -5};
  // The units end at byte 16 and eight doubles take 64 bytes, which puts the value at 80.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(doubleAt(b, 16 + 8 * i), limits[i]) << i;
  }
  EXPECT_EQ(doubleAt(b, 80), 1.25);
}

TEST(CaDbr, GraphicCharAndControlShortPackTheirLimits) {
  // 200 does not fit a signed byte, so reading it back whole shows that the char type is unsigned.
  const Bytes gr = encode(ca::dbr::kGr + ca::dbr::kChar, FieldType::kLong,
                          reading(std::int32_t{200}), numbers());
  ASSERT_EQ(gr.size(), 20u);
  EXPECT_EQ(textAt(gr, 4, 8), "mm");
  EXPECT_EQ(gr[12], 10);  // upper display
  EXPECT_EQ(gr[13], 0);   // lower display, -10 cut to the type's range
  // Six one-byte limits fill bytes 12 to 17 and byte 18 is padding, so the value is the last byte.
  EXPECT_EQ(gr[19], 200);
  const Bytes ctrl = encode(ca::dbr::kCtrl + ca::dbr::kShort, FieldType::kDouble,
                            reading(-3.7), numbers());
  ASSERT_EQ(ctrl.size(), 30u);
  EXPECT_EQ(static_cast<std::int16_t>(ctrl[24] << 8 | ctrl[25]), 5);   // upper control
  // The joined bytes are 0xFFFB, or 65531 as an int. The cast to 16 signed bits turns that back
  // into -5.
  EXPECT_EQ(static_cast<std::int16_t>(ctrl[26] << 8 | ctrl[27]), -5);  // lower control
  // -3.7 goes toward zero. Rounding or taking the floor would give -4.
  EXPECT_EQ(static_cast<std::int16_t>(ctrl[28] << 8 | ctrl[29]), -3);  // truncated
}

TEST(CaDbr, ControlEnumCarriesItsStates) {
  ca::Metadata m;
  // The last state is 40 characters long, more than its 26-byte slot can hold.
  m.enumStrings = {"Stop", "Pause", "Move", "Go", std::string(40, 'x')};
  const Bytes b = encode(ca::dbr::kCtrl + ca::dbr::kEnum, FieldType::kEnum,
                         reading(std::int32_t{2}), m);
  ASSERT_EQ(b.size(), 424u);
  EXPECT_EQ(b[4] << 8 | b[5], 5);  // the number of states
  EXPECT_EQ(textAt(b, 6, 26), "Stop");
  // The slots start at byte 6 and are 26 bytes wide whatever their text, so state 3 starts at 84.
  EXPECT_EQ(textAt(b, 6 + 26 * 3, 26), "Go");
  EXPECT_EQ(textAt(b, 6 + 26 * 4, 26), std::string(25, 'x'));  // cut, NUL kept
  // Room for 16 states is reserved even when fewer are set: 6 + 16 * 26 = 422 is where the value
  // starts.
  EXPECT_EQ(b[422] << 8 | b[423], 2);
  EXPECT_EQ(textAt(encode(ca::dbr::kString, FieldType::kEnum, reading(std::int32_t{3}), m), 0,
                   40),
            "Go");
  // A state past the strings reads as its number.
  EXPECT_EQ(textAt(encode(ca::dbr::kString, FieldType::kEnum, reading(std::int32_t{9}), m), 0,
                   40),
            "9");
}

// One row of the read conversions. A text that is not null selects the string comparison, and
// number is then ignored.
struct ReadCase {
  FieldType native;
  ca::Scalar value;
  std::uint16_t type;
  double number;      // the value read, for a number type
  const char* text;   // for DBR_STRING
};

TEST(CaDbr, ReadsConvertToTheTypeAsked) {
  // A read never fails here; it gives the nearest value the type can hold. 1e10 as a short becomes
  // 32767, 300 as a char 255 and -1 as an enum 0. Text that is no number reads as 0, and 50
  // characters are cut to leave room for the NUL.
  const ReadCase cases[] = {
      {FieldType::kDouble, 3.14159, ca::dbr::kString, 0, "3.142"},
      {FieldType::kDouble, -0.5, ca::dbr::kString, 0, "-0.500"},
      {FieldType::kDouble, 2.7, ca::dbr::kLong, 2, nullptr},
      {FieldType::kDouble, -2.7, ca::dbr::kShort, -2, nullptr},
      {FieldType::kDouble, 1e10, ca::dbr::kShort, 32767, nullptr},
      {FieldType::kDouble, -1e10, ca::dbr::kLong, -2147483648.0, nullptr},
      {FieldType::kDouble, 300, ca::dbr::kChar, 255, nullptr},
      {FieldType::kDouble, -1, ca::dbr::kEnum, 0, nullptr},
      {FieldType::kLong, std::int32_t{-42}, ca::dbr::kString, 0, "-42"},
      {FieldType::kLong, std::int32_t{2147483647}, ca::dbr::kLong, 2147483647, nullptr},
      {FieldType::kLong, std::int32_t{7}, ca::dbr::kDouble, 7, nullptr},
      {FieldType::kShort, std::int32_t{-7}, ca::dbr::kFloat, -7, nullptr},
      {FieldType::kString, std::string("12.5"), ca::dbr::kDouble, 12.5, nullptr},
      {FieldType::kString, std::string("motor"), ca::dbr::kDouble, 0, nullptr},
      {FieldType::kString, std::string(50, 'y'), ca::dbr::kString, 0,
       "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"},
  };
  for (const auto& c : cases) {
    const Bytes b = encode(c.type, c.native, reading(c.value), numbers());
    if (c.text != nullptr) {
      EXPECT_EQ(textAt(b, 0, 40), c.text) << c.text;
      EXPECT_EQ(b[39], 0);
      continue;
    }
    // A double holds every 16-bit and 32-bit integer and every float exactly, so one exact
    // comparison serves all the number types.
    double got = 0;
    switch (c.type) {
      case ca::dbr::kShort:
        got = static_cast<std::int16_t>(b[0] << 8 | b[1]);
        break;
      case ca::dbr::kEnum:
        // No signed cast here, unlike the short: an enum is an unsigned state number.
        got = b[0] << 8 | b[1];
        break;
      case ca::dbr::kChar:
        got = b[0];
        break;
      case ca::dbr::kLong:
        got = static_cast<std::int32_t>(word(b, 0));
        break;
      case ca::dbr::kFloat:
        got = std::bit_cast<float>(word(b, 0));
        break;
      default:
        got = doubleAt(b, 0);
        break;
    }
    EXPECT_EQ(got, c.number) << "native " << static_cast<int>(c.native) << " as " << c.type;
  }
}

TEST(CaDbr, NumbersFormatWithThePrecision) {
  // Very large values switch to exponent form, and a value rounded to zero keeps its sign. A
  // precision of -4 acts as 0, and 40 is cut to a limit.
  const std::tuple<double, int, const char*> cases[] = {
      {1.0, 0, "1"},        {1.5, 2, "1.50"},       {-0.0004, 3, "-0.000"},
      {123.456, 1, "123.5"}, {1e20, 2, "1.00e+20"}, {2.0, -4, "2"},
      {2.0, 40, "2.00000000000000000"},
  };
  for (const auto& [value, precision, text] : cases) {
    EXPECT_EQ(ca::formatNumber(value, precision), text) << value << " " << precision;
  }
}

Bytes be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
// The inverse of doubleAt: the high word is written first.
Bytes beDouble(double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  Bytes b = be32(static_cast<std::uint32_t>(bits >> 32));
  const Bytes low = be32(static_cast<std::uint32_t>(bits));
  b.insert(b.end(), low.begin(), low.end());
  return b;
}
// Adds at least one NUL and pads the rest with zeros. An empty string therefore becomes a payload
// of zero bytes rather than none, which keeps it apart from the row without a payload.
Bytes text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.resize(ca::padded(s.size() + 1), 0);
  return b;
}

struct WriteCase {
  const char* what;
  std::uint16_t type;
  Bytes payload;
  FieldType native;
  std::optional<ca::Scalar> expected;  // nothing: refused
};

TEST(CaDbr, WritesConvertToTheNativeTypeOrAreRefused) {
  // The limits in the metadata do not bound a write: -300 is accepted for a short although the
  // lower control limit is -5. Only the precision and the three states matter to the rows below.
  ca::Metadata m = numbers();
  m.enumStrings = {"Off", "On", "Auto"};
  // Unlike a read, a write out of range is refused and not clamped: 3e9 for a long gives nothing.
  // A fraction is still truncated, so -7.9 is stored as -7. NaN passes to a double but has no
  // integer to become.
  const WriteCase cases[] = {
      {"double to double", ca::dbr::kDouble, beDouble(2.5), FieldType::kDouble, ca::Scalar{2.5}},
      {"double truncated to long", ca::dbr::kDouble, beDouble(-7.9), FieldType::kLong,
       ca::Scalar{std::int32_t{-7}}},
      {"double beyond a long", ca::dbr::kDouble, beDouble(3e9), FieldType::kLong, std::nullopt},
      {"NaN to a long", ca::dbr::kDouble, beDouble(std::nan("")), FieldType::kLong,
       std::nullopt},
      {"NaN to a double", ca::dbr::kDouble, beDouble(std::nan("")), FieldType::kDouble,
       ca::Scalar{std::nan("")}},
      {"long to short", ca::dbr::kLong, be32(static_cast<std::uint32_t>(-300)), FieldType::kShort,
       ca::Scalar{std::int32_t{-300}}},
      {"long beyond a short", ca::dbr::kLong, be32(40000), FieldType::kShort, std::nullopt},
      {"negative to a char", ca::dbr::kShort, be16(static_cast<std::uint16_t>(-1)),
       FieldType::kChar, std::nullopt},
      {"string to double", ca::dbr::kString, text(" 1.25 "), FieldType::kDouble,
       ca::Scalar{1.25}},
      {"string no number", ca::dbr::kString, text("1.2.3"), FieldType::kDouble, std::nullopt},
      {"empty string to a long", ca::dbr::kString, text(""), FieldType::kLong, std::nullopt},
      {"state string to enum", ca::dbr::kString, text("Auto"), FieldType::kEnum,
       ca::Scalar{std::int32_t{2}}},
      {"number string to enum", ca::dbr::kString, text("1"), FieldType::kEnum,
       ca::Scalar{std::int32_t{1}}},
      {"no state of the enum", ca::dbr::kString, text("Manual"), FieldType::kEnum, std::nullopt},
      {"enum past its states", ca::dbr::kEnum, be16(3), FieldType::kEnum, std::nullopt},
      {"long to string", ca::dbr::kLong, be32(42), FieldType::kString,
       ca::Scalar{std::string("42")}},
      {"double to string with the precision", ca::dbr::kDouble, beDouble(0.5),
       FieldType::kString, ca::Scalar{std::string("0.500")}},
      {"a 40-byte string without NUL", ca::dbr::kString, Bytes(40, 'z'), FieldType::kString,
       ca::Scalar{std::string(40, 'z')}},
      {"float to float", ca::dbr::kFloat, be32(std::bit_cast<std::uint32_t>(0.1f)),
       FieldType::kFloat, ca::Scalar{static_cast<double>(0.1f)}},
      {"double beyond a float", ca::dbr::kDouble, beDouble(1e300), FieldType::kFloat,
       std::nullopt},
      {"char to long", ca::dbr::kChar, Bytes{200}, FieldType::kLong,
       ca::Scalar{std::int32_t{200}}},
      {"a short payload", ca::dbr::kDouble, Bytes(4, 0), FieldType::kDouble, std::nullopt},
      {"no payload for a long", ca::dbr::kLong, Bytes{}, FieldType::kLong, std::nullopt},
      {"a type that is no plain one", ca::dbr::kTime + ca::dbr::kDouble, Bytes(24, 0),
       FieldType::kDouble, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto got = ca::decodeWrite(c.type, c.payload, c.native, m, &why);
    // An assertion rather than an expectation, since the code below dereferences both optionals.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what << ": " << why;
    if (!got) {
      EXPECT_FALSE(why.empty()) << c.what;
      continue;
    }
    // NaN is unequal to itself, so the plain comparison at the end would fail on a correct result.
    if (const auto* real = std::get_if<double>(&*c.expected); real && std::isnan(*real)) {
      EXPECT_TRUE(std::isnan(std::get<double>(*got))) << c.what;
      continue;
    }
    // Compares the type held as well as the value: an int32 2 does not equal a double 2.0.
    EXPECT_EQ(*got, *c.expected) << c.what;
  }
}

}  // namespace
