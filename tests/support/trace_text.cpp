#include "tests/support/trace_text.h"

#include <sstream>

namespace t55test {

std::vector<std::string> TraceLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string WithoutStatus(const std::string& line) { return line.substr(0, line.rfind(" ibsta=")); }

}  // namespace t55test
