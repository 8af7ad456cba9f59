#pragma once

#include <QPushButton>

namespace panel {

// One member of the indexed pair of move buttons. It reports the press and the
// release of ANY mouse button, with its index; it has no click action, so
// activating it from the keyboard does nothing.
class MoveButton : public QPushButton {
  Q_OBJECT
 public:
  MoveButton(int index, QWidget* parent = nullptr);

  int index() const { return index_; }

 signals:
  void mouseDown(int index);
  void mouseUp(int index);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int index_;
};

}  // namespace panel
