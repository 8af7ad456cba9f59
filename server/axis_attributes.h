#pragma once

// The names of the T55T65Axis device's attributes, as clients know them: the
// class declares them, the device reads its soft limits and pushes its
// events by them.

namespace server::attribute {

// The motor in user units.
inline constexpr char kPosition[] = "Position";
inline constexpr char kDialPosition[] = "DialPosition";
inline constexpr char kStepPerUnit[] = "Step_per_unit";
inline constexpr char kSign[] = "Sign";
inline constexpr char kOffset[] = "Offset";
inline constexpr char kVelocity[] = "Velocity";
inline constexpr char kBaseRate[] = "Base_rate";
inline constexpr char kAcceleration[] = "Acceleration";
inline constexpr char kDeceleration[] = "Deceleration";
// The same as the controller counts.
inline constexpr char kDialPositionPulses[] = "DialPositionPulses";
inline constexpr char kVelocityPulses[] = "VelocityPulses";
inline constexpr char kBaseRatePulses[] = "BaseRatePulses";
inline constexpr char kAccelerationRate[] = "AccelerationRate";
// The switches and the origin return.
inline constexpr char kLimitSwitches[] = "Limit_switches";
inline constexpr char kOriginType[] = "OriginType";
// Tango's own.
inline constexpr char kState[] = "State";
inline constexpr char kStatus[] = "Status";

// Pushed by the device itself, to change and archive subscribers.
inline constexpr const char* kPushed[] = {kPosition, kDialPosition, kDialPositionPulses,
                                          kState,    kStatus,       kLimitSwitches};

}  // namespace server::attribute
