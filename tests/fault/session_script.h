#pragma once

#include <string>
#include <vector>

namespace fault {

// What the operator does in a scripted session, one step at a time.
enum class Step {
  kLoad,          // the start-up: connects board 0, address 7, axis 1
  kSelectAxis2,   // choose "Axis2(Y)"
  kStepMovement,  // choose "Step movement"
  kOriginReturn,  // choose "Origin reversion" ("ORG 1")
  kShortStep,     // movement amount 10
  kFarStep,       // movement amount 9999999: the move outlasts the session
  kStopInWait,    // STOP will be pressed on the 20th pass of the next wait
  kPressPlus,     // mouse press on "(+) >>>"
  kReleasePlus,   // its release: a step or origin move waits for its end
  kPressMinus,    // mouse press on "<<< (-)"
  kReleaseMinus,  // its release
  kSetPosition,   // the dialog accepted -500
  kCloseBox,      // the window's close box
  kCloseButton,   // the Close button: STOP, then the close request
};

struct SessionScript {
  std::string name;
  std::vector<Step> steps;
  // A pass of every wait on which STOP is pressed in any case, so that a move
  // whose end never comes (the controller stopped answering) still ends.
  long stopAfterPasses;
};

// The sessions every fault is injected into.
const std::vector<SessionScript>& SessionScripts();

}  // namespace fault
