#include "soak/memory_use.h"

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace soak {

MemoryUse ReadMemoryUse() {
  MemoryUse use;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    fields >> use.residentKiB;
    break;
  }
  // uordblks: the heap's allocated blocks; hblkhd: blocks mapped on their own.
  const struct mallinfo2 info = mallinfo2();
  use.mallocInUse = info.uordblks + info.hblkhd;
  return use;
}

std::string FormatKiB(double kib, bool withSign) {
  char text[32];
  std::snprintf(text, sizeof text, withSign ? "%+.1f KiB" : "%.1f KiB", kib);
  return text;
}

}  // namespace soak
