#pragma once

#include <string>
#include <vector>

namespace t55test {

// The lines of the bus monitor's text, without their line ends.
std::vector<std::string> TraceLines(const std::string& text);

// A traced call without the status word and count the monitor writes after
// it ("ibwrt(2, \"X1\\r\\n\", 4)"); a line without them (a marker) whole.
std::string WithoutStatus(const std::string& line);

}  // namespace t55test
