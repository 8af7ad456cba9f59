#include "trace_file.h"

#include <cctype>
#include <fstream>

namespace e2e {
namespace {

// Seconds, a full stop and six decimals, then one blank.
TraceLine split(const std::string& line) {
  const std::size_t dot = line.find('.');
  const std::size_t end = dot + 7;
  bool timed = dot != std::string::npos && dot > 0 && end < line.size() && line[end] == ' ';
  for (std::size_t i = 0; timed && i < end; ++i)
    timed = i == dot || std::isdigit(static_cast<unsigned char>(line[i])) != 0;
  if (!timed) return {-1, line};
  return {std::stoll(line.substr(0, dot)) * 1000000 + std::stoll(line.substr(dot + 1, 6)),
          line.substr(end + 1)};
}

}  // namespace

std::vector<TraceLine> ReadTrace(const std::string& path) {
  std::ifstream in(path);
  std::vector<TraceLine> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(split(line));
  return lines;
}

std::vector<std::string> TraceTexts(const std::string& path) {
  std::vector<std::string> texts;
  for (TraceLine& line : ReadTrace(path)) texts.push_back(std::move(line.text));
  return texts;
}

std::string TimeFault(const std::vector<TraceLine>& lines) {
  long long previous = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].micros < 0) return "line " + std::to_string(i + 1) + " has no time: " + lines[i].text;
    if (lines[i].micros < previous)
      return "line " + std::to_string(i + 1) + " goes back in time: " + lines[i].text;
    previous = lines[i].micros;
  }
  return {};
}

}  // namespace e2e
