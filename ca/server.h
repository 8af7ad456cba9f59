#pragma once

// The Channel Access server: one network thread serves the name search
// (UDP and TCP), the beacons and every client's TCP circuit for the channels
// a Provider finds by name.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ca/channel.h"

namespace ca {

// An IPv4 address and port, both in host order.
struct Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

struct ServerOptions {
  // The port of the name search and of the TCP circuits
  // (EPICS_CA_SERVER_PORT). When another server holds the TCP port, the
  // circuits take one the system chooses (the search replies name it).
  std::uint16_t port = 5064;
  // The beacons' destination port (EPICS_CA_REPEATER_PORT).
  std::uint16_t repeaterPort = 5065;
  // The interfaces served (EPICS_CAS_INTF_ADDR_LIST); empty: all of them.
  std::vector<std::uint32_t> interfaces;
  // Where beacons go (EPICS_CAS_BEACON_ADDR_LIST; an entry's port defaults
  // to repeaterPort), and whether the broadcast address of every interface
  // is added (EPICS_CAS_AUTO_BEACON_ADDR_LIST, default YES).
  std::vector<Endpoint> beaconAddresses;
  bool autoBeaconAddresses = true;
  // The beacon period at rest (EPICS_CA_BEACON_PERIOD, seconds).
  double beaconPeriod = 15.0;
  // The largest payload a client may send (EPICS_CA_MAX_ARRAY_BYTES, at
  // least 16384).
  std::uint32_t maxPayload = 16384;
  // Whether `client` may write (the channel's writable() comes on top);
  // empty: every client may.
  std::function<bool(const Client&)> mayWrite;
  // Where the server says what it refused or closed (a circuit closed for a
  // bad message, a socket error); empty: nowhere.
  std::function<void(const std::string&)> log;
};

// Reads EPICS_CA_SERVER_PORT, EPICS_CA_REPEATER_PORT,
// EPICS_CAS_INTF_ADDR_LIST, EPICS_CAS_BEACON_ADDR_LIST,
// EPICS_CAS_AUTO_BEACON_ADDR_LIST, EPICS_CA_BEACON_PERIOD and
// EPICS_CA_MAX_ARRAY_BYTES through `lookup` (nullptr: not set). A bad value
// gives nothing, with the variable, the value and the reason in `why`.
using EnvironmentLookup = std::function<const char*(const char* name)>;
std::optional<ServerOptions> serverOptionsFromEnvironment(const EnvironmentLookup& lookup,
                                                          std::string* why);
// The same from the process's environment.
std::optional<ServerOptions> serverOptionsFromEnvironment(std::string* why);

class Server {
 public:
  Server(Provider& provider, ServerOptions options);
  ~Server();  // stop()s
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the sockets and starts the network thread; false with the reason
  // in `why` when a socket cannot be had.
  bool start(std::string* why);
  // Thread-safe: `channel` changed. Its subscriptions whose mask meets
  // `mask` get a fresh read() on the network thread; posts of one channel
  // before the thread gets to them are taken as one (their masks joined).
  void post(const std::shared_ptr<Channel>& channel, std::uint16_t mask);
  // SERVER_DISCONN for every channel of every circuit, then every socket
  // closed and the thread ended. Each circuit's closing is reported to the
  // Provider. Idempotent.
  void stop();

  // After start(): the TCP port the circuits are accepted on, and the UDP
  // port of the name search.
  std::uint16_t tcpPort() const;
  std::uint16_t udpPort() const;
  // The circuits open now (any thread).
  std::size_t circuitCount() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ca
