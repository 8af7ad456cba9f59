#include "gpib/trace_log.h"

#include <cinttypes>
#include <cstdio>
#include <streambuf>
#include <string>
#include <utility>

namespace gpib {
namespace {

const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

std::string stamp(std::chrono::microseconds time) {
  const std::int64_t us = time.count() < 0 ? 0 : static_cast<std::int64_t>(time.count());
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%06" PRId64 " ", us / 1000000, us % 1000000);
  return text;
}

}  // namespace

std::chrono::microseconds SinceProgramStart() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               kProgramStart);
}

std::chrono::microseconds SinceBoot() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

// Collects the characters of a line; at its end stamps it and writes it, or
// counts it when it repeats the line before.
class TraceLog::Buffer final : public std::streambuf {
 public:
  Buffer(std::ostream& out, TraceClock clock) : out_(out), clock_(std::move(clock)) {}

  ~Buffer() override { finish(); }

  // A last line without its LF, and the count of an open run, go out now; the
  // next line starts afresh.
  void finish() {
    if (!partial_.empty()) endLine();
    endRun();
    haveLast_ = false;
    out_.flush();
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    put(traits_type::to_char_type(c));
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) put(s[i]);
    return n;
  }

  int sync() override {
    out_.flush();
    return out_ ? 0 : -1;
  }

 private:
  void put(char c) {
    if (c == '\n') {
      endLine();
    } else {
      partial_ += c;
    }
  }

  void endLine() {
    const std::chrono::microseconds now = clock_();
    if (haveLast_ && partial_ == last_) {
      ++repeats_;
      lastRepeat_ = now;
    } else {
      endRun();
      out_ << stamp(now) << partial_ << '\n';
      last_ = std::move(partial_);
      haveLast_ = true;
    }
    partial_.clear();
  }

  // Writes how often the last line repeated, if it did.
  void endRun() {
    if (repeats_ == 0) return;
    out_ << stamp(lastRepeat_) << "(last line repeated " << repeats_
         << (repeats_ == 1 ? " time)\n" : " times)\n");
    repeats_ = 0;
  }

  std::ostream& out_;
  TraceClock clock_;
  std::string partial_;
  std::string last_;
  bool haveLast_ = false;
  long long repeats_ = 0;
  std::chrono::microseconds lastRepeat_{0};
};

TraceLog::TraceLog(std::ostream& target, TraceClock clock)
    : std::ostream(nullptr), buffer_(std::make_unique<Buffer>(target, std::move(clock))) {
  rdbuf(buffer_.get());
}

void TraceLog::endRun() {
  flush();
  buffer_->finish();
}

TraceLog::~TraceLog() {
  rdbuf(nullptr);
  buffer_.reset();
}

}  // namespace gpib
