#pragma once

#include <QWidget>
#include <memory>

namespace panel {

// How the main panel sits on the desktop: a fixed border, a caption with the
// system menu and the close box, no minimise or maximise box, and no button
// on the task bar. The choice of window kind for each platform is made here
// and nowhere else.
//
// On X11 and Wayland the panel is a tool (utility) window, which desktops
// keep off their task bars. On Windows a tool window has a thin caption and
// is left out of Alt+Tab, so there the panel is an ordinary window owned by a
// hidden window: Windows gives an owned window no task-bar button, yet keeps
// it in Alt+Tab, with the normal caption and border.
Qt::WindowFlags PanelWindowFlags();

// The panel's hidden owner on Windows; elsewhere it holds no window. Create it
// before the panel, give widget() to the panel as its parent, and keep it
// until the panel has gone.
class PanelOwner {
 public:
  PanelOwner();
  ~PanelOwner();

  PanelOwner(const PanelOwner&) = delete;
  PanelOwner& operator=(const PanelOwner&) = delete;

  // Null where the panel needs no owner.
  QWidget* widget() const { return owner_.get(); }

 private:
  std::unique_ptr<QWidget> owner_;
};

}  // namespace panel
