#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// A program run by a test, ended (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs argv[0] (a path) with `environment` entries ("NAME=value") added to
  // this process's environment, made fixed as tests/toolkit_environment.h
  // says, its output to `logPath`. `inheritFd` (if not
  // -1) stays open in the child. False with `error` set when it cannot start.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::string& logPath, std::string& error, int inheritFd = -1);
  bool running();
  // The exit status once the program has ended within `limit`; -signal when a
  // signal ended it; nullopt while it still runs.
  std::optional<int> waitFor(std::chrono::milliseconds limit);
  // Sends `signalNumber` to the program; false when it is not running.
  bool sendSignal(int signalNumber);
  void terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Polls `done` every 50 ms until it is true or `limit` has passed.
template <typename Done>
bool WaitUntil(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A virtual X display (Xvfb) on a display number it picks itself.
class VirtualDisplay {
 public:
  // False with `error` set when Xvfb is missing or does not come up. `screen`
  // is the screen's width x height x depth.
  bool start(const std::string& workDir, std::string& error,
             const std::string& screen = "1024x768x24");
  const std::string& name() const { return name_; }  // ":N"
  // Ends the X server: every program on it loses its display.
  void stop() { xvfb_.terminate(); }

 private:
  ChildProcess xvfb_;
  std::string name_;
};

// Where an executable is found on PATH; empty when it is not.
std::string FindOnPath(const std::string& program);

// Asks the top-level window titled `title` on `display` to close, as its close
// box does (WM_DELETE_WINDOW). False when no such window is there.
bool RequestWindowClose(const std::string& display, const std::string& title);
// Whether a top-level window titled `title` is mapped on `display`.
bool WindowShown(const std::string& display, const std::string& title);

}  // namespace e2e
