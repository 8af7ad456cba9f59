#pragma once

#include <string>
#include <string_view>

namespace gpib {

// The "++" adapters read their input as lines: an unescaped CR or LF ends a
// line, and a line starting with "++" is a command to the adapter. Data for the
// device therefore goes with an ESC (0x1B) before every CR, LF, ESC and "+",
// so that every byte value reaches the device as given.
inline constexpr char kAdapterEscape = 0x1B;

// `data` escaped for one data line, without the line's own end.
std::string EscapeAdapterData(std::string_view data);

// Whether `byte` needs an ESC before it in a data line.
constexpr bool NeedsAdapterEscape(unsigned char byte) {
  return byte == '\r' || byte == '\n' || byte == kAdapterEscape || byte == '+';
}

}  // namespace gpib
