#pragma once

#include "controller/status_texts.h"

namespace controller {

// What a status query of one axis found: the state decoded from the axis
// status word, or the bus error that kept the reply from being read.
enum class AxisStatus {
  kAxisSelectionImpossible,
  kInOperation,
  kOriginDetection,
  kStageNotConnected,
  kCwLimitDetection,
  kCcwLimitDetection,
  kStoppage,
  kTransmissionError,  // the query could not be sent
  kReceivingError,     // its reply could not be read, or did not fit the query
};

// The query's reply was not read: no state was decoded.
constexpr bool IsBusError(AxisStatus status) {
  return status == AxisStatus::kTransmissionError || status == AxisStatus::kReceivingError;
}

// The text the Status box shows for `status`.
constexpr const char* StatusText(AxisStatus status) {
  switch (status) {
    case AxisStatus::kAxisSelectionImpossible: return status_text::kAxisSelectionImpossible;
    case AxisStatus::kInOperation: return status_text::kInOperation;
    case AxisStatus::kOriginDetection: return status_text::kOriginDetection;
    case AxisStatus::kStageNotConnected: return status_text::kStageNotConnected;
    case AxisStatus::kCwLimitDetection: return status_text::kCwLimitDetection;
    case AxisStatus::kCcwLimitDetection: return status_text::kCcwLimitDetection;
    case AxisStatus::kStoppage: return status_text::kStoppage;
    case AxisStatus::kTransmissionError: return status_text::kTransmissionError;
    case AxisStatus::kReceivingError: return status_text::kReceivingError;
  }
  return status_text::kReceivingError;
}

}  // namespace controller
