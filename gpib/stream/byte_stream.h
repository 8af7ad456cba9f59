#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace gpib {

// A two-way byte stream to an adapter (a serial port, a TCP connection). Every
// call returns by its deadline; none blocks beyond it.
class ByteStream {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  enum class Got { kBytes, kTimeout, kClosed };

  virtual ~ByteStream() = default;
  // Writes all of `bytes`; false when the stream failed or the deadline passed.
  virtual bool write(const std::string& bytes, Deadline deadline) = 0;
  // Appends at most `limit` bytes that arrive by `deadline` to `into`.
  virtual Got read(std::string& into, std::size_t limit, Deadline deadline) = 0;
  // Drops whatever has arrived and was not read yet.
  virtual void discardInput() = 0;
};

}  // namespace gpib
