// The panel as the host of the link's wait for the end of a move, and the
// tick of Timer1.
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include "panel/interval_timer.h"
#include "panel_fixture.h"

namespace panel::testing {
namespace {

using Calls = std::vector<std::string>;

class WaitAndTimer : public PanelFixture {};

// The wait for the end of a move runs the window's events through the panel:
// a STOP that is already queued, and one that arrives while the wait sleeps
// for lack of events, both end it.
TEST_F(WaitAndTimer, WaitForTheEndOfAMoveRunsPendingAndLaterWindowEvents) {
  attachController();
  createLoaded();
  for (int delayMs : {0, 5}) {
    SCOPED_TRACE(delayMs);
    panel->bStop = false;
    QTimer::singleShot(delayMs, panel.get(), [this] {
      EXPECT_FALSE(panel->btnClose->isEnabled());  // disabled while waiting
      panel->bStop = true;
    });
    panel->link().WaitMotionEnd();
    EXPECT_TRUE(panel->bStop);
    EXPECT_TRUE(panel->btnClose->isEnabled());
  }
}

TEST_F(WaitAndTimer, TimerTickRefreshesTheSelectedAxis) {
  attachController();
  createLoaded();
  panel->cmbAxis->setCurrentIndex(1);
  clearTrace();

  emit panel->Timer1->tick();

  EXPECT_EQ(writtenLines(), (Calls{"%Y1", "?Y1"}));
  EXPECT_EQ(statusText(), "Stoppage");
}

}  // namespace
}  // namespace panel::testing
