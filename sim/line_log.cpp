#include "sim/line_log.h"

#include <cinttypes>
#include <cstdint>
#include <cstdlib>

namespace sim {
namespace {

constexpr char kPrefix[] = "received ";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;

}  // namespace

std::function<void(const std::string&)> LineLogger(std::FILE* out) {
  return [out](const std::string& line) {
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    const std::int64_t us = now.count();
    std::fprintf(out, "%s%" PRId64 ".%06" PRId64 " %s\n", kPrefix, us / 1000000, us % 1000000,
                 line.c_str());
    std::fflush(out);
  };
}

std::optional<LoggedLine> ParseLoggedLine(const std::string& text) {
  if (text.compare(0, kPrefixLength, kPrefix) != 0) return std::nullopt;
  const char* start = text.c_str() + kPrefixLength;
  char* end = nullptr;
  const long long seconds = std::strtoll(start, &end, 10);
  if (end == start || *end != '.' || seconds < 0) return std::nullopt;
  const char* fraction = end + 1;
  const long long micros = std::strtoll(fraction, &end, 10);
  if (end != fraction + 6 || *end != ' ' || micros < 0) return std::nullopt;
  const auto since = std::chrono::seconds(seconds) + std::chrono::microseconds(micros);
  return LoggedLine{std::chrono::steady_clock::time_point(
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(since)),
                    std::string(end + 1)};
}

}  // namespace sim
