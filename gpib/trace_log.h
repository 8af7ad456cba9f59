#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>

namespace gpib {

// Where the bus monitor's times come from: the time since the program
// started, or the system's monotonic clock (since boot, to set a trace beside
// other programs' times).
using TraceClock = std::function<std::chrono::microseconds()>;
std::chrono::microseconds SinceProgramStart();
std::chrono::microseconds SinceBoot();

// The bus monitor's output stream. Every line written to it goes on to `target`
// with the time in front, in seconds with six decimals:
//   12.003417 ibwait(0, 0x0000) ibsta=0x0100 CMPL
// A run of identical lines (the wait for the end of a move tests SRQ about a
// thousand times a second) is written once. When the run ends - another line
// comes, or the log is destroyed - one line says how many more times it came,
// stamped with the time of the last of them:
//   12.513000 (last line repeated 998 times)
// A flush passes each written line on at once; only the repetitions wait.
class TraceLog final : public std::ostream {
 public:
  explicit TraceLog(std::ostream& target, TraceClock clock = SinceProgramStart);
  ~TraceLog() override;
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Writes the count of a run still open now, and flushes; for a program that
  // is about to end without its destructors.
  void endRun();

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace gpib
