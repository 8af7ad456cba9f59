#pragma once

#include <QPushButton>

namespace panel {

// One member of the indexed pair of move buttons. It reports the press and the
// release of ANY mouse button, with its index; it has no click action, so
// activating it from the keyboard does nothing.
//
// A held button can lose the mouse without a release ever reaching it: its
// window loses activation or is asked to close, a modal window blocks the
// window, or the button is hidden or disabled. The button then reports mouseLost once for that hold,
// and swallows the late release of the same hold should it still arrive, so a
// hold ends either in one mouseUp or in one mouseLost, never in both. A loss
// that happens while the press is still being reported (the press handler
// showed a modal box) is reported right after the press handler has returned.
class MoveButton : public QPushButton {
  Q_OBJECT
 public:
  MoveButton(int index, QWidget* parent = nullptr);

  int index() const { return index_; }

  // A mouse button went down on this button and has neither come up nor been
  // lost.
  bool isHeld() const { return held_; }

 signals:
  void mouseDown(int index);
  void mouseUp(int index);
  void mouseLost(int index);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void loseMouse();

  int index_;
  bool held_ = false;
  bool lost_ = false;            // the current hold was lost: its release is not reported
  bool reportingPress_ = false;  // mouseDown is being emitted
  bool lostInPress_ = false;     // a loss waits for the press report to return
};

}  // namespace panel
