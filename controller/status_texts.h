#pragma once

namespace controller::status_text {

// Every text the Status box shows, each written here once.

// The state of the selected axis, decoded from its status reply.
inline constexpr const char* kAxisSelectionImpossible = "Axis selection is impossible.";
inline constexpr const char* kInOperation = "In operation";
inline constexpr const char* kOriginDetection = "Origin detection";
inline constexpr const char* kStageNotConnected = "The stage has not been connected.";
inline constexpr const char* kCwLimitDetection = "CW limit detection";
inline constexpr const char* kCcwLimitDetection = "CCW limit detection.";
inline constexpr const char* kStoppage = "Stoppage";

// The status query could not be sent, or its reply not read.
inline constexpr const char* kTransmissionError = "GPIB transmission error has occurred.";
inline constexpr const char* kReceivingError = "GPIB receiving error has occurred.";

// Connecting failed: no such board, the device refused, nothing answered.
inline constexpr const char* kBoardNotFound = "GPIB board is not found.";
inline constexpr const char* kConnectionError = "GPIB connection error";
inline constexpr const char* kDeviceNotFound = "The device is not found.";

}  // namespace controller::status_text
