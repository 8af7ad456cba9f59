#pragma once

#include <string>
#include <vector>

namespace e2e {

// One line of the program's bus trace (--trace FILE): the time in front of it
// and the rest of the line.
struct TraceLine {
  long long micros = -1;  // -1: the line does not begin with a time
  std::string text;       // the whole line when it has no time
};

// The lines of the trace file at `path` as they stand now.
std::vector<TraceLine> ReadTrace(const std::string& path);
// The same lines without their times: the monitor's own text.
std::vector<std::string> TraceTexts(const std::string& path);
// Empty when every line begins with its time ("12.003417 ") and the times
// never go back; otherwise the first line that breaks that, and why.
std::string TimeFault(const std::vector<TraceLine>& lines);

}  // namespace e2e
