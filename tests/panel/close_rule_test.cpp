// The close rule: refused while a move is waited for, otherwise device and
// board offline and the panel closed; a close that passes while a handler still
// runs is held until that handler has returned.
#include <QSignalSpy>

#include "panel/handler_scope.h"
#include "panel_fixture.h"

namespace panel::testing {
namespace {

using Calls = std::vector<std::string>;

class CloseRule : public PanelFixture {
 protected:
  void SetUp() override {
    attachController();
    createLoaded();
    panel->show();
  }
};

TEST_F(CloseRule, AtRestTakesDeviceThenBoardOfflineAndSendsNoStop) {
  QSignalSpy closed(panel.get(), &T55T65Control::closed);

  EXPECT_TRUE(panel->close());

  EXPECT_EQ(calls(), (Calls{"ibonl(2, 0)", "ibonl(1, 0)"}));
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_FALSE(panel->link().isConnected());
  EXPECT_EQ(panel->link().iBoard, 0);
}

TEST_F(CloseRule, RefusedWhileBusyAndSilent) {
  QSignalSpy closed(panel.get(), &T55T65Control::closed);
  panel->bBusy = true;

  EXPECT_FALSE(panel->close());

  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(panel->link().isConnected());

  // Once the move is over, the same request closes the panel.
  panel->bBusy = false;
  EXPECT_TRUE(panel->close());
  EXPECT_EQ(closed.count(), 1);
}

TEST_F(CloseRule, RequestWhileAHandlerRunsIsHeldUntilItReturns) {
  QSignalSpy closed(panel.get(), &T55T65Control::closed);
  {
    HandlerScope outer(*panel);
    {
      HandlerScope inner(*panel);  // e.g. STOP run from inside the wait
      panel->close();
    }
    // The outer handler still runs: nothing offline, still open.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->link().isConnected());
  }
  EXPECT_EQ(calls(), (Calls{"ibonl(2, 0)", "ibonl(1, 0)"}));
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(panel->isVisible());
}

// The held request goes through the close rule again when it is carried out.
TEST_F(CloseRule, HeldRequestIsRefusedIfBusyAgainWhenTheHandlerReturns) {
  QSignalSpy closed(panel.get(), &T55T65Control::closed);
  {
    HandlerScope scope(*panel);
    panel->close();
    panel->bBusy = true;
  }
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_TRUE(calls().empty());
}

TEST_F(CloseRule, RequestRefusedWhileBusyIsNotHeld) {
  QSignalSpy closed(panel.get(), &T55T65Control::closed);
  {
    HandlerScope scope(*panel);
    panel->bBusy = true;
    panel->close();
    panel->bBusy = false;
  }
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(panel->isVisible());
}

}  // namespace
}  // namespace panel::testing
