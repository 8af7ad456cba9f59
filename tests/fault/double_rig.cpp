#include "tests/fault/double_rig.h"

#include <chrono>
#include <memory>

#include "sim/clock.h"
#include "sim/simulated_bus.h"
#include "sim/virtual_controller.h"
#include "tests/fault/panel_double.h"
#include "tests/fault/stage.h"

namespace fault {

RunRecord RunOnPanelDouble(const SessionScript& script, long faultAt, FaultKind kind) {
  sim::ManualClock clock;
  clock.advance(std::chrono::seconds(1));
  sim::SimulatedBus bus(clock);
  bus.attachDevice(0, kControllerAddress,
                   std::make_shared<sim::VirtualController>(clock, SmallStage()));
  CallTrigger trigger(bus, 0, kControllerAddress);
  trigger.arm(faultAt, kind);
  PanelDouble panel(trigger, clock, [&trigger] { return trigger.callCount(); });
  panel.stopAtPass(script.stopAfterPasses);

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

  RunRecord run;
  run.calls = trigger.calls();
  run.statusShown = panel.statusShown;
  run.positionShown = panel.positionShown;
  run.closed = panel.closed();
  run.hung = panel.passLimitReached() || trigger.limitReached();
  run.openDescriptors = bus.openDescriptors();
  run.waits = panel.waits();
  run.waitsEndedByStop = panel.waitsEndedByStop();
  return run;
}

}  // namespace fault
