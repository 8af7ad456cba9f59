// Any bytes as a motor file: read, it gives either motors or faults, never
// both; every fault names the file and a line within it; every motor read
// has a record name and its values within their ranges.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "epics/motor_file.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool within(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const epics::MotorFileReading reading = epics::ReadMotorText(text, "fuzz.motors");
  if (!reading.motors.empty() && !reading.errors.empty()) fail("motors and faults");
  const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const std::string& error : reading.errors) {
    if (!error.starts_with("fuzz.motors:")) fail("a fault without the file's name");
    const long line = std::strtol(error.c_str() + 12, nullptr, 10);
    if (line < 1 || line > lines) fail("a fault outside the file's lines");
  }
  for (const epics::MotorConfig& m : reading.motors) {
    if (m.name.empty() || m.name.size() > 60 || m.bus.empty()) fail("a motor without its names");
    if (!within(m.board, 0, 15) || !within(m.address, 0, 30) || !within(m.axis, 1, 4) ||
        !within(m.homf, 1, 4) || !within(m.homr, 1, 4) || !within(m.prec, 0, 15)) {
      fail("a motor's place or choice out of range");
    }
    if (!std::isfinite(m.mres) || m.mres == 0) fail("an MRES of no use");
    if (m.egu.size() > 8 || m.desc.size() > 40) fail("a text beyond its length");
    if (m.llm && m.hlm && *m.llm > *m.hlm) fail("crossed limits");
  }
  return 0;
}
