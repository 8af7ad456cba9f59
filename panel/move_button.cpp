#include "panel/move_button.h"

#include <QEvent>
#include <QHideEvent>
#include <QMouseEvent>

namespace panel {

MoveButton::MoveButton(int index, QWidget* parent) : QPushButton(parent), index_(index) {
  // The close request reaches the window, not its buttons, and it must count
  // as a loss before the close rule takes the device offline.
  if (parent != nullptr) parent->window()->installEventFilter(this);
}

bool MoveButton::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && event->type() == QEvent::Close) loseMouse();
  return QPushButton::eventFilter(watched, event);
}

bool MoveButton::event(QEvent* event) {
  // Another window took the activation, or a modal window opened over the
  // panel: the release would go elsewhere or nowhere.
  if (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::WindowBlocked) {
    loseMouse();
  }
  return QPushButton::event(event);
}

// The button's own handling (the pressed look for the left button) runs first;
// then the press is reported, whichever mouse button it was.
void MoveButton::mousePressEvent(QMouseEvent* event) {
  QPushButton::mousePressEvent(event);
  event->accept();
  held_ = true;
  lost_ = false;
  reportingPress_ = true;
  emit mouseDown(index_);
  reportingPress_ = false;
  if (lostInPress_) {
    lostInPress_ = false;
    emit mouseLost(index_);
  }
}

void MoveButton::mouseReleaseEvent(QMouseEvent* event) {
  QPushButton::mouseReleaseEvent(event);
  event->accept();
  const bool allUp = event->buttons() == Qt::NoButton;
  if (lost_) {
    if (allUp) lost_ = false;  // the late end of a hold already reported as lost
    return;
  }
  held_ = !allUp;
  emit mouseUp(index_);
}

void MoveButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::EnabledChange && !isEnabled()) loseMouse();
}

void MoveButton::hideEvent(QHideEvent* event) {
  QPushButton::hideEvent(event);
  loseMouse();
}

void MoveButton::loseMouse() {
  if (!held_) return;
  held_ = false;
  lost_ = true;
  setDown(false);
  if (reportingPress_) {
    lostInPress_ = true;
    return;
  }
  emit mouseLost(index_);
}

}  // namespace panel
