#pragma once

#include <cstdint>
#include <string_view>

namespace fuzz {

// A second reading of the acceptance rule of a typed entry, for the plain
// number rules (full stop, comma grouping, ASCII signs): the leading number
// lies in low..high, the text holds no full stop, and, apart from blanks and
// tabs around it, the text is a whole signed integer with an optional E or D
// exponent, or an &H / &O form. Comma grouping counts as not accepted: it
// would give the leading number another value than the text.
bool ReferenceAcceptsEntry(std::string_view text, std::int32_t low, std::int32_t high);

}  // namespace fuzz
