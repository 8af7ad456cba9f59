#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "epics/motor_config.h"
#include "epics/motor_record.h"
#include "service_fixture.h"

namespace epics {

using std::chrono::milliseconds;

// A motor record on axis 1 of a stage service in driven mode on the
// simulated bus and a manual clock (service::ServiceFixture), its fields
// read and written through their ca::Channel faces, its posts recorded.
// Jogs are renewed by the test (renew()), never by a thread.
class RecordFixture : public service::ServiceFixture {
 public:
  static constexpr std::uint64_t kCircuit = 41;

  RecordFixture();

  // Makes the service when there is none, then the record of `config`.
  void makeRecord();
  void makeRecord(const MotorConfig& config);

  std::shared_ptr<ca::Channel> channel(const std::string& field) const;
  ca::Reading get(const std::string& field) const { return channel(field)->read(); }
  double number(const std::string& field) const;
  std::int32_t whole(const std::string& field) const;
  // MSTA's bits (a double on the wire, as the motor record serves it).
  std::int32_t statusBits() const { return static_cast<std::int32_t>(number("MSTA")); }

  // A write of `field` from circuit `circuit`; with `wait`, a write with
  // completion, whose answer lands in `answers`.
  ca::WriteStatus put(const std::string& field, const ca::Scalar& value, bool wait = false,
                      std::uint64_t circuit = kCircuit);
  // Runs until DMOV reads 1 (true) or 60 s of clock time have passed.
  bool runUntilDone();
  // One renewal of the running jog, then `step` of clock time, `times` times.
  void renewFor(int times, milliseconds step);

  // Posts since the last clearPosts() of the field `field`.
  int postsOf(const std::string& field) const;
  void clearPosts() { posts.clear(); }

  MotorConfig config;
  std::shared_ptr<service::StageService> shared;
  std::unique_ptr<MotorRecord> record;
  std::string why;
  std::vector<ca::WriteStatus> answers;
  std::vector<std::size_t> postsBeforeAnswer;  // posts.size() at each answer
  std::vector<std::pair<std::shared_ptr<ca::Channel>, std::uint16_t>> posts;
};

}  // namespace epics
