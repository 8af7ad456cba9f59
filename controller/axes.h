#pragma once

#include <array>
#include <cstdint>

namespace controller {

// What every program that drives the controller shares about its axes.

// The axes are numbered 1 to kAxisCount (X, Y, Z, W), as the panel's axis
// list numbers them.
inline constexpr int kAxisCount = 4;

// The origin types of an origin return, numbered 0 up, by the names the
// panel's list and the servers show.
inline constexpr std::array<const char*, 4> kOriginTypeLabels{"ORG 1", "ORG 2", "ORG 3", "ORG 4"};
inline constexpr int kOriginTypeCount = static_cast<int>(kOriginTypeLabels.size());

// The speeds an axis has until someone chooses others: the panel's entries
// at start, and a service's axis before its first speed setting.
inline constexpr std::int32_t kDefaultInitialSpeed = 100;
inline constexpr std::int32_t kDefaultRate = 200;
inline constexpr std::int32_t kDefaultDrivingSpeed = 1000;

}  // namespace controller
