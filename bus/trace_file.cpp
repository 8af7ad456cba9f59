/*
 * Opens the stream for a trace and puts a log on top of it, with the clock chosen at opening;
 * file_ stays null for standard error, which is how ownFile() tells the two apart.
 */
#include "bus/trace_file.h"

#include <chrono>
#include <fstream>
#include <iostream>

namespace bus {

TraceFile::TraceFile() = default;
TraceFile::~TraceFile() = default;

bool TraceFile::open(const std::string& path, bool monotonic, std::string& error) {
  std::ostream* out = &std::cerr;
  if (path != "-") {
    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    // Tested before file_ and log_ are touched, so a failed open leaves both as they were.
    if (!*file) {
      error = "--trace: cannot write '" + path + "'.";
      return false;
    }
    file_ = std::move(file);
    out = file_.get();
  }
  gpib::TraceClock clock = gpib::SinceProgramStart;
  if (monotonic) {
    clock = [] {
      return std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now().time_since_epoch());
    };
  }
  log_ = std::make_unique<gpib::TraceLog>(*out, clock);
  return true;
}

void TraceFile::endRun() {
  if (log_) log_->endRun();
}

}  // namespace bus
