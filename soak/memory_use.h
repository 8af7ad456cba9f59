#pragma once

#include <cstddef>
#include <string>

namespace soak {

// The process's memory at one moment: what the system holds resident for it,
// and the finer figure of what the C library's allocator has handed out and
// not yet got back.
struct MemoryUse {
  long residentKiB = 0;         // VmRSS of /proc/self/status; 0 when not readable
  std::size_t mallocInUse = 0;  // bytes in allocated blocks, heap and mapped
};

MemoryUse ReadMemoryUse();

// "12345 KiB" style figures, with a sign for differences.
std::string FormatKiB(double kib, bool withSign = false);

}  // namespace soak
