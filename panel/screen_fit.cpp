#include "panel/screen_fit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace panel {

namespace {

// The offset along one axis that brings [low, high) into [areaLow, areaHigh),
// the least one; the low end wins when the span is longer than the area.
int shift(int low, int high, int areaLow, int areaHigh) {
  int by = 0;
  if (high > areaHigh) by = areaHigh - high;
  if (low + by < areaLow) by = areaLow - low;
  return by;
}

}  // namespace

QRect FitWithin(const QRect& frame, const QRect& available) {
  if (available.isEmpty()) return frame;
  return frame.translated(
      shift(frame.left(), frame.left() + frame.width(), available.left(),
            available.left() + available.width()),
      shift(frame.top(), frame.top() + frame.height(), available.top(),
            available.top() + available.height()));
}

ScreenFit::ScreenFit(QWidget* window) : QObject(window), window_(window) {}

void ScreenFit::Keep(QWidget* window) { window->installEventFilter(new ScreenFit(window)); }

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    if (event->type() == QEvent::Show && !shown_) {
      shown_ = true;
      fit();
    } else if (event->type() == QEvent::WindowActivate && !activated_) {
      activated_ = true;
      fit();
    }
  }
  return QObject::eventFilter(watched, event);
}

// The screen that holds the window's place; the window's own screen when no
// screen holds it.
void ScreenFit::fit() {
  const QRect client = window_->geometry();
  const QRect frame = window_->frameGeometry();
  QScreen* screen = QGuiApplication::screenAt(client.topLeft());
  if (screen == nullptr) screen = window_->screen();
  if (screen == nullptr) return;
  const QRect fitted = FitWithin(frame, screen->availableGeometry());
  if (fitted == frame) return;
  window_->move(window_->pos() + (fitted.topLeft() - frame.topLeft()));
}

}  // namespace panel
