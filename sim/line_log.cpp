#include "sim/line_log.h"

#include <cinttypes>
#include <cstdint>
#include <limits>
#include <string_view>

#include "gpib/bounded_integer.h"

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
  const std::string_view view(text);
  if (view.substr(0, kPrefixLength) != kPrefix) return std::nullopt;
  const std::size_t dot = view.find('.', kPrefixLength);
  if (dot == std::string_view::npos || dot + 7 >= view.size() || view[dot + 7] != ' ') {
    return std::nullopt;
  }
  const std::optional<long> seconds = gpib::ReadBoundedInteger(
      view.substr(kPrefixLength, dot - kPrefixLength), 0, std::numeric_limits<long>::max());
  const std::optional<long> micros = gpib::ReadBoundedInteger(view.substr(dot + 1, 6), 0, 999999);
  if (!seconds || !micros) return std::nullopt;
  const auto since = std::chrono::seconds(*seconds) + std::chrono::microseconds(*micros);
  return LoggedLine{std::chrono::steady_clock::time_point(
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(since)),
                    std::string(view.substr(dot + 8))};
}

}  // namespace sim
