#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "gpib/trace_log.h"

namespace bus {

// The bus monitor's output as a program's --trace FILE names it: the file,
// written afresh, or standard error for "-", through a gpib::TraceLog that
// stamps each line with the time since the program started or, with
// `monotonic`, the system's monotonic clock (seconds since boot, to set the
// trace beside other programs' times).
class TraceFile {
 public:
  TraceFile();
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // False with `error` set ("--trace: cannot write 'PATH'.") when the file
  // cannot be written.
  bool open(const std::string& path, bool monotonic, std::string& error);
  bool isOpen() const { return log_ != nullptr; }
  // Whether the lines go to a file of the trace's own (not standard error).
  bool ownFile() const { return file_ != nullptr; }
  // After open().
  gpib::TraceLog& log() { return *log_; }
  // Writes what the log still holds back (the count of an open run of
  // identical lines), for a program that ends without its destructors.
  void endRun();

 private:
  std::unique_ptr<std::ostream> file_;
  std::unique_ptr<gpib::TraceLog> log_;
};

}  // namespace bus
