#pragma once

#include <chrono>
#include <string>

namespace controller {

// What the controller link uses of the panel. The panel implements it; tests
// fake it.
class LinkHost {
 public:
  virtual ~LinkHost() = default;

  // Replaces the text of the Status box (txtStatus).
  virtual void setStatusText(const std::string& text) = 0;
  // Enables or disables the Close button (btnClose).
  virtual void setCloseEnabled(bool enabled) = 0;
  // The item data of the selected entry of the board list (the board index).
  virtual int selectedBoardItemData() const = 0;
  // The panel's bStop flag: true once STOP was pressed since the last press
  // of a move button.
  virtual bool stopRequested() const = 0;
  // Runs all pending window events. When none is pending, waits at most
  // `maxWait` for one to arrive and runs it, so a caller that loops on this
  // does not hold a processor core.
  virtual void processEvents(std::chrono::milliseconds maxWait) = 0;
  // Pauses the calling thread (the 20 ms pause of the listener probe).
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace controller
