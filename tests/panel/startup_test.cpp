// The start-up: what the operator first sees, and what went over the bus, with
// and without a controller.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "panel/interval_timer.h"
#include "panel/move_button.h"
#include "panel_fixture.h"

namespace panel::testing {
namespace {

using Calls = std::vector<std::string>;

class StartUp : public PanelFixture {};

TEST_F(StartUp, ConnectsAtBoardZeroAddressSevenAndShowsAxisOne) {
  attachController();
  controller->recordReceivedLines();
  create().load();

  // Step 3 tries address -1 (no selection yet), step 4 takes the board offline
  // and connects at 7; the axis handler then sends X1 and refreshes.
  EXPECT_EQ(calls(), (Calls{
                         "ibfind(\"GPIB0\") = 1",
                         "ibconfig(1, 7, 0)",
                         "ibdev(0, -1, 0, 11, 1, 0x140A) = -1",
                         "ibonl(1, 0)",
                         "ibfind(\"GPIB0\") = 1",
                         "ibconfig(1, 7, 0)",
                         "ibdev(0, 7, 0, 11, 1, 0x140A) = 2",
                         "ibln(2, 7, 0) listen=1",
                         "ibwrt(2, \"X1\\r\\n\", 4)",
                         "ibwrt(2, \"%X1\\r\\n\", 5)",
                         "ibrd(2, 4) \"\\x00\\x80\\x00\\x00\"",
                         "ibwrt(2, \"?X1\\r\\n\", 5)",
                         "ibrd(2, 256) \"0\\r\\n\"",
                     }));
  EXPECT_EQ(controller->receivedLines(), (Calls{"X1", "%X1", "?X1"}));
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(statusText(), "Stoppage");
  EXPECT_EQ(positionText(), "0");
  EXPECT_TRUE(panel->link().isConnected());
}

struct NoControllerCase {
  const char* name;
  bool boardFitted;
  const char* status;
  std::size_t pauses;  // 20 ms pauses of the listener probe
};

class StartUpWithoutController : public PanelFixture,
                                 public ::testing::WithParamInterface<NoControllerCase> {};

TEST_P(StartUpWithoutController, ShowsTheFailureTextAndSendsNothing) {
  const NoControllerCase& c = GetParam();
  bus.setBoardFitted(0, c.boardFitted);
  create().load();

  EXPECT_EQ(statusText(), c.status);
  EXPECT_EQ(positionText(), "");
  EXPECT_TRUE(writtenLines().empty());
  EXPECT_FALSE(panel->link().isConnected());
  EXPECT_EQ(pauses.size(), c.pauses);
  for (auto p : pauses) EXPECT_EQ(p, std::chrono::milliseconds(20));
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUpWithoutController,
                         ::testing::Values(NoControllerCase{"NoBoard", false,
                                                            "GPIB board is not found.", 0},
                                           NoControllerCase{"BoardWithoutController", true,
                                                            "The device is not found.", 10}),
                         [](const auto& row) { return std::string(row.param.name); });

// The defaults do not depend on whether a controller answered.
TEST_F(StartUp, SetsTheDefaultsWithOrWithoutController) {
  for (bool withController : {true, false}) {
    SCOPED_TRACE(withController ? "with controller" : "without controller");
    if (withController) {
      attachController();
    } else {
      bus.detachDevice(0, 7);
    }
    create().load();

    EXPECT_EQ(panel->cmbBoardNumber->currentIndex(), 0);
    EXPECT_EQ(panel->cmbAddress->currentIndex(), 7);
    EXPECT_EQ(panel->cmbAxis->currentIndex(), 0);
    EXPECT_EQ(panel->selectedAxis(), 1);
    EXPECT_EQ(panel->cmbOrg->currentIndex(), 0);
    EXPECT_EQ(panel->txtLSpeed->text(), "100");
    EXPECT_EQ(panel->txtRate->text(), "200");
    EXPECT_EQ(panel->txtSpeed->text(), "1000");
    EXPECT_EQ(panel->txtStep->text(), "100");
    EXPECT_TRUE(panel->optMoveStyle[0]->isChecked());
    EXPECT_FALSE(panel->optMoveStyle[1]->isChecked());
    EXPECT_FALSE(panel->optMoveStyle[2]->isChecked());
    EXPECT_EQ(panel->btnMove[0]->text(), "(+) >>>");
    EXPECT_EQ(panel->btnMove[1]->text(), "<<< (-)");
    EXPECT_FALSE(panel->bBusy);
    EXPECT_FALSE(panel->bStop);
    EXPECT_FALSE(panel->Timer1->isEnabled());
    EXPECT_FALSE(panel->Timer1->isTicking());

    for (QWidget* w : panel->findChildren<QWidget*>()) {
      const QString name = w->objectName();
      if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;  // Qt's own parts
      const bool expectEnabled = w != panel->txtStep && w != panel->cmbOrg;
      EXPECT_EQ(w->isEnabled(), expectEnabled) << name.toStdString();
    }
    panel.reset();
  }
}

// A list that already shows the item that the start-up selects still runs its
// handler: the selection from code is what connects.
TEST_F(StartUp, SelectionFromCodeRunsTheHandlerAlsoForTheCurrentItem) {
  attachController();
  controller->recordReceivedLines();
  create();
  panel->cmbAddress->blockSignals(true);
  panel->cmbAddress->setCurrentIndex(7);
  panel->cmbAddress->blockSignals(false);
  panel->load();

  // Step 3 already connects at 7; step 4 connects again.
  EXPECT_TRUE(panel->link().isConnected());
  EXPECT_EQ(controller->receivedLines(), (Calls{"X1", "%X1", "?X1", "X1", "%X1", "?X1"}));
}

}  // namespace
}  // namespace panel::testing
