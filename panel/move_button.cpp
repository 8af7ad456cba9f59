#include "panel/move_button.h"

#include <QMouseEvent>

namespace panel {

MoveButton::MoveButton(int index, QWidget* parent) : QPushButton(parent), index_(index) {}

// The button's own handling (the pressed look for the left button) runs first;
// then the press is reported, whichever mouse button it was.
void MoveButton::mousePressEvent(QMouseEvent* event) {
  QPushButton::mousePressEvent(event);
  event->accept();
  emit mouseDown(index_);
}

void MoveButton::mouseReleaseEvent(QMouseEvent* event) {
  QPushButton::mouseReleaseEvent(event);
  event->accept();
  emit mouseUp(index_);
}

}  // namespace panel
