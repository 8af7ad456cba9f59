#include "gpib/plus/plus_escape.h"

namespace gpib {

std::string EscapeAdapterData(std::string_view data) {
  std::string line;
  line.reserve(data.size() + data.size() / 4 + 1);
  for (const char c : data) {
    if (NeedsAdapterEscape(static_cast<unsigned char>(c))) line += kAdapterEscape;
    line += c;
  }
  return line;
}

}  // namespace gpib
