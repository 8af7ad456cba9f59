#include "bus/trace_file.h"

#include <fstream>
#include <iostream>

namespace bus {

TraceFile::TraceFile() = default;
TraceFile::~TraceFile() = default;

bool TraceFile::open(const std::string& path, std::string& error, gpib::TraceClock clock) {
  std::ostream* out = &std::cerr;
  if (path != "-") {
    auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc);
    if (!*file) {
      error = "--trace: cannot write '" + path + "'.";
      return false;
    }
    file_ = std::move(file);
    out = file_.get();
  }
  log_ = std::make_unique<gpib::TraceLog>(*out, std::move(clock));
  return true;
}

void TraceFile::endRun() {
  if (log_) log_->endRun();
}

}  // namespace bus
