#pragma once

// What the Channel Access server core (ca/) serves: one Channel per process
// variable, found by name through a Provider. The core knows nothing of what
// is behind a channel; the records of epics/ implement these classes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ca {

// The native field types of the protocol (DBF_*), numbered as on the wire.
enum class FieldType : std::uint16_t {
  kString = 0,  // 40 characters at most, NUL-terminated on the wire
  kShort = 1,   // DBF_SHORT (a.k.a. INT), 16 bits
  kFloat = 2,
  kEnum = 3,    // 16-bit index into Metadata::enumStrings
  kChar = 4,    // 8 bits
  kLong = 5,    // 32 bits
  kDouble = 6,
};

// Alarm severity and condition (status) as the protocol numbers them.
enum class Severity : std::uint16_t { kNone = 0, kMinor = 1, kMajor = 2, kInvalid = 3 };
enum class Condition : std::uint16_t {
  kNone = 0, kRead = 1, kWrite = 2, kHiHi = 3, kHigh = 4, kLoLo = 5, kLow = 6, kState = 7,
  kCos = 8, kComm = 9, kTimeout = 10, kHwLimit = 11, kCalc = 12, kScan = 13, kLink = 14,
  kSoft = 15, kBadSub = 16, kUdf = 17, kDisable = 18, kSimm = 19, kReadAccess = 20,
  kWriteAccess = 21,
};

// One element: every channel served is a scalar (element count 1).
// Whole-number types (short, enum, char, long) carry an int32; float and
// double a double; string a string.
using Scalar = std::variant<std::int32_t, double, std::string>;

struct Reading {
  Scalar value;
  Condition condition = Condition::kNone;
  Severity severity = Severity::kNone;
  std::chrono::system_clock::time_point stamp{};  // sent as EPICS-epoch seconds + ns
};

// What the GR and CTRL families carry beside the value.
struct Metadata {
  std::string units;      // 8 characters at most on the wire
  std::int16_t precision = 0;
  double displayLow = 0, displayHigh = 0;
  double alarmLow = 0, alarmHigh = 0;      // LOLO / HIHI
  double warningLow = 0, warningHigh = 0;  // LOW / HIGH
  double controlLow = 0, controlHigh = 0;  // CTRL only
  std::vector<std::string> enumStrings;    // kEnum: up to 16, 26 characters each
};

// Who is asking: one TCP circuit, with the names its client sent
// (CLIENT_NAME, HOST_NAME; empty until sent).
struct Client {
  std::uint64_t circuit = 0;  // unique for the life of the server, never reused
  std::string user;
  std::string host;
};

// The answer to a write, as CA status codes say it.
enum class WriteStatus {
  kDone,        // ECA_NORMAL
  kNoAccess,    // ECA_NOWTACCESS (the core sends it without asking the channel)
  kBadValue,    // ECA_BADTYPE / a value the field does not take (ECA_PUTFAIL)
  kFailed,      // ECA_PUTFAIL: refused (limits, a refused move, the bus)
};

// Called once when a write with completion ends (any thread).
using Completion = std::function<void(WriteStatus)>;

// One PV served. Every member is called on the core's network thread; none
// may block on the bus.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual FieldType nativeType() const = 0;
  virtual Reading read() const = 0;
  virtual Metadata metadata() const = 0;
  // Whether the field can be written at all (RBV cannot); the access rules
  // come on top.
  virtual bool writable() const = 0;
  // The record type for DBR_CLASS_NAME ("motor").
  virtual std::string className() const = 0;
  // A write from `client`, its value already converted to the native type.
  // Plain WRITE: `done` is empty. WRITE_NOTIFY: `done` is set and must be
  // called exactly once, now or later (a move: when it has ended); the core
  // answers the client then. A refusal may be returned at once instead
  // (then `done` is not called): any status but kDone returned means
  // "answered now".
  virtual WriteStatus write(const Client& client, const Scalar& value, Completion done) = 0;
};

// The names a server serves.
class Provider {
 public:
  virtual ~Provider() = default;
  // The channel named `name` ("LAB:m1.VAL", or "LAB:m1" for VAL), or
  // nullptr when not served. Called on the network thread.
  virtual std::shared_ptr<Channel> find(std::string_view name) = 0;
  // A circuit closed: its client went away, was killed, or stopped
  // answering keep-alive probes. Called on the network thread.
  virtual void circuitClosed(const Client& client) = 0;
};

// Monitor masks (DBE_*).
inline constexpr std::uint16_t kValueMask = 1, kLogMask = 2, kAlarmMask = 4, kPropertyMask = 8;

}  // namespace ca
