#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ca/channel.h"
#include "epics/motor_config.h"
#include "service/stage_service.h"

namespace epics {

// Tells the server that `channel` changed, with the monitor mask the change
// meets (ca::Server::post, or a test's record of posts). Thread-safe.
using Poster = std::function<void(const std::shared_ptr<ca::Channel>&, std::uint16_t)>;

// One axis of a stage service as the fields of an EPICS motor record:
// VAL, RBV, DMOV, STOP, SPMG and the rest (motor_fields.h lists them), each
// a ca::Channel of the motor record's own native type.
//
// The record keeps what the motor record keeps of its own (the drive
// position, OFF, DIR, the SET and FOFF modes, SPMG, the speeds in user units,
// the dial limits) and reads the rest from the service's latest snapshot of
// its axis; limits and ranges are the service's.
//
// Each snapshot of its axis posts the fields whose value, alarm or
// metadata changed; the service refreshes a moving axis every 50 ms.
//
// A jog belongs to the circuit that started it: the record renews it with
// the service, on a thread of its own, with a keep-alive of kJogKeepAlive,
// while JOGF or JOGR stays 1 and the circuit is open. circuitClosed() of that
// circuit stops it at once; a renewal that stops coming (the process hung)
// lets the service stop it.
class MotorRecord {
 public:
  static constexpr std::chrono::milliseconds kJogKeepAlive{1000};
  static constexpr std::chrono::milliseconds kJogRenewal{250};

  // Without a renewal thread (driven tests) the caller renews jogs by
  // renewJog().
  enum class Renewal { kThread, kByCaller };

  // Refused, with the reason in `why`, for an axis outside 1 to 4, an MRES
  // that is zero or out of range, or speeds, limits or origin types the
  // service does not take.
  static std::unique_ptr<MotorRecord> create(const MotorConfig& config,
                                             std::shared_ptr<service::StageService> service,
                                             Poster poster, std::string* why,
                                             Renewal renewal = Renewal::kThread);
  ~MotorRecord();
  MotorRecord(const MotorRecord&) = delete;
  MotorRecord& operator=(const MotorRecord&) = delete;

  const std::string& name() const;
  // The channel of field `field` ("VAL", "RBV", ...), or nullptr.
  std::shared_ptr<ca::Channel> field(std::string_view field) const;
  // The circuit went away: a jog it started stops.
  void circuitClosed(std::uint64_t circuit);
  // Renews the running jog with the service when its field is still 1 and
  // its circuit open (the renewal thread's work, every kJogRenewal).
  void renewJog();

  struct Impl;

 private:
  explicit MotorRecord(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// The records by name: "NAME.FIELD" is that field of record NAME, "NAME"
// alone its VAL.
class MotorProvider final : public ca::Provider {
 public:
  // False when a record of that name is there already. Before serving.
  bool add(std::unique_ptr<MotorRecord> record);
  MotorRecord* record(std::string_view name) const;

  std::shared_ptr<ca::Channel> find(std::string_view name) override;
  void circuitClosed(const ca::Client& client) override;

 private:
  std::map<std::string, std::unique_ptr<MotorRecord>, std::less<>> records_;
};

}  // namespace epics
