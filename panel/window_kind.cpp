#include "panel/window_kind.h"

namespace panel {

Qt::WindowFlags PanelWindowFlags() {
  const Qt::WindowFlags frame = Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                Qt::MSWindowsFixedSizeDialogHint;
#ifdef Q_OS_WIN
  // A top-level widget with a parent gets that parent's window as its owner.
  return Qt::Window | frame;
#else
  return Qt::Tool | frame;
#endif
}

PanelOwner::PanelOwner() {
#ifdef Q_OS_WIN
  owner_ = std::make_unique<QWidget>(nullptr, Qt::Window);
  // The owner needs a native window, which it gets without being shown.
  owner_->winId();
#endif
}

PanelOwner::~PanelOwner() = default;

}  // namespace panel
