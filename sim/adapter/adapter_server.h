#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "gpib/stream/tcp_socket.h"
#include "sim/adapter/plus_adapter.h"
#include "timing/clock.h"
#include "sim/virtual_controller.h"

namespace sim {

// Faults the simulated adapter can show.
enum class AdapterFault {
  kNone,
  kSilent,     // reads everything, answers nothing
  kGarbled,    // answers with garbled replies and data
  kUnplugged,  // the port goes away: a pseudo-terminal is closed for good, a
               // TCP connection is dropped and new ones are closed at once
};

struct AdapterServerConfig {
  bool tcp = false;  // a TCP port; else a pseudo-terminal
  int port = 0;      // TCP: 0 picks a free one
  // TCP: where the port listens: loopback, or an address of a network the
  // test made for itself.
  std::string address = "127.0.0.1";
  AdapterProfile profile;
  VirtualControllerConfig controller;      // the controller behind the adapter
  std::chrono::microseconds charDelay{0};  // slow characters: a pause after each byte sent
};

// A simulated "++" adapter with a virtual controller behind it, served on a
// thread of its own over a pseudo-terminal or a TCP port (on loopback unless
// it is given another address).
class AdapterServer {
 public:
  AdapterServer(timing::Clock& clock, AdapterServerConfig config);
  ~AdapterServer();
  AdapterServer(const AdapterServer&) = delete;
  AdapterServer& operator=(const AdapterServer&) = delete;

  // Opens the port and starts serving; false with `error` set when it cannot.
  bool start(std::string& error);
  void stop();

  // The pseudo-terminal's device node (its slave side), or the TCP port.
  const std::string& devicePath() const { return path_; }
  int port() const { return port_; }

  void setFault(AdapterFault fault) { fault_ = fault; }
  // Whether a host has the port open (the serving thread's view of it).
  bool hostConnected() const { return hostConnected_; }
  // How many times a host has opened the port or connected.
  long connections() const { return connections_; }
  // How many connections were closed at once because a host was connected.
  long refusedConnections() const { return refusedConnections_; }
  void setCharDelay(std::chrono::microseconds delay) { charDelay_ = delay.count(); }

  // Runs `f` with the adapter and its controller, between the adapter's own
  // steps (they share the serving thread's lock).
  template <typename F>
  auto with(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f(*adapter_, *controller_);
  }

 private:
  void serve();
  void servePty();
  void serveTcp();
  // Takes the host's bytes on `fd`; false when the connection has ended.
  bool pass(int fd);
  void send(int fd, const std::string& bytes);

  timing::Clock& clock_;
  AdapterServerConfig config_;
  std::mutex mutex_;
  std::unique_ptr<VirtualController> controller_;
  std::unique_ptr<PlusAdapter> adapter_;
  std::atomic<AdapterFault> fault_{AdapterFault::kNone};
  std::atomic<long> charDelay_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> hostConnected_{false};
  std::atomic<long> connections_{0};
  std::atomic<long> refusedConnections_{0};
  std::thread thread_;
  int master_ = -1;
  gpib::TcpSocket listener_;
  std::string path_;
  int port_ = 0;
};

}  // namespace sim
