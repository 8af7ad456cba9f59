#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

// One command line of the stage controller, as understood.
struct ControllerCommand {
  enum class Kind {
    kSelectAxis,     // X1
    kDrive,          // X1L100R200F1000P100UG
    kSpeed,          // X1L100R200F1000
    kOriginType,     // MX1/10
    kOriginReturn,   // X1O
    kStop,           // E
    kSetPosition,    // X1S500, X1SL-500
    kStatusQuery,    // %X1
    kPositionQuery,  // ?X1
  };

  // The pulse count that means "run until stopped".
  static constexpr std::int64_t kEndless = 9999999;

  Kind kind = Kind::kStop;
  int axis = 0;  // 0..3 for X, Y, Z, W
  double lSpeed = 0;
  double rampMs = 0;
  double fSpeed = 0;
  std::optional<std::int64_t> pulses;  // none: run until stopped
  int direction = 1;                   // +1 CW (U), -1 CCW (D)
  int originType = 0;                  // 0..3
  std::int64_t value = 0;              // the new counter value
};

// Reads one line without its terminator. Anything not understood gives no
// command: a malformed line, a value out of range, or trailing characters.
std::optional<ControllerCommand> ParseControllerCommand(std::string_view line);

}  // namespace sim
