#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

// Reads back one double-quoted string of the bus trace: \r \n \" \\ and \xNN
// (exactly two hex digits) stand for their bytes, every other character must
// be printable ASCII and stands for itself. nullopt when `quoted` is not such
// a string, including a bare quote or backslash inside it.
std::optional<std::string> UnescapeQuoted(std::string_view quoted);

}  // namespace fuzz
