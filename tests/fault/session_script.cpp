#include "tests/fault/session_script.h"

namespace fault {

const std::vector<SessionScript>& SessionScripts() {
  using S = Step;
  static const std::vector<SessionScript> scripts{
      {"StartUp", {S::kLoad, S::kCloseBox}, 1000},
      {"AxisChange", {S::kLoad, S::kSelectAxis2, S::kCloseBox}, 1000},
      {"StepMoveEndedBySrq",
       {S::kLoad, S::kStepMovement, S::kPressPlus, S::kReleasePlus, S::kCloseBox},
       1000},
      {"OriginReturn",
       {S::kLoad, S::kOriginReturn, S::kPressPlus, S::kReleasePlus, S::kCloseBox},
       1000},
      {"StopDuringWait",
       {S::kLoad, S::kStepMovement, S::kFarStep, S::kStopInWait, S::kPressPlus, S::kReleasePlus,
        S::kCloseBox},
       1000},
      {"PositionSetting", {S::kLoad, S::kSetPosition, S::kCloseBox}, 1000},
      {"CloseButton", {S::kLoad, S::kCloseButton}, 1000},
  };
  return scripts;
}

}  // namespace fault
