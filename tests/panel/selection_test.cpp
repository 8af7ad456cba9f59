// The selection handlers after start-up: reconnection, the axis handler, the
// drive-method switch and EnableControls.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>

#include "panel/move_button.h"
#include "panel_fixture.h"

namespace panel::testing {
namespace {

using Calls = std::vector<std::string>;

QColor buttonFace() { return QApplication::palette().color(QPalette::Button); }
QColor windowBackground() { return QApplication::palette().color(QPalette::Base); }
QColor background(QWidget* w) { return w->palette().color(QPalette::Base); }

struct ReconnectCase {
  const char* name;
  int board;
  int address;
  const char* status;  // nullptr: connected, the refresh writes the status
  bool connected;
};

class Reconnect : public PanelFixture, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(Reconnect, ClosesThePreviousConnectionFirst) {
  const ReconnectCase& c = GetParam();
  attachController();
  bus.setBoardFitted(1, true);
  bus.attachDevice(1, 3, std::make_shared<sim::VirtualController>(clock));
  createLoaded();

  if (c.board != 0) panel->cmbBoardNumber->setCurrentIndex(c.board);
  if (c.address != 7) panel->cmbAddress->setCurrentIndex(c.address);

  const Calls got = calls();
  ASSERT_GE(got.size(), 3u);
  // The open device, then the board, go offline before anything else.
  EXPECT_EQ(got[0], "ibonl(2, 0)");
  EXPECT_EQ(got[1], "ibonl(1, 0)");
  EXPECT_EQ(got[2].rfind("ibfind(\"GPIB" + std::to_string(c.board) + "\")", 0), 0u) << got[2];
  EXPECT_EQ(panel->link().isConnected(), c.connected);
  if (c.status != nullptr) {
    EXPECT_EQ(statusText(), c.status);
    EXPECT_TRUE(writtenLines().empty());
  } else {
    EXPECT_EQ(statusText(), "Stoppage");
    EXPECT_EQ(writtenLines(), (Calls{"X1", "%X1", "?X1"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Reconnect,
    ::testing::Values(
        ReconnectCase{"AddressWithoutController", 0, 8, "The device is not found.", false},
        // 31 is offered although the bus's primary addresses end at 30.
        ReconnectCase{"AddressThirtyOne", 0, 31, "GPIB connection error", false},
        ReconnectCase{"BoardNotFitted", 2, 7, "GPIB board is not found.", false},
        // Board 1 is fitted but has nothing at 7: the address list keeps 7.
        ReconnectCase{"OtherBoardNoController", 1, 7, "The device is not found.", false},
        ReconnectCase{"OtherBoardAndAddress", 1, 3, nullptr, true}),
    [](const auto& row) { return std::string(row.param.name); });

class Selection : public PanelFixture {};

TEST_F(Selection, EachArrowKeyStepInTheAddressListReconnects) {
  attachController();
  createLoaded();

  QTest::keyClick(panel->cmbAddress, Qt::Key_Down);
  QTest::keyClick(panel->cmbAddress, Qt::Key_Up);

  Calls opens;  // the calls that open, without the descriptors they return
  for (const std::string& c : calls()) {
    if (c.rfind("ibfind", 0) == 0 || c.rfind("ibdev", 0) == 0)
      opens.push_back(c.substr(0, c.find(" = ")));
  }
  EXPECT_EQ(opens, (Calls{"ibfind(\"GPIB0\")", "ibdev(0, 8, 0, 11, 1, 0x140A)", "ibfind(\"GPIB0\")",
                          "ibdev(0, 7, 0, 11, 1, 0x140A)"}));
  EXPECT_EQ(panel->cmbAddress->currentIndex(), 7);
  EXPECT_TRUE(panel->link().isConnected());
  EXPECT_EQ(writtenLines(), (Calls{"X1", "%X1", "?X1"}));
}

TEST_F(Selection, AxisChangeWithDeviceSendsTheAxisCodeAndRefreshesOnce) {
  attachController();
  createLoaded();
  panel->txtPosition->setText("stale");

  panel->cmbAxis->setCurrentIndex(2);
  EXPECT_EQ(writtenLines(), (Calls{"Z1", "%Z1", "?Z1"}));
  EXPECT_EQ(panel->selectedAxis(), 3);
  EXPECT_EQ(positionText(), "0");

  clearTrace();
  panel->cmbAxis->setCurrentIndex(3);
  EXPECT_EQ(writtenLines(), (Calls{"W1", "%W1", "?W1"}));
}

TEST_F(Selection, AxisChangeWithoutDeviceSendsNothingAndKeepsBothBoxes) {
  createLoaded();  // board 0 has nothing at 7
  const std::string status = statusText();

  panel->cmbAxis->setCurrentIndex(1);

  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(statusText(), status);
  EXPECT_EQ(positionText(), "");
}

struct DriveMethodCase {
  int index;
  const char* plusCaption;   // btnMove(0)
  const char* minusCaption;  // btnMove(1)
  bool stepEnabled;
  bool orgEnabled;
};

// Starting from each drive method, the switch sets the table's row; an index
// outside 0..2 changes nothing. Entry text and origin type are kept.
TEST_F(Selection, DriveMethodSwitchFollowsItsTable) {
  const DriveMethodCase rows[] = {
      {0, "(+) >>>", "<<< (-)", false, false},
      {1, "(+) >>>", "<<< (-)", true, false},
      {2, "Origin GO", "Origin GO", false, true},
  };
  createLoaded();
  for (const DriveMethodCase& from : rows) {
    for (const DriveMethodCase& to : rows) {
      SCOPED_TRACE("from " + std::to_string(from.index) + " to " + std::to_string(to.index));
      panel->optMoveStyle_Click(from.index);
      panel->txtStep->setText("4711");
      panel->cmbOrg->setCurrentIndex(2);

      panel->optMoveStyle_Click(to.index);

      EXPECT_EQ(panel->btnMove[0]->text(), to.plusCaption);
      EXPECT_EQ(panel->btnMove[1]->text(), to.minusCaption);
      EXPECT_EQ(panel->txtStep->isEnabled(), to.stepEnabled);
      EXPECT_EQ(background(panel->txtStep), to.stepEnabled ? windowBackground() : buttonFace());
      EXPECT_EQ(panel->cmbOrg->isEnabled(), to.orgEnabled);
      EXPECT_EQ(background(panel->cmbOrg), to.orgEnabled ? windowBackground() : buttonFace());
      EXPECT_EQ(panel->txtStep->text(), "4711");
      EXPECT_EQ(panel->cmbOrg->currentIndex(), 2);
    }
    for (int outside : {-1, 3, 100}) {
      SCOPED_TRACE("outside index " + std::to_string(outside));
      panel->optMoveStyle_Click(from.index);
      panel->optMoveStyle_Click(outside);
      EXPECT_EQ(panel->btnMove[0]->text(), from.plusCaption);
      EXPECT_EQ(panel->btnMove[1]->text(), from.minusCaption);
      EXPECT_EQ(panel->txtStep->isEnabled(), from.stepEnabled);
      EXPECT_EQ(panel->cmbOrg->isEnabled(), from.orgEnabled);
    }
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(Selection, ClickingAnOptionRunsTheSwitchWithItsIndex) {
  createLoaded();
  QTest::mouseClick(panel->optMoveStyle[2], Qt::LeftButton);
  EXPECT_TRUE(panel->optMoveStyle[2]->isChecked());
  EXPECT_FALSE(panel->optMoveStyle[0]->isChecked());
  EXPECT_EQ(panel->btnMove[0]->text(), "Origin GO");
  EXPECT_TRUE(panel->cmbOrg->isEnabled());

  QTest::mouseClick(panel->optMoveStyle[1], Qt::LeftButton);
  EXPECT_EQ(panel->selectedMoveStyle(), 1);
  EXPECT_EQ(panel->btnMove[1]->text(), "<<< (-)");
  EXPECT_TRUE(panel->txtStep->isEnabled());
  EXPECT_FALSE(panel->cmbOrg->isEnabled());
}

TEST_F(Selection, EnableControlsSetsExactlyTheElevenControls) {
  createLoaded();
  panel->optMoveStyle_Click(1);  // txtStep window background, cmbOrg button face
  const std::vector<QWidget*> eleven = {
      panel->cmbBoardNumber,  panel->cmbAddress,      panel->cmbAxis,       panel->optMoveStyle[0],
      panel->optMoveStyle[1], panel->optMoveStyle[2], panel->txtStep,       panel->cmbOrg,
      panel->btnMove[0],      panel->btnMove[1],      panel->btnSetPosition};
  const std::vector<QWidget*> untouched = {panel->txtLSpeed, panel->txtRate,  panel->txtSpeed,
                                           panel->btnStop,   panel->btnClose, panel->txtPosition,
                                           panel->txtStatus};
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "enable" : "disable");
    panel->EnableControls(enabled);
    for (QWidget* w : eleven) EXPECT_EQ(w->isEnabled(), enabled) << w->objectName().toStdString();
    for (QWidget* w : untouched) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // Neither captions nor backgrounds change; the drive method is not looked at.
    EXPECT_EQ(panel->btnMove[0]->text(), "(+) >>>");
    EXPECT_EQ(background(panel->txtStep), windowBackground());
    EXPECT_EQ(background(panel->cmbOrg), buttonFace());
  }
  EXPECT_TRUE(calls().empty());
}

// A reply lost on the bus stays in the controller: the panel clears the
// device before its next query, so that query reads its own reply. What it
// shows for the lost reply itself stays as before.
TEST_F(PanelFixture, ARefreshAfterALostReplyClearsTheDeviceFirst) {
  struct Case {
    const char* name;
    const char* lostQuery;
    Calls first;  // the refresh that loses the reply
    std::string status;
    std::string position;
    Calls second;  // the refresh after it
  };
  const Calls plain = {"ibwrt(2, \"%X1\\r\\n\", 5)", "ibrd(2, 4) \"\\x00\\x80\\x00\\x00\"",
                       "ibwrt(2, \"?X1\\r\\n\", 5)", "ibrd(2, 256) \"111\\r\\n\""};
  Calls cleared = plain;
  cleared.insert(cleared.begin(), "ibclr(2)");
  const Case cases[] = {
      {"status reply lost",
       "%X1",
       {"ibwrt(2, \"%X1\\r\\n\", 5)", "ibrd(2, 4) \"\"", "ibclr(2)", "ibwrt(2, \"?X1\\r\\n\", 5)",
        "ibrd(2, 256) \"111\\r\\n\""},
       "GPIB receiving error has occurred.",
       "111",
       plain},
      {"position reply lost",
       "?X1",
       {"ibwrt(2, \"%X1\\r\\n\", 5)", "ibrd(2, 4) \"\\x00\\x80\\x00\\x00\"",
        "ibwrt(2, \"?X1\\r\\n\", 5)", "ibrd(2, 256) \"\""},
       "Stoppage",
       "0",
       cleared},
  };
  attachController();
  createLoaded();
  controller->receive("X1S111\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool lose = true;
    controller->observeReceivedLines([&](const std::string& line) {
      if (lose && line == c.lostQuery) bus.failNextCall(sim::SimulatedBus::Call::kIbrd);
      lose = lose && line != c.lostQuery;
    });
    clearTrace();
    panel->RefreshDisplay();
    EXPECT_EQ(calls(), c.first);
    EXPECT_EQ(statusText(), c.status);
    EXPECT_EQ(positionText(), c.position);
    clearTrace();
    panel->RefreshDisplay();
    EXPECT_EQ(calls(), c.second);
    EXPECT_EQ(statusText(), "Stoppage");
    EXPECT_EQ(positionText(), "111");
    controller->observeReceivedLines({});
  }
}

}  // namespace
}  // namespace panel::testing
