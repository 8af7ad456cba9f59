#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace gpib {

class WakeLine;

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
  // Makes a read that waits for bytes end at once, as at its deadline, while
  // `wake` is raised (null: never). A stream that cannot wait on it ignores it.
  virtual void wakeOn(const WakeLine* wake) { (void)wake; }
};

}  // namespace gpib
