#include "tests/fault/session_script.h"

namespace fault {

const std::vector<SessionScript>& SessionScripts() {
  using S = Step;
  static const std::vector<SessionScript> scripts{
      {"StartUp", {S::kLoad, S::kCloseBox}, 300},
      {"AxisChange", {S::kLoad, S::kSelectAxis2, S::kCloseBox}, 300},
      // Two moves: the second press clears the request left by the first.
      {"StepMovesEndedBySrq",
       {S::kLoad, S::kStepMovement, S::kShortStep, S::kPressPlus, S::kReleasePlus, S::kPressMinus,
        S::kReleaseMinus, S::kCloseBox},
       300},
      {"OriginReturn",
       {S::kLoad, S::kOriginReturn, S::kPressPlus, S::kReleasePlus, S::kCloseBox},
       300},
      {"StopDuringWait",
       {S::kLoad, S::kStepMovement, S::kFarStep, S::kStopInWait, S::kPressPlus, S::kReleasePlus,
        S::kCloseBox},
       300},
      {"PositionSetting", {S::kLoad, S::kSetPosition, S::kCloseBox}, 300},
      {"CloseButton", {S::kLoad, S::kCloseButton}, 300},
  };
  return scripts;
}

}  // namespace fault
