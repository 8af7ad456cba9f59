#include <QComboBox>
#include <QKeySequence>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>

#include "panel/handler_scope.h"
#include "panel/interval_timer.h"
#include "panel/move_button.h"
#include "panel/return_clicks.h"
#include "panel/standstill_watch.h"
#include "panel/t55t65_control.h"
#include "panel/wheel_guard.h"

// Which event of which control runs which handler. Every handler runs inside a
// HandlerScope, so the close rule can hold a close until it has returned.

namespace panel {

void T55T65Control::connectEvents() {
  auto handler = [this](auto member) {
    return [this, member]() {
      HandlerScope scope(*this);
      (this->*member)();
    };
  };
  connect(cmbBoardNumber, &QComboBox::currentIndexChanged, this,
          handler(&T55T65Control::cmbBoardNumber_Click));
  connect(cmbAddress, &QComboBox::currentIndexChanged, this,
          handler(&T55T65Control::cmbAddress_Click));
  connect(cmbAxis, &QComboBox::currentIndexChanged, this, handler(&T55T65Control::cmbAxis_Click));
  for (int i = 0; i < static_cast<int>(optMoveStyle.size()); ++i) {
    connect(optMoveStyle[i], &QRadioButton::toggled, this, [this, i](bool checked) {
      if (!checked) return;
      HandlerScope scope(*this);
      optMoveStyle_Click(i);
    });
  }
  connect(Timer1, &IntervalTimer::tick, this, handler(&T55T65Control::RefreshDisplay));
  connect(standstill, &StandstillWatch::refreshDue, this, handler(&T55T65Control::RefreshDisplay));
  for (MoveButton* b : btnMove) {
    connect(b, &MoveButton::mouseDown, this, [this](int index) {
      HandlerScope scope(*this);
      btnMove_MouseDown(index);
    });
    connect(b, &MoveButton::mouseUp, this, [this](int index) {
      HandlerScope scope(*this);
      btnMove_MouseUp(index);
    });
    connect(b, &MoveButton::mouseLost, this, [this](int index) {
      HandlerScope scope(*this);
      btnMove_MouseLost(index);
    });
  }
  connect(btnStop, &QPushButton::clicked, this, handler(&T55T65Control::btnStop_Click));
  connect(btnClose, &QPushButton::clicked, this, handler(&T55T65Control::btnClose_Click));
  connect(btnSetPosition, &QPushButton::clicked, this,
          handler(&T55T65Control::btnSetPosition_Click));

  // Esc anywhere in the panel is STOP; a modal window open over it takes the
  // keys itself. The move buttons stay mouse-only.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, handler(&T55T65Control::btnStop_Click));
  auto* enter = new ReturnClicks(this);
  for (QPushButton* b : {btnStop, btnSetPosition, btnClose}) enter->watch(b);
  auto* wheel = new WheelGuard(this);
  for (QComboBox* c : {cmbBoardNumber, cmbAddress, cmbAxis, cmbOrg}) wheel->guard(c);
}

}  // namespace panel
