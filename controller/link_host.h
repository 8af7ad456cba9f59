#pragma once

#include <chrono>
#include <string>

namespace controller {

// What the controller link uses of the program it serves: the panel (its
// window) and the stage service (no window: service/bus_worker.h) implement
// it; tests fake it. Each call says what it means to the panel, where the
// names come from, and what a host without a window does.
class LinkHost {
 public:
  virtual ~LinkHost() = default;

  // Takes the text the link reports (a connection failure text): the panel
  // shows it in its Status box (txtStatus); the service keeps it for the
  // snapshots.
  virtual void setStatusText(const std::string& text) = 0;
  // The wait for the end of a move runs: the panel disables its Close button
  // (btnClose) meanwhile; a host with nothing to close ignores it.
  virtual void setCloseEnabled(bool enabled) = 0;
  // The board index of the SRQ test: the item data of the panel's selected
  // board; the service's own board.
  virtual int selectedBoardItemData() const = 0;
  // Whether the wait for the end of a move is to end: the panel's bStop flag,
  // true once STOP was pressed since the last press of a move button.
  virtual bool stopRequested() const = 0;
  // Runs all pending events of the host's own (the panel's window events).
  // When none is pending, waits at most `maxWait` for one to arrive and runs
  // it, so a caller that loops on this does not hold a processor core.
  virtual void processEvents(std::chrono::milliseconds maxWait) = 0;
  // Pauses the calling thread (the 20 ms pause of the listener probe), on the
  // host's clock.
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace controller
