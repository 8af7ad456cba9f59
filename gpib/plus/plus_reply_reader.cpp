#include "gpib/plus/plus_reply_reader.h"

#include <algorithm>
#include <cctype>

#include "gpib/bounded_integer.h"
#include "gpib/constants.h"

namespace gpib {
namespace {

// A whole decimal number from `low` to `high`, blanks around it allowed.
// At most six characters, so a long run of zeros is refused.
std::optional<int> decimal(std::string_view text, int low, int high) {
  const std::optional<long> value =
      ReadBoundedInteger(text, low, high, {IntegerForm::Blanks::kAround, false, 6});
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

bool containsNoCase(std::string_view text, std::string_view part) {
  const auto it =
      std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
      });
  return it != text.end();
}

bool isMarker(char c) { return static_cast<unsigned char>(c) == PlusReplyReader::kEoiMarker; }

}  // namespace

void PlusReplyReader::feed(std::string_view bytes) {
  const std::size_t room = kCapacity - std::min(kCapacity, buffer_.size());
  buffer_.append(bytes.substr(0, std::min(room, bytes.size())));
}

void PlusReplyReader::clear() {
  buffer_.clear();
  cut_ = false;
  cutAtEos_ = false;
}

std::optional<std::string> PlusReplyReader::line() {
  const std::size_t lf = buffer_.find('\n');
  std::size_t take = 0;
  std::size_t drop = 0;
  if (lf != std::string::npos && lf <= kMaxLine) {
    take = lf;
    drop = lf + 1;
  } else if (buffer_.size() >= kMaxLine) {
    take = kMaxLine;
    drop = kMaxLine;
  } else {
    return std::nullopt;
  }
  std::string text = buffer_.substr(0, take);
  buffer_.erase(0, drop);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

void PlusReplyReader::startRead(int eos, bool eos8bit) {
  eos_ = eos;
  eos8bit_ = eos8bit;
  cut_ = false;
  cutAtEos_ = false;
}

bool PlusReplyReader::settling() const {
  if (cut_) return true;
  return buffer_.size() == 1 && isMarker(buffer_.front());
}

PlusReplyReader::DataRead PlusReplyReader::readData(std::string& data, std::size_t room,
                                                    bool quiet) {
  std::size_t used = 0;
  while (!cut_ && data.size() < room && used < buffer_.size()) {
    const char c = buffer_[used];
    if (isMarker(c) && used + 1 == buffer_.size()) {
      if (!quiet) break;
      buffer_.erase(0, used + 1);
      return {true, true};
    }
    data += c;
    ++used;
    const unsigned mask = eos8bit_ ? 0xFFu : 0x7Fu;
    if (eos_ >= 0 &&
        (static_cast<unsigned char>(c) & mask) == (static_cast<unsigned>(eos_) & mask)) {
      cut_ = true;
      cutAtEos_ = true;
    }
  }
  buffer_.erase(0, used);
  if (!cut_ && data.size() >= room) cut_ = true;
  if (!cut_) return {};
  // The data has ended; the marker right behind it (and nothing else) tells
  // that the last byte carried END.
  if (buffer_.size() == 1 && isMarker(buffer_.front())) {
    buffer_.clear();
    cut_ = false;
    return {true, true};
  }
  if (buffer_.empty() && !quiet) return {};
  const bool end = cutAtEos_;
  cut_ = false;
  cutAtEos_ = false;
  return {true, end};
}

std::optional<std::uint8_t> ParseStatusByteLine(std::string_view line) {
  const std::optional<int> value = decimal(line, 0, 255);
  if (!value) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

std::optional<bool> ParseSrqLine(std::string_view line) {
  const std::optional<int> value = decimal(line, 0, 1);
  if (!value) return std::nullopt;
  return *value == 1;
}

std::optional<bool> ParseListenerLine(std::string_view line, int pad) {
  if (line.find_first_not_of(" \t") == std::string_view::npos) return false;  // nobody
  bool found = false;
  for (;;) {
    const std::size_t comma = line.find(',');
    const std::string_view item = line.substr(0, comma);
    // An address may come with a secondary address: "pad:sad".
    const std::optional<int> value = decimal(item.substr(0, item.find(':')), 0, kMaxAddress);
    if (!value) return std::nullopt;
    found = found || *value == pad;
    if (comma == std::string_view::npos) return found;
    line.remove_prefix(comma + 1);
  }
}

std::optional<SrqReport> ParseSrqReportLine(std::string_view line) {
  constexpr std::string_view kPrefix = "SRQ:";
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  const std::size_t comma = line.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<int> pad = decimal(line.substr(0, comma), 0, kMaxAddress);
  const std::optional<int> byte = decimal(line.substr(comma + 1), 0, 255);
  if (!pad || !byte) return std::nullopt;
  return SrqReport{*pad, static_cast<std::uint8_t>(*byte)};
}

PlusFamily FamilyOfVersionLine(std::string_view line) {
  if (containsNoCase(line, "AR488")) return PlusFamily::kAr488;
  if (containsNoCase(line, "Prologix")) return PlusFamily::kPrologix;
  return PlusFamily::kUnknown;
}

std::optional<int> Ar488VersionOfLine(std::string_view line) {
  constexpr std::string_view kMark = "ver. ";
  const std::size_t at = line.find(kMark);
  if (!containsNoCase(line, "AR488") || at == std::string_view::npos) return std::nullopt;
  line.remove_prefix(at + kMark.size());
  line = line.substr(0, line.find(','));
  const std::size_t first = line.find('.');
  const std::size_t second = line.find('.', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  const std::optional<int> major = decimal(line.substr(0, first), 0, 9);
  const std::optional<int> minor = decimal(line.substr(first + 1, second - first - 1), 0, 99);
  const std::optional<int> patch = decimal(line.substr(second + 1), 0, 99);
  if (!major || !minor || !patch) return std::nullopt;
  return *major * 10000 + *minor * 100 + *patch;
}

}  // namespace gpib
