/*
 * Lays out a channel's reading as the bytes of one DBR structure, and turns a client's plain-type
 * write back into a native Scalar. Encoding splits the type number into family and value type,
 * appends what the family carries, then padding, then the value. The size function works out the
 * same layout by arithmetic instead of encoding, so a change to one needs the matching change in
 * the other. Reads clamp a number that does not fit, while writes refuse it. Nothing is kept
 * between calls; output is appended to the caller's vector.
 */
#include "ca/dbr.h"

#include <cerrno>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "ca/messages.h"
#include "ca/wire.h"

namespace ca {

namespace {

constexpr std::uint16_t kNativeTypes = 7;

// Type numbers repeat every seven: 20 gives 20 % 7 = 6 (double) here and 20 / 7 = 2 (TIME) in
// familyOf.
std::uint16_t nativeOf(std::uint16_t type) { return static_cast<std::uint16_t>(type % kNativeTypes); }

// Gives a real Family for types below 35 only. DBR_CLASS_NAME (38) would give 5, which no
// enumerator has, so callers must deal with it first.
Family familyOf(std::uint16_t type) {
  return static_cast<Family>(type / kNativeTypes);
}

// A double cut to [low, high] (NaN: 0), truncated toward zero as C does.
template <typename T>
T clampTo(double value) {
  // NaN compares false with both bounds, so without this test it would reach the cast below, which
  // is undefined for it.
  if (std::isnan(value)) {
    return T{0};
  }
  constexpr double low = static_cast<double>(std::numeric_limits<T>::lowest());
  constexpr double high = static_cast<double>(std::numeric_limits<T>::max());
  // Casting a double outside T's range is undefined, so both ends are settled before the cast:
  // 70000 as a 16-bit integer becomes 32767, and infinities land on the bounds too.
  if (value <= low) {
    return std::numeric_limits<T>::lowest();
  }
  if (value >= high) {
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(value);
}

// Narrowing a finite double beyond float's range is undefined, so 1e300 is cut to FLT_MAX. NaN and
// the infinities have float forms and pass unchanged.
float toFloat(double value) {
  if (std::isnan(value) || std::isinf(value)) {
    return static_cast<float>(value);
  }
  return static_cast<float>(std::clamp(value, -double{FLT_MAX}, double{FLT_MAX}));
}

// Text as a number: the whole text (blanks around it aside) must be one.
std::optional<double> parseNumber(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return std::nullopt;
  }
  const auto last = text.find_last_not_of(" \t");
  const std::string trimmed = text.substr(first, last - first + 1);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // make a good number look bad.
  errno = 0;
  const double value = std::strtod(trimmed.c_str(), &end);
  // strtod stops at the first character it cannot use, so "12abc" ends early and is refused;
  // "1e999" is refused through ERANGE. "nan" and "inf" do parse, so callers must expect them.
  if (end != trimmed.c_str() + trimmed.size() || errno == ERANGE) {
    return std::nullopt;
  }
  return value;
}

double scalarNumber(const Scalar& value) {
  if (const auto* whole = std::get_if<std::int32_t>(&value)) {
    return *whole;
  }
  if (const auto* real = std::get_if<double>(&value)) {
    return *real;
  }
  // A reading cannot be refused, so text that is no number goes out as 0.
  return parseNumber(std::get<std::string>(value)).value_or(0.0);
}

// One number as native type `type` (limits and values alike).
void putNumber(std::vector<std::uint8_t>& out, std::uint16_t type, double value) {
  switch (type) {
    case dbr::kShort:
      // The cast to unsigned keeps the two's complement bits: -5 is sent as 0xFFFB.
      wire::put16(out, static_cast<std::uint16_t>(clampTo<std::int16_t>(value)));
      break;
    case dbr::kFloat:
      wire::putFloat(out, toFloat(value));
      break;
    case dbr::kEnum:
      wire::put16(out, clampTo<std::uint16_t>(value));
      break;
    case dbr::kChar:
      wire::put8(out, clampTo<std::uint8_t>(value));
      break;
    case dbr::kLong:
      wire::put32(out, static_cast<std::uint32_t>(clampTo<std::int32_t>(value)));
      break;
    default:
      wire::putDouble(out, value);
      break;
  }
}

void putValue(std::vector<std::uint8_t>& out, std::uint16_t type, FieldType native,
              const Reading& reading, const Metadata& metadata) {
  if (type == dbr::kString) {
    wire::putText(out, scalarText(reading.value, native, metadata), kStringSize);
  } else if (const auto* whole = std::get_if<std::int32_t>(&reading.value);
             whole != nullptr && type == dbr::kLong) {
    wire::put32(out, static_cast<std::uint32_t>(*whole));
  } else {
    putNumber(out, type, scalarNumber(reading.value));
  }
}

void putAlarm(std::vector<std::uint8_t>& out, const Reading& reading) {
  wire::put16(out, static_cast<std::uint16_t>(reading.condition));
  wire::put16(out, static_cast<std::uint16_t>(reading.severity));
}

void putStamp(std::vector<std::uint8_t>& out, std::chrono::system_clock::time_point stamp) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.time_since_epoch());
  const std::int64_t ns = since.count();
  std::int64_t seconds = ns / 1000000000;
  std::int64_t rest = ns % 1000000000;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. Borrowing a
  // second keeps rest in 0 to 999999999: -1.5 s becomes -2 s plus 500000000 ns.
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  seconds -= kEpicsEpochOffset;
  // The wire has 32 unsigned bits for seconds since 1990. A stamp outside them, such as the
  // default one at 1970, is sent as zero in both fields.
  if (seconds < 0 || seconds > std::int64_t{0xFFFFFFFF}) {
    seconds = 0;
    rest = 0;
  }
  wire::put32(out, static_cast<std::uint32_t>(seconds));
  wire::put32(out, static_cast<std::uint32_t>(rest));
}

// The padding before the value, per family and native type, as the
// structures lay it out.
std::size_t padBeforeValue(Family family, std::uint16_t type) {
  if (family == Family::kSts) {
    return type == dbr::kChar ? 1 : type == dbr::kDouble ? 4 : 0;
  }
  if (family == Family::kTime) {
    switch (type) {
      case dbr::kShort:
      case dbr::kEnum:
        return 2;
      case dbr::kChar:
        return 3;
      case dbr::kDouble:
        return 4;
      default:
        return 0;
    }
  }
  return 0;
}

void putLimits(std::vector<std::uint8_t>& out, std::uint16_t type, const Metadata& metadata,
               bool control) {
  // The order is that of the wire structure and must stay. Limits are sent in the value's own type
  // and clamped like it, so a low limit of -5 on a char goes out as 0.
  for (const double limit : {metadata.displayHigh, metadata.displayLow, metadata.alarmHigh,
                             metadata.warningHigh, metadata.warningLow, metadata.alarmLow}) {
    putNumber(out, type, limit);
  }
  if (control) {
    putNumber(out, type, metadata.controlHigh);
    putNumber(out, type, metadata.controlLow);
  }
}

void putGraphic(std::vector<std::uint8_t>& out, std::uint16_t type, FieldType native,
                const Reading& reading, const Metadata& metadata, bool control) {
  putAlarm(out, reading);
  if (type == dbr::kString) {
    putValue(out, type, native, reading, metadata);
    return;
  }
  if (type == dbr::kEnum) {
    const std::size_t states = std::min(metadata.enumStrings.size(), kEnumStates);
    wire::put16(out, static_cast<std::uint16_t>(states));
    // All 16 slots are written, unused ones as empty text, because the structure has a fixed size
    // whatever the number of states.
    for (std::size_t i = 0; i < kEnumStates; ++i) {
      wire::putText(out, i < states ? std::string_view(metadata.enumStrings[i]) : "",
                    kEnumStringSize);
    }
    putValue(out, type, native, reading, metadata);
    return;
  }
  if (type == dbr::kFloat || type == dbr::kDouble) {
    wire::put16(out, static_cast<std::uint16_t>(metadata.precision));
    // Two bytes of padding after the precision: 4 + 2 + 2 + 8 bytes of units put the first limit
    // at offset 16, aligned for a double.
    wire::put16(out, 0);
  }
  wire::putText(out, metadata.units, kUnitsSize);
  putLimits(out, type, metadata, control);
  if (type == dbr::kChar) {
    // One padding byte stands between the char limits and the value; dbrSize counts it as the + 1
    // in its char case.
    wire::put8(out, 0);
  }
  putValue(out, type, native, reading, metadata);
}

// Indexed by native type number, so `type` must be below 7: pass it through nativeOf or check it
// first.
std::size_t valueSize(std::uint16_t type) {
  static constexpr std::size_t kSizes[kNativeTypes] = {kStringSize, 2, 4, 2, 1, 4, 8};
  return kSizes[type];
}

bool wholeType(FieldType native) {
  return native == FieldType::kShort || native == FieldType::kEnum ||
         native == FieldType::kChar || native == FieldType::kLong;
}

}  // namespace

bool knownType(std::uint16_t type) { return type <= dbr::kClassName; }

// Types 35 to 37 are known to the protocol but not served.
bool servedType(std::uint16_t type) { return type < dbr::kPutAckT || type == dbr::kClassName; }

// Must equal the number of bytes encodeDbr appends for the same type. For example, CTRL double is
// 4 + 4 + 8 + 8 * 8 + 8 = 88, and TIME double is 12 + 4 + 8 = 24.
std::size_t dbrSize(std::uint16_t type) {
  if (type == dbr::kClassName) {
    return kStringSize;
  }
  const std::uint16_t native = nativeOf(type);
  const Family family = familyOf(type);
  const std::size_t value = valueSize(native);
  switch (family) {
    case Family::kPlain:
      return value;
    case Family::kSts:
      return 4 + padBeforeValue(family, native) + value;
    case Family::kTime:
      return 12 + padBeforeValue(family, native) + value;
    case Family::kGr:
    case Family::kCtrl:
      break;
  }
  const std::size_t limits = family == Family::kCtrl ? 8 : 6;
  switch (native) {
    case dbr::kString:
      return 4 + value;
    case dbr::kEnum:
      return 4 + 2 + kEnumStates * kEnumStringSize + value;
    case dbr::kFloat:
    case dbr::kDouble:
      return 4 + 4 + kUnitsSize + limits * value + value;
    case dbr::kChar:
      // Char limits take one byte each, so their count is also their size.
      return 4 + kUnitsSize + limits + 1 + value;
    default:
      return 4 + kUnitsSize + limits * value + value;
  }
}

void encodeDbr(std::vector<std::uint8_t>& out, std::uint16_t type, FieldType native,
               const Reading& reading, const Metadata& metadata, const std::string& className) {
  if (type == dbr::kClassName) {
    wire::putText(out, className, kStringSize);
    return;
  }
  const std::uint16_t value = nativeOf(type);
  const Family family = familyOf(type);
  switch (family) {
    case Family::kPlain:
      break;
    case Family::kSts:
      putAlarm(out, reading);
      break;
    case Family::kTime:
      putAlarm(out, reading);
      putStamp(out, reading.stamp);
      break;
    case Family::kGr:
    case Family::kCtrl:
      putGraphic(out, value, native, reading, metadata, family == Family::kCtrl);
      // putGraphic has already appended the value, so the shared tail below must not run.
      return;
  }
  out.resize(out.size() + padBeforeValue(family, value), 0);
  putValue(out, value, native, reading, metadata);
}

std::string formatNumber(double value, int precision) {
  // The clamp also bounds the text: below 1e16 it is at most a sign, 16 digits, a point and 17
  // decimals, 35 characters, which fits the buffer.
  precision = std::clamp(precision, 0, 17);
  char text[64];
  const bool huge = std::isfinite(value) && std::fabs(value) >= 1e16;
  std::snprintf(text, sizeof text, huge ? "%.*e" : "%.*f", precision, value);
  return text;
}

std::string scalarText(const Scalar& value, FieldType native, const Metadata& metadata) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return *text;
  }
  if (const auto* whole = std::get_if<std::int32_t>(&value)) {
    // An index without a state string falls through and is shown as its decimal number.
    if (native == FieldType::kEnum && *whole >= 0 &&
        static_cast<std::size_t>(*whole) < metadata.enumStrings.size()) {
      return metadata.enumStrings[static_cast<std::size_t>(*whole)];
    }
    return std::to_string(*whole);
  }
  return formatNumber(std::get<double>(value), metadata.precision);
}

std::optional<Scalar> decodeWrite(std::uint16_t type, std::span<const std::uint8_t> payload,
                                  FieldType native, const Metadata& metadata, std::string* why) {
  // Also keeps `type` within valueSize's table. `why` must not be null, as each refusal writes
  // through it.
  if (type >= kNativeTypes) {
    *why = "a write of DBR type " + std::to_string(type) + " (only the plain types are written)";
    return std::nullopt;
  }
  // A client sends a string as long as it is (its NUL and the padding
  // included), not all 40 bytes.
  if (type != dbr::kString && payload.size() < valueSize(type)) {
    *why = "a write of " + std::to_string(payload.size()) + " bytes for DBR type " +
           std::to_string(type);
    return std::nullopt;
  }
  // The value as the client sent it: text, or a number.
  std::optional<std::string> text;
  double number = 0;
  switch (type) {
    case dbr::kString:
      text = payloadText(payload.first(std::min(payload.size(), kStringSize)));
      break;
    case dbr::kShort:
      // The signed cast restores negatives: 0xFFFF is -1 here, but 65535 for an enum.
      number = static_cast<std::int16_t>(wire::get16(payload, 0));
      break;
    case dbr::kFloat:
      number = wire::getFloat(payload, 0);
      break;
    case dbr::kEnum:
      number = wire::get16(payload, 0);
      break;
    case dbr::kChar:
      number = payload[0];
      break;
    case dbr::kLong:
      number = static_cast<std::int32_t>(wire::get32(payload, 0));
      break;
    default:
      number = wire::getDouble(payload, 0);
      break;
  }
  // Decides how a number becomes text: a short 5 is stored in a string field as "5", a double 5
  // with precision 2 as "5.00".
  const bool wholeSource = type != dbr::kFloat && type != dbr::kDouble;
  if (native == FieldType::kString) {
    if (text) {
      return Scalar{*text};
    }
    return Scalar{wholeSource ? std::to_string(static_cast<std::int64_t>(number))
                              : formatNumber(number, metadata.precision)};
  }
  // State names are tried before numbers, by exact match, and the first of two equal names wins.
  // Text matching no state is then parsed as an index, so "2" can still select state 2.
  if (text && native == FieldType::kEnum) {
    for (std::size_t i = 0; i < metadata.enumStrings.size() && i < kEnumStates; ++i) {
      if (metadata.enumStrings[i] == *text) {
        return Scalar{static_cast<std::int32_t>(i)};
      }
    }
  }
  if (text) {
    const auto parsed = parseNumber(*text);
    if (!parsed) {
      *why = "\"" + *text + "\" is not a number" +
             (native == FieldType::kEnum ? " nor a state of the field" : "");
      return std::nullopt;
    }
    number = *parsed;
  }
  // NaN can come from a float, a double or the text "nan". It would slip past the range test below
  // and reach an undefined integer cast; float and double fields keep it.
  if (std::isnan(number) && wholeType(native)) {
    *why = "NaN for a whole-number field";
    return std::nullopt;
  }
  double low = 0, high = 0;
  switch (native) {
    case FieldType::kShort:
      low = std::numeric_limits<std::int16_t>::lowest();
      high = std::numeric_limits<std::int16_t>::max();
      break;
    case FieldType::kEnum:
      // With three states the range is 0 to 2. The empty case is separate because size() - 1 would
      // wrap around.
      high = metadata.enumStrings.empty()
                 ? std::numeric_limits<std::uint16_t>::max()
                 : static_cast<double>(std::min(metadata.enumStrings.size(), kEnumStates) - 1);
      break;
    case FieldType::kChar:
      high = std::numeric_limits<std::uint8_t>::max();
      break;
    case FieldType::kLong:
      low = std::numeric_limits<std::int32_t>::lowest();
      high = std::numeric_limits<std::int32_t>::max();
      break;
    case FieldType::kFloat:
      low = -double{FLT_MAX};
      high = double{FLT_MAX};
      break;
    default:
      // A double field takes the number as it is, infinities and NaN included.
      return Scalar{number};
  }
  // The fraction is dropped before the range test, so 32767.9 is accepted for a short as 32767,
  // while 32768 is refused.
  const double value = wholeType(native) ? std::trunc(number) : number;
  if (!std::isnan(value) && (value < low || value > high)) {
    *why = formatNumber(number, wholeSource ? 0 : 6) + " is outside the field's range " +
           formatNumber(low, 0) + " to " + formatNumber(high, 0);
    return std::nullopt;
  }
  if (native == FieldType::kFloat) {
    // Rounded through float so the Scalar holds a value the field can represent, though it is
    // carried as a double.
    return Scalar{static_cast<double>(static_cast<float>(value))};
  }
  return Scalar{static_cast<std::int32_t>(value)};
}

}  // namespace ca
