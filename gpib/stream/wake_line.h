#pragma once

namespace gpib {

// Ends another thread's wait on a descriptor at once: the waiting thread
// polls fd() beside its own descriptor, and raise() from any thread makes
// fd() readable until lower(). A pipe, so nothing but POSIX is needed.
class WakeLine {
 public:
  WakeLine();
  ~WakeLine();
  WakeLine(const WakeLine&) = delete;
  WakeLine& operator=(const WakeLine&) = delete;

  // -1 when no pipe could be had: then nothing wakes a wait early.
  int fd() const { return read_; }
  void raise();
  // Whether raise() was called since the last lower(); no waiting.
  bool raised() const;
  void lower();

 private:
  int read_ = -1;
  int write_ = -1;
};

}  // namespace gpib
