#pragma once

#include <cstdint>

namespace controller::entry_range {

// The inclusive ranges that the panel's entries accept, and so the values
// the controller is ever sent for them.
struct Range {
  std::int32_t low;
  std::int32_t high;
  constexpr bool contains(std::int64_t value) const { return value >= low && value <= high; }
};

inline constexpr Range kInitialSpeed{0, 9999};
// A continuous drive needs a rate of at least 1; a step move or an origin
// return takes 0 as well.
inline constexpr Range kContinuousRate{1, 9999};
inline constexpr Range kMoveRate{0, 9999};
inline constexpr Range kDrivingSpeed{1, 240000};
// The movement amount of a step move, without its direction.
inline constexpr Range kMovementAmount{0, 9999999};
// A value for the position counter.
inline constexpr Range kNewPosition{-9999999, 9999999};

}  // namespace controller::entry_range
