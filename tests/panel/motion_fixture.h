#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "panel/message_box.h"
#include "panel_fixture.h"

namespace panel::testing {

// Lets simulated time run while the panel waits: on every pass of the event
// loop the manual clock moves on by one step, so a move on the virtual
// controller ends after a number of passes, not of real milliseconds.
class ClockPump {
 public:
  // After `maxPasses` passes the pump stops and runs `exhausted` (a move that
  // never ends must fail the test, not hang it).
  ClockPump(timing::ManualClock& clock, std::chrono::milliseconds step, int maxPasses,
            std::function<void()> exhausted);
  ClockPump(const ClockPump&) = delete;
  ClockPump& operator=(const ClockPump&) = delete;

 private:
  QTimer timer_;
  int passes_ = 0;
};

// The loaded panel, shown and active, worked with the mouse. Message boxes are
// recorded in `messages` instead of being shown, unless realMessageBoxes().
class MotionFixture : public PanelFixture {
 public:
  // Another window of the desktop takes the activation from the panel.
  void activateOtherWindow();
  void activatePanel();

 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads and shows the panel; with `attach` the controller answers at board
  // 0, address 7. The start-up traffic is forgotten.
  void open(bool attach = true);

  // From now on message boxes are shown (and block the panel) for real.
  void realMessageBoxes();

  // Mouse on a move button (0: plus direction, 1: minus direction).
  void press(int index, Qt::MouseButton button = Qt::LeftButton);
  void release(int index, Qt::MouseButton button = Qt::LeftButton);
  void click(QWidget* widget);
  void selectMoveStyle(int index);

  // Runs `action` on the first pass of the next event loop: for the release of
  // a step or origin move, inside the wait for its end.
  static void soon(std::function<void()> action);

  QStringList messages;

 private:
  MessageHook previousHook_;
  std::unique_ptr<QWidget> otherWindow_;
};

// The refresh of axis 1 as the bus sees it: status query, position query.
inline const std::vector<std::string> kRefreshX1 = {"%X1", "?X1"};

// In an expected bus sequence: any number (also none) of Timer1 refreshes of
// axis 1 may stand here. Ticks follow the real clock, so tests leave room for
// them instead of counting them.
inline constexpr const char* kTicks = "<ticks>";

// Whether `lines` follow `pattern`, each kTicks matching zero or more
// refreshes of axis 1.
::testing::AssertionResult LinesMatch(const std::vector<std::string>& lines,
                                      const std::vector<std::string>& pattern);

}  // namespace panel::testing
