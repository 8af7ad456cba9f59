#pragma once

// The DBR types: a channel's value (and its alarm, time stamp, display and
// control metadata) as one of the structures of the protocol, converted
// from the channel's native type to the one a client asks for, and a
// client's written value converted back.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ca/channel.h"

namespace ca {

// The DBR type numbers: the native types (0-6), then the same seven again
// in the families STS (+7), TIME (+14), GR (+21) and CTRL (+28), and a few
// of their own.
namespace dbr {
inline constexpr std::uint16_t kString = 0, kShort = 1, kFloat = 2, kEnum = 3, kChar = 4,
                               kLong = 5, kDouble = 6;
inline constexpr std::uint16_t kSts = 7, kTime = 14, kGr = 21, kCtrl = 28;
inline constexpr std::uint16_t kPutAckT = 35, kPutAckS = 36, kStsAckString = 37,
                               kClassName = 38;
}  // namespace dbr

enum class Family { kPlain, kSts, kTime, kGr, kCtrl };

// Lengths on the wire, NUL included.
inline constexpr std::size_t kStringSize = 40, kUnitsSize = 8, kEnumStringSize = 26,
                             kEnumStates = 16;

// Seconds from the POSIX epoch to the EPICS one (1990-01-01 UTC).
inline constexpr std::int64_t kEpicsEpochOffset = 631152000;

// Whether the server answers reads and subscriptions of `type` (the five
// families and DBR_CLASS_NAME).
bool servedType(std::uint16_t type);
// Whether `type` is one of the protocol's at all (0-38).
bool knownType(std::uint16_t type);

// The size of one element's structure of `type` (served types only).
std::size_t dbrSize(std::uint16_t type);

// Appends the structure of served `type` for one element: `reading`
// converted from `native` to the type's value, with the metadata its
// family carries (`className` for DBR_CLASS_NAME). No padding.
void encodeDbr(std::vector<std::uint8_t>& out, std::uint16_t type, FieldType native,
               const Reading& reading, const Metadata& metadata, const std::string& className);

// A written value: `payload` of plain `type` (0-6), one element, converted
// to `native` as the field takes it. Nothing when the type is not a plain
// one, the payload is short, or the value does not convert (a number out of
// the native range, text that is no number, an enum state not there);
// `why` says which.
std::optional<Scalar> decodeWrite(std::uint16_t type, std::span<const std::uint8_t> payload,
                                  FieldType native, const Metadata& metadata, std::string* why);

// A number as the text a client reads: whole numbers in decimal, floating
// point with `precision` (0 to 17) digits after the point, small magnitudes
// too ("-0.000"); exponent form from a magnitude of 1e16 on.
std::string formatNumber(double value, int precision);
// `value` of `native` as text (enum: its state string, when there is one).
std::string scalarText(const Scalar& value, FieldType native, const Metadata& metadata);

}  // namespace ca
