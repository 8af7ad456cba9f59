#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <cstdint>

#include "controller/axes.h"
#include "controller/command_set.h"
#include "panel/handler_scope.h"
#include "panel/interval_timer.h"
#include "panel/move_button.h"
#include "panel/standstill_watch.h"
#include "panel/t55t65_control.h"

// The start-up, the handlers of the setting lists and drive-method options,
// and the display of the selected axis.

namespace panel {

int T55T65Control::selectedAxis() const {
  return cmbAxis->currentIndex() < 0 ? 1 : cmbAxis->currentData().toInt();
}

int T55T65Control::selectedOriginType() const {
  return cmbOrg->currentIndex() < 0 ? 0 : cmbOrg->currentData().toInt();
}

int T55T65Control::selectedMoveStyle() const {
  for (int i = 0; i < static_cast<int>(optMoveStyle.size()); ++i) {
    if (optMoveStyle[i]->isChecked()) return i;
  }
  return -1;
}

// A selection made from code runs the list's handler at once, also when the
// list already shows that item.
void T55T65Control::selectFromCode(QComboBox* list, int index, void (T55T65Control::*handler)()) {
  if (list->currentIndex() == index) {
    HandlerScope scope(*this);
    (this->*handler)();
  } else {
    list->setCurrentIndex(index);
  }
}

void T55T65Control::load() {
  bBusy = false;
  bStop = false;
  link_.iBoard = 0;
  link_.iDevice = 0;
  selectFromCode(cmbAxis, 0, &T55T65Control::cmbAxis_Click);
  selectFromCode(cmbBoardNumber, 0, &T55T65Control::cmbBoardNumber_Click);
  selectFromCode(cmbAddress, 7, &T55T65Control::cmbAddress_Click);
  txtLSpeed->setText(QString::number(controller::kDefaultInitialSpeed));
  txtRate->setText(QString::number(controller::kDefaultRate));
  txtSpeed->setText(QString::number(controller::kDefaultDrivingSpeed));
  if (optMoveStyle[0]->isChecked()) {
    optMoveStyle_Click(0);
  } else {
    optMoveStyle[0]->setChecked(true);
  }
  txtStep->setText(QStringLiteral("100"));
  cmbOrg->setCurrentIndex(0);
  Timer1->setEnabled(false);
}

void T55T65Control::cmbBoardNumber_Click() { connectionHandler(); }

void T55T65Control::cmbAddress_Click() { connectionHandler(); }

void T55T65Control::connectionHandler() {
  const int board = cmbBoardNumber->currentIndex();
  const int address = cmbAddress->currentIndex();
  link_.OpenDevice(static_cast<std::int16_t>(board), static_cast<std::int16_t>(address));
  cmbAxis_Click();
}

void T55T65Control::cmbAxis_Click() {
  if (!link_.isConnected()) return;
  link_.SendCommand(controller::AxisSelectionCommand(selectedAxis()));
  RefreshDisplay();
}

void T55T65Control::optMoveStyle_Click(int index) {
  const bool origin = index == 2;
  if (index < 0 || index > 2) return;
  btnMove[0]->setText(origin ? QStringLiteral("Origin GO") : QStringLiteral("(+) >>>"));
  btnMove[1]->setText(origin ? QStringLiteral("Origin GO") : QStringLiteral("<<< (-)"));
  txtStep->setEnabled(index == 1);
  setFace(txtStep, index == 1 ? Face::WindowBackground : Face::ButtonFace);
  cmbOrg->setEnabled(origin);
  setFace(cmbOrg, origin ? Face::WindowBackground : Face::ButtonFace);
}

void T55T65Control::RefreshDisplay() {
  const controller::DisplayTexts texts = controller::RefreshDisplay(link_, selectedAxis());
  setStatusText(texts.status);
  txtPosition->setText(QString::fromStdString(texts.position));
  standstill->refreshed(texts.axisStatus);
}

}  // namespace panel
