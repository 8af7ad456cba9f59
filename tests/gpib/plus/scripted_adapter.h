#pragma once

#include <chrono>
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
  bool frozen = false;             // takes every line and answers none

  bool write(const std::string& bytes, Deadline) override {
    if (closed) return false;
    for (const char c : bytes) {
      if (c != '\n') {
        partial_ += c;
        continue;
      }
      lines.push_back(partial_);
      if (!frozen) {
        for (std::string& chunk : answer_(partial_)) chunks_.push_back(std::move(chunk));
      }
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
// when it gives none). "++ver real" gets `version` too unless `more` answers
// it (an AR488 whose version string was changed).
inline ScriptedAdapter::Answer Answering(std::string version, ScriptedAdapter::Answer more = {}) {
  return [version, more](const std::string& line) -> std::vector<std::string> {
    if (line == "++ver") return {version + "\r\n"};
    std::vector<std::string> answer = more ? more(line) : std::vector<std::string>{};
    if (line == "++ver real" && answer.empty()) answer.push_back(version + "\r\n");
    return answer;
  };
}

// The driver's end of a scripted adapter that the test owns, so that the
// adapter outlives the stream the driver drops.
class StreamTo final : public gpib::ByteStream {
 public:
  explicit StreamTo(ScriptedAdapter& adapter) : adapter_(adapter) {}
  bool write(const std::string& bytes, Deadline deadline) override {
    return adapter_.write(bytes, deadline);
  }
  Got read(std::string& into, std::size_t limit, Deadline deadline) override {
    return adapter_.read(into, limit, deadline);
  }
  void discardInput() override { adapter_.discardInput(); }

 private:
  ScriptedAdapter& adapter_;
};

// A driver on a scripted adapter; `adapter` is the one the last stream the
// driver opened reaches (each stays there while the board lives).
struct ScriptedBoard {
  explicit ScriptedBoard(ScriptedAdapter::Answer answer, gpib::PlusOptions options = {})
      : driver(
            options,
            [this, answer](std::string& reason,
                           std::chrono::milliseconds) -> std::unique_ptr<gpib::ByteStream> {
              ++opens;
              if (unplugged) return (reason = "unplugged", nullptr);
              adapters.push_back(std::make_unique<ScriptedAdapter>(answer));
              adapter = adapters.back().get();
              adapter->frozen = frozenAdapters;
              return std::make_unique<StreamTo>(*adapter);
            },
            [this](const std::string& line) { notices.push_back(line); }, "test:bus") {}

  std::vector<std::unique_ptr<ScriptedAdapter>> adapters;
  ScriptedAdapter* adapter = nullptr;
  int opens = 0;           // streams the driver has asked for
  bool unplugged = false;  // no stream can be opened
  bool frozenAdapters = false;  // the streams opened from now on reach a frozen adapter
  std::vector<std::string> notices;
  gpib::PlusDriver driver;
};

}  // namespace adapter_test
