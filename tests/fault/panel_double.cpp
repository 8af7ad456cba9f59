#include "tests/fault/panel_double.h"

#include "controller/numbers.h"

namespace fault {

using std::chrono::milliseconds;

PanelDouble::PanelDouble(gpib::Driver& driver, sim::ManualClock& clock,
                         std::function<long()> callCount)
    : clock_(clock), callCount_(std::move(callCount)), link_(driver, *this) {}

void PanelDouble::setStatusText(const std::string& text) {
  statusShown.push_back({callCount_(), text});
}

void PanelDouble::load() {
  bBusy = false;
  bStop = false;
  link_.iBoard = 0;
  link_.iDevice = 0;
  selectAxis(1);
  board_ = 0;
  connectionHandler();  // address list still without a selection: -1
  address_ = 7;
  connectionHandler();
  txtLSpeed = "100";
  txtRate = "200";
  txtSpeed = "1000";
  selectMoveStyle(0);
  txtStep = "100";
  originType = 0;
  setTimer(milliseconds(0));
}

void PanelDouble::connectionHandler() {
  link_.OpenDevice(static_cast<std::int16_t>(board_), static_cast<std::int16_t>(address_));
  selectAxis(axis_);
}

void PanelDouble::selectAxis(int itemNumber) {
  axis_ = itemNumber;
  if (!link_.isConnected()) return;
  link_.SendCommand(controller::AxisSelectionCommand(axis_));
  RefreshDisplay();
}

void PanelDouble::selectMoveStyle(int index) {
  if (index >= 0 && index <= 2) moveStyle_ = index;
}

void PanelDouble::RefreshDisplay() {
  // As controller::RefreshDisplay does, in two steps, so that each text is
  // stamped with the driver calls made by the time it was known.
  setStatusText(controller::UpdateStatus(link_, axis_));
  const std::string position = controller::PlainDecimal(controller::GetPosition(link_, axis_));
  positionShown.push_back({callCount_(), position});
}

void PanelDouble::setTimer(milliseconds interval) {
  timerInterval_ = interval;
  nextTick_ = clock_.now() + interval;
}

void PanelDouble::btnMove_MouseDown(int index) {
  bStop = false;
  link_.ClearServiceRequests();
  if (moveStyle_ != 0) return;
  link_.SendCommand(controller::ContinuousDriveCommand(axis_, speeds(), index));
  setTimer(milliseconds(50));
}

void PanelDouble::btnMove_MouseUp(int index) {
  if (moveStyle_ == 0) {
    btnStop_Click();
    return;
  }
  if (moveStyle_ == 1) {
    link_.SendCommand(controller::StepDriveCommand(axis_, speeds(), txtStep, index));
  } else {
    link_.SendCommand(controller::OriginTypeCommand(axis_, originType));
    link_.SendCommand(controller::SpeedCommand(axis_, speeds()));
    link_.SendCommand(controller::OriginReturnCommand(axis_));
  }
  bBusy = true;
  setTimer(milliseconds(200));
  pass_ = 0;
  ++waits_;
  link_.WaitMotionEnd();
  if (bStop) ++waitsEndedByStop_;
  bBusy = false;
  setTimer(milliseconds(0));
  RefreshDisplay();
}

void PanelDouble::btnStop_Click() {
  link_.SendCommand(controller::StopCommand());
  bStop = true;
  bBusy = false;
  setTimer(milliseconds(0));
  RefreshDisplay();
}

void PanelDouble::btnClose_Click() {
  btnStop_Click();
  closeRequest();
}

bool PanelDouble::closeRequest() {
  if (bBusy) return false;
  link_.CloseDevice();
  closed_ = true;
  return true;
}

void PanelDouble::setPosition(const std::string& typed) {
  if (!link_.isConnected()) return;
  const std::int32_t value =
      controller::Round32(controller::LeadingNumber(typed).value_or(0)).value_or(0);
  controller::SetPosition(link_, axis_, value);
  RefreshDisplay();
}

void PanelDouble::processEvents(milliseconds maxWait) {
  clock_.advance(maxWait);
  ++pass_;
  if (pass_ == stopAtPass_) btnStop_Click();
  if (pass_ >= kPassLimit && !bStop) {
    passLimitReached_ = true;
    btnStop_Click();
  }
  if (timerInterval_.count() > 0 && clock_.now() >= nextTick_) {
    nextTick_ = clock_.now() + timerInterval_;
    RefreshDisplay();
  }
}

}  // namespace fault
