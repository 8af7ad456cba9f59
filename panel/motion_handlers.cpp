#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QString>

#include "controller/command_set.h"
#include "controller/entry_ranges.h"
#include "controller/numbers.h"
#include "panel/dlg_set_position.h"
#include "panel/handler_scope.h"
#include "panel/interval_timer.h"
#include "panel/message_box.h"
#include "panel/move_button.h"
#include "panel/standstill_watch.h"
#include "panel/t55t65_control.h"

namespace panel {

namespace {

constexpr int kContinuousMovement = 0;
constexpr int kStepMovement = 1;
constexpr int kOriginReturn = 2;

// Refresh intervals of Timer1 while a jog runs and while a step or origin
// move is waited for.
constexpr int kJogRefreshMs = 50;
constexpr int kWaitRefreshMs = 200;

// One entry test before a move: the entry, its inclusive range and the
// message shown when it is rejected.
struct EntryCheck {
  QLineEdit* T55T65Control::*entry;
  controller::entry_range::Range range;
  const char* message;
};

namespace range = controller::entry_range;

// The press of a jog tests the three speeds.
constexpr EntryCheck kPressChecks[] = {
    {&T55T65Control::txtLSpeed, range::kInitialSpeed, "Input of the initial speed is erroneous."},
    {&T55T65Control::txtRate, range::kContinuousRate,
     "Input of the acceleration rate is erroneous."},
    {&T55T65Control::txtSpeed, range::kDrivingSpeed, "Input of the driving speed is erroneous."},
};

// The release of a step or origin move tests the speeds with a rate that may
// be 0, and the movement amount (also before an origin return). The first
// message begins with a blank.
constexpr EntryCheck kReleaseChecks[] = {
    {&T55T65Control::txtLSpeed, range::kInitialSpeed, " Input of the initial speed is erroneous."},
    {&T55T65Control::txtRate, range::kMoveRate,
     "Input of the acceleration/deceleration rate is erroneous."},
    {&T55T65Control::txtSpeed, range::kDrivingSpeed, "Input of the driving speed is erroneous."},
    {&T55T65Control::txtStep, range::kMovementAmount,
     "Input of the movement amount is erroneous."},
};

// Tests the entries in order; at the first rejection shows its message and
// gives false.
template <std::size_t N>
bool entriesAccepted(T55T65Control& panel, const EntryCheck (&checks)[N]) {
  for (const EntryCheck& check : checks) {
    if (!panel.NumberCheck(panel.*check.entry, check.range.low, check.range.high)) {
      ShowMessage(&panel, QString::fromLatin1(check.message));
      return false;
    }
  }
  return true;
}

// Entry texts go onto the command lines exactly as typed.
std::string typed(const QLineEdit* entry) { return entry->text().toStdString(); }

controller::SpeedTexts typedSpeeds(const T55T65Control& panel) {
  return {typed(panel.txtLSpeed), typed(panel.txtRate), typed(panel.txtSpeed)};
}

// Every line of a move goes out, whatever became of the one before.
void sendLines(controller::ControllerLink& link, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) link.SendCommand(line);
}

}  // namespace

void T55T65Control::btnMove_MouseDown(int index) {
  standstill->stop();
  bStop = false;
  link().ClearServiceRequests();
  if (selectedMoveStyle() != kContinuousMovement) return;  // those start on the release
  if (!entriesAccepted(*this, kPressChecks)) return;
  sendLines(link(), controller::JogLines(selectedAxis(), typedSpeeds(*this), index));
  Timer1->setInterval(kJogRefreshMs);
  Timer1->setEnabled(true);
}

// This handler and the position setting run window events (the wait, the
// modal dialog); each holds its own scope so that a close passing meanwhile
// waits for it, however it was called.
void T55T65Control::btnMove_MouseUp(int index) {
  HandlerScope scope(*this);
  const int style = selectedMoveStyle();
  if (style == kContinuousMovement) {
    btnStop_Click();
    return;
  }
  if (style != kStepMovement && style != kOriginReturn) return;
  if (!entriesAccepted(*this, kReleaseChecks)) return;

  const int axis = selectedAxis();
  const controller::SpeedTexts speeds = typedSpeeds(*this);
  sendLines(link(), style == kStepMovement
                        ? controller::StepMoveLines(axis, speeds, typed(txtStep), index)
                        : controller::OriginReturnLines(axis, speeds, selectedOriginType()));

  bBusy = true;
  EnableControls(false);
  Timer1->setInterval(kWaitRefreshMs);
  Timer1->setEnabled(true);
  link().WaitMotionEnd();
  bBusy = false;
  EnableControls(true);
  Timer1->setInterval(0);
  RefreshDisplay();
}

// A held move button lost the mouse without a release reaching it (the
// window lost activation or is closing, a modal window took the input, the
// button was hidden or disabled). In continuous movement this counts as the release, so
// a jog never runs on unattended. In step and origin movement the release
// would start a move; a lost release starts none.
void T55T65Control::btnMove_MouseLost(int index) {
  (void)index;
  if (selectedMoveStyle() == kContinuousMovement) btnStop_Click();
}

bool T55T65Control::jogHeld() const {
  return selectedMoveStyle() == kContinuousMovement &&
         (btnMove[0]->isHeld() || btnMove[1]->isHeld());
}

void T55T65Control::btnStop_Click() {
  link().SendCommand(controller::StopCommand());
  bStop = true;
  bBusy = false;
  Timer1->setEnabled(false);
  // The axis may still be on its ramp: the display follows it to a standstill.
  standstill->start();
  RefreshDisplay();
}

void T55T65Control::btnClose_Click() {
  btnStop_Click();
  close();
}

void T55T65Control::btnSetPosition_Click() {
  HandlerScope scope(*this);
  if (!link().isConnected()) return;

  // A new dialog for every opening, discarded when the handler ends.
  auto dialog = std::make_unique<DlgSetPosition>(
      [this](QLineEdit* entry, std::int32_t low, std::int32_t high) {
        return NumberCheck(entry, low, high);
      },
      this);
  dialog->exec();
  if (!dialog->OK) return;

  const std::optional<double> value = controller::LeadingNumber(typed(dialog->txtNewPosition));
  const std::optional<std::int32_t> position = value ? controller::Round32(*value) : std::nullopt;
  if (!position) return;  // cannot happen for a value the range check accepted
  controller::SetPosition(link(), selectedAxis(), *position);
  RefreshDisplay();
}

}  // namespace panel
