#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace controller {

// The leading number of a text: blanks, tabs and line feeds are passed over
// wherever they stand; then an optional sign, digits with at most one full
// stop, an optional E or D exponent (either case); or an &H / &O integer form
// (either case), read as signed 16-bit up to FFFF and as signed 32-bit above.
// A text with no digit gives 0.
//
// std::nullopt when the text has no leading number that a double can hold:
// a value beyond double range (1E400) or an &H/&O form wider than 32 bits.
std::optional<double> LeadingNumber(std::string_view text);

// Rounds to the nearest signed 32-bit integer, an exact half going to the
// even neighbour. Values beyond the 32-bit range (and NaN) give nullopt.
std::optional<std::int32_t> Round32(double value);

// An integer as decimal digits with a leading minus sign when negative.
std::string PlainDecimal(std::int64_t value);

}  // namespace controller
