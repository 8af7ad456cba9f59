#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "gpib/trace_log.h"

namespace bus {

// Where a program's --trace goes: a file of its own, or standard error, with
// the log in front that stamps and folds the lines.
class TraceFile {
 public:
  TraceFile();
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Opens `path` ("-": standard error), the lines stamped by `clock`. False,
  // with `error` set ("--trace: cannot write 'PATH'."), when it cannot be
  // written; nothing is open then.
  bool open(const std::string& path, std::string& error,
            gpib::TraceClock clock = gpib::SinceProgramStart);

  bool isOpen() const { return log_ != nullptr; }
  // The log; only while it is open.
  gpib::TraceLog& log() { return *log_; }
  // Whether the trace goes to a file of its own, not to standard error.
  bool ownFile() const { return file_ != nullptr; }

  // Writes what the log still holds back (the count of an open run of
  // identical lines), for a program that ends without its destructors.
  void endRun();

 private:
  std::unique_ptr<std::ostream> file_;
  std::unique_ptr<gpib::TraceLog> log_;  // writes a run's count when it goes
};

}  // namespace bus
