#pragma once

#include <QObject>
#include <QRect>

class QWidget;

namespace panel {

// Where a window whose frame is `frame` goes so that it lies within
// `available`: where it is when it fits; otherwise moved the least needed to
// fit. A window larger than the area keeps its top-left corner (title bar and
// close box) inside it.
QRect FitWithin(const QRect& frame, const QRect& available);

// Keeps a top-level window on its screen. When the window is first shown at
// the place it was given, and again when it is first activated (by then the
// window manager has added its frame), it is moved by FitWithin into the
// available area of the screen that holds that place - the area without the
// desktop's panels. A window that fits is not moved at all.
class ScreenFit : public QObject {
  Q_OBJECT
 public:
  // Installs the fit on `window`, which owns it.
  static void Keep(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit ScreenFit(QWidget* window);
  void fit();

  QWidget* window_;
  bool shown_ = false;
  bool activated_ = false;
};

}  // namespace panel
