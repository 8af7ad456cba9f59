#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gpib/plus/plus_driver.h"
#include "gpib/stream/byte_stream.h"

namespace adapter_test {

// An adapter played from a script: each line the host writes gets the chunks
// `answer` gives for it, handed out one per read. No real port.
class ScriptedAdapter final : public gpib::ByteStream {
 public:
  using Answer = std::function<std::vector<std::string>(const std::string& line)>;
  explicit ScriptedAdapter(Answer answer) : answer_(std::move(answer)) {}

  std::vector<std::string> lines;  // what the host wrote, one entry per line
  bool closed = false;             // the port has gone: reads and writes fail

  bool write(const std::string& bytes, Deadline) override {
    if (closed) return false;
    for (const char c : bytes) {
      if (c != '\n') {
        partial_ += c;
        continue;
      }
      lines.push_back(partial_);
      for (std::string& chunk : answer_(partial_)) chunks_.push_back(std::move(chunk));
      partial_.clear();
    }
    return true;
  }
  Got read(std::string& into, std::size_t limit, Deadline deadline) override {
    if (closed) return Got::kClosed;
    if (chunks_.empty()) {
      std::this_thread::sleep_until(deadline);
      return Got::kTimeout;
    }
    std::string& chunk = chunks_.front();
    into += chunk.substr(0, limit);
    chunk.erase(0, limit);
    if (chunk.empty()) chunks_.pop_front();
    return Got::kBytes;
  }
  void discardInput() override {}

 private:
  Answer answer_;
  std::string partial_;
  std::deque<std::string> chunks_;
};

// Answers ++ver as `version` and the other commands with `more` (no answer
// when it gives none).
inline ScriptedAdapter::Answer Answering(std::string version, ScriptedAdapter::Answer more = {}) {
  return [version, more](const std::string& line) -> std::vector<std::string> {
    if (line == "++ver") return {version + "\r\n"};
    return more ? more(line) : std::vector<std::string>{};
  };
}

// A driver on a scripted adapter; `adapter` is the one the last ibfind opened.
struct ScriptedBoard {
  explicit ScriptedBoard(ScriptedAdapter::Answer answer, gpib::PlusOptions options = {})
      : driver(
            options,
            [this, answer](std::string&) {
              auto stream = std::make_unique<ScriptedAdapter>(answer);
              adapter = stream.get();
              return stream;
            },
            [this](const std::string& line) { notices.push_back(line); }, "test:bus") {}

  ScriptedAdapter* adapter = nullptr;
  std::vector<std::string> notices;
  gpib::PlusDriver driver;
};

}  // namespace adapter_test
