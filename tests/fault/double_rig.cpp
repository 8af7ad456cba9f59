#include "tests/fault/double_rig.h"

#include "tests/fault/bus_bench.h"
#include "tests/fault/panel_double.h"

namespace fault {

RunRecord RunOnPanelDouble(const SessionScript& script, long faultAt, FaultKind kind) {
  BusBench bench(faultAt, kind);
  PanelDouble panel(bench.trigger, bench.clock, [&bench] { return bench.trigger.callCount(); });
  panel.stopAtPass(script.stopAfterPasses);
  RunRecord run;

  for (Step step : script.steps) {
    switch (step) {
      case Step::kLoad:
        panel.load();
        break;
      case Step::kSelectAxis2:
        panel.selectAxis(2);
        break;
      case Step::kStepMovement:
        panel.selectMoveStyle(1);
        break;
      case Step::kOriginReturn:
        panel.selectMoveStyle(2);
        break;
      case Step::kShortStep:
        panel.txtStep = "10";
        break;
      case Step::kFarStep:
        panel.txtStep = "9999999";
        break;
      case Step::kStopInWait:
        panel.stopAtPass(kStopInWaitPass);
        break;
      case Step::kPressPlus:
        panel.btnMove_MouseDown(0);
        break;
      case Step::kReleasePlus:
        panel.btnMove_MouseUp(0);
        run.lockedAfterWait |= !panel.closeEnabled();
        break;
      case Step::kPressMinus:
        panel.btnMove_MouseDown(1);
        break;
      case Step::kReleaseMinus:
        panel.btnMove_MouseUp(1);
        run.lockedAfterWait |= !panel.closeEnabled();
        break;
      case Step::kSetPosition:
        panel.setPosition("-500");
        break;
      case Step::kCloseBox:
        panel.closeRequest();
        break;
      case Step::kCloseButton:
        panel.btnClose_Click();
        break;
    }
  }

  run.calls = bench.trigger.calls();
  run.statusShown = panel.statusShown;
  run.positionShown = panel.positionShown;
  run.closed = panel.closed();
  run.hung = panel.passLimitReached() || bench.trigger.limitReached();
  run.openDescriptors = bench.bus.openDescriptors();
  run.waits = panel.waits();
  run.waitsEndedByStop = panel.waitsEndedByStop();
  return run;
}

}  // namespace fault
