#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fuzz {

// A second, independent reading of the leading number of a text, written
// differently from the product's reader so that the fuzz targets can compare
// the two: it first drops every blank, tab and line feed, copies the longest
// number-shaped prefix into a normalised string and lets std::from_chars
// convert it. &H / &O forms are summed digit by digit.
//
// nullopt when the value does not fit a double (1E400) or the &H / &O form is
// wider than 32 bits. A value too small for a double reads as 0.
std::optional<double> ReferenceLeadingNumber(std::string_view text);

// Nearest signed 32-bit integer, ties to even, by the processor's own
// rounding; nullopt outside the 32-bit range and for NaN.
std::optional<std::int32_t> ReferenceRound32(double value);

// The position carried by a reply text: the leading number of everything up
// to and including the CR of the first CR LF, rounded; 0 when there is no
// CR LF, no number, or the number does not fit 32 bits.
std::int32_t ReferencePositionReply(std::string_view reply);

}  // namespace fuzz
