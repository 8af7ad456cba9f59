#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "motion_fixture.h"
#include "panel/interval_timer.h"
#include "panel/move_button.h"

namespace panel::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr int kContinuous = 0;
constexpr int kStep = 1;
constexpr int kOrigin = 2;

class MotionTest : public MotionFixture {
 public:
  void clickStop() { click(panel->btnStop); }
  // A quick press and release of the plus button in continuous movement.
  void jog() {
    press(0);
    release(0);
  }

 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    open();
  }

  // Lets a step or origin move run to its end on simulated time.
  ClockPump runMoves() {
    return ClockPump(clock, std::chrono::milliseconds(5), 20000, [this] {
      ADD_FAILURE() << "the move did not end";
      panel->btnStop->click();
    });
  }

  // Whether the controls that a step or origin move locks are all enabled.
  bool settingsEnabled() const {
    for (QWidget* w :
         {static_cast<QWidget*>(panel->cmbBoardNumber), static_cast<QWidget*>(panel->cmbAddress),
          static_cast<QWidget*>(panel->cmbAxis), static_cast<QWidget*>(panel->optMoveStyle[0]),
          static_cast<QWidget*>(panel->optMoveStyle[1]),
          static_cast<QWidget*>(panel->optMoveStyle[2]), static_cast<QWidget*>(panel->btnMove[0]),
          static_cast<QWidget*>(panel->btnMove[1]), static_cast<QWidget*>(panel->btnSetPosition)}) {
      if (!w->isEnabled()) return false;
    }
    return true;
  }

  // What the panel looked like inside the wait for the end of a move.
  struct DuringWait {
    bool seen = false;
    bool busy = false;
    bool settingsLocked = false;
    bool closeEnabled = true;
    bool stopEnabled = false;
    bool speedsEditable = false;
    int timerInterval = 0;
    bool timerTicking = false;
  };
  DuringWait look() const {
    DuringWait d;
    d.seen = true;
    d.busy = panel->bBusy;
    d.settingsLocked = !panel->btnMove[0]->isEnabled() && !panel->btnMove[1]->isEnabled() &&
                       !panel->cmbAxis->isEnabled() && !panel->btnSetPosition->isEnabled() &&
                       !panel->optMoveStyle[0]->isEnabled();
    d.closeEnabled = panel->btnClose->isEnabled();
    d.stopEnabled = panel->btnStop->isEnabled();
    d.speedsEditable = panel->txtLSpeed->isEnabled() && panel->txtRate->isEnabled() &&
                       panel->txtSpeed->isEnabled();
    d.timerInterval = panel->Timer1->interval();
    d.timerTicking = panel->Timer1->isTicking();
    return d;
  }

  void expectAtRestAfterMove() {
    EXPECT_FALSE(panel->bBusy);
    EXPECT_TRUE(settingsEnabled());
    EXPECT_TRUE(panel->btnClose->isEnabled());
    EXPECT_EQ(panel->Timer1->interval(), 0);
    EXPECT_FALSE(panel->Timer1->isTicking());
  }
};

// --- continuous movement -------------------------------------------------

struct JogCase {
  int index;
  Qt::MouseButton button;
  const char* drive;
};

void PrintTo(const JogCase& c, std::ostream* os) { *os << c.drive << " button " << c.button; }

class QuickJogClick : public MotionTest, public ::testing::WithParamInterface<JogCase> {};

TEST_P(QuickJogClick, SendsDriveThenStopThenOneRefresh) {
  const JogCase& c = GetParam();
  press(c.index, c.button);
  EXPECT_EQ(writtenLines(), Lines{c.drive});
  ASSERT_FALSE(calls().empty());
  EXPECT_EQ(calls().front().rfind("ibrsp(", 0), 0u) << "pending requests are cleared first";
  EXPECT_EQ(panel->Timer1->interval(), 50);
  EXPECT_TRUE(panel->Timer1->isTicking());
  EXPECT_FALSE(panel->bStop);

  release(c.index, c.button);
  EXPECT_EQ(writtenLines(), (Lines{c.drive, "E", "%X1", "?X1"}));
  EXPECT_FALSE(panel->Timer1->isTicking());
  EXPECT_FALSE(panel->Timer1->isEnabled());
  EXPECT_TRUE(panel->bStop);
  EXPECT_TRUE(messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(AnyMouseButton, QuickJogClick,
                         ::testing::Values(JogCase{0, Qt::LeftButton, "X1L100R200F1000P9999999UG"},
                                           JogCase{1, Qt::LeftButton, "X1L100R200F1000P9999999DG"},
                                           JogCase{0, Qt::RightButton, "X1L100R200F1000P9999999UG"},
                                           JogCase{1, Qt::MiddleButton,
                                                   "X1L100R200F1000P9999999DG"}));

TEST_F(MotionTest, JogCarriesTheEntriesAsTypedAndTheSelectedAxis) {
  panel->cmbAxis->setCurrentIndex(2);
  panel->txtLSpeed->setText(QStringLiteral(" 0 "));
  panel->txtRate->setText(QStringLiteral("&H3E8"));
  panel->txtSpeed->setText(QStringLiteral("1E3"));
  panel->txtStep->setText(QStringLiteral("5"));
  clearTrace();
  press(0);
  release(0);
  EXPECT_EQ(writtenLines(), (Lines{"Z1L 0 R&H3E8F1E3P9999999UG", "E", "%Z1", "?Z1"}));
}

TEST_F(MotionTest, KeyboardActivationOfAMoveButtonDoesNothing) {
  for (MoveButton* button : panel->btnMove) {
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
  }
  EXPECT_TRUE(calls().empty());
}

struct RejectedEntry {
  QLineEdit* T55T65Control::*entry;
  const char* text;
  const char* message;
};

void PrintTo(const RejectedEntry& c, std::ostream* os) {
  *os << '"' << c.text << "\" " << c.message;
}

class RejectedJogPress : public MotionTest, public ::testing::WithParamInterface<RejectedEntry> {};

TEST_P(RejectedJogPress, SendsNothingYetTheReleaseStillStops) {
  const RejectedEntry& c = GetParam();
  QLineEdit* entry = panel.get()->*c.entry;
  entry->setText(QString::fromLatin1(c.text));
  press(0);
  EXPECT_EQ(messages, QStringList{QString::fromLatin1(c.message)});
  EXPECT_TRUE(writtenLines().empty());
  EXPECT_FALSE(panel->Timer1->isTicking());
  EXPECT_EQ(QApplication::focusWidget(), entry);
  EXPECT_EQ(entry->selectedText(), entry->text());

  release(0);
  EXPECT_EQ(writtenLines(), (Lines{"E", "%X1", "?X1"}));
  EXPECT_EQ(messages.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    PressChecks, RejectedJogPress,
    ::testing::Values(
        RejectedEntry{&T55T65Control::txtLSpeed, "", "Input of the initial speed is erroneous."},
        RejectedEntry{&T55T65Control::txtLSpeed, "10000",
                      "Input of the initial speed is erroneous."},
        RejectedEntry{&T55T65Control::txtRate, "0", "Input of the acceleration rate is erroneous."},
        RejectedEntry{&T55T65Control::txtRate, "1E-1",
                      "Input of the acceleration rate is erroneous."},
        RejectedEntry{&T55T65Control::txtSpeed, "240001",
                      "Input of the driving speed is erroneous."},
        RejectedEntry{&T55T65Control::txtSpeed, "0", "Input of the driving speed is erroneous."}));

TEST_F(MotionTest, FirstRejectedEntryIsTheOnlyOneReported) {
  panel->txtRate->setText(QStringLiteral("x"));
  panel->txtSpeed->setText(QStringLiteral("x"));
  press(0);
  EXPECT_EQ(messages, QStringList{QStringLiteral("Input of the acceleration rate is erroneous.")});
  EXPECT_EQ(QApplication::focusWidget(), panel->txtRate);
}

// --- step movement and origin return ---------------------------------------

struct MoveCase {
  int style;
  int index;
  Lines commands;
  const char* position;  // after the move; nullptr: not checked
};

void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.commands.front() << " index " << c.index;
}

class MoveOnRelease : public MotionTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveOnRelease, PressSendsNothingAndTheReleaseRunsTheBusySequence) {
  const MoveCase& c = GetParam();
  selectMoveStyle(c.style);
  clearTrace();

  press(c.index);
  EXPECT_TRUE(writtenLines().empty());
  EXPECT_FALSE(panel->Timer1->isTicking());

  DuringWait inside;
  soon([&] { inside = look(); });
  {
    ClockPump pump = runMoves();
    release(c.index);
  }
  ASSERT_TRUE(inside.seen);
  EXPECT_TRUE(inside.busy);
  EXPECT_TRUE(inside.settingsLocked);
  EXPECT_FALSE(inside.closeEnabled);
  EXPECT_TRUE(inside.stopEnabled);
  EXPECT_TRUE(inside.speedsEditable);
  EXPECT_EQ(inside.timerInterval, 200);
  EXPECT_TRUE(inside.timerTicking);

  Lines pattern = c.commands;
  pattern.insert(pattern.end(), {kTicks, "%X1", "?X1"});
  EXPECT_TRUE(LinesMatch(writtenLines(), pattern));
  expectAtRestAfterMove();
  EXPECT_TRUE(messages.isEmpty());
  if (c.position != nullptr) {
    EXPECT_EQ(positionText(), c.position);
  }
}

INSTANTIATE_TEST_SUITE_P(
    StepAndOrigin, MoveOnRelease,
    ::testing::Values(MoveCase{kStep, 0, {"X1L100R200F1000P100UG"}, "100"},
                      MoveCase{kStep, 1, {"X1L100R200F1000P100DG"}, "-100"},
                      MoveCase{kOrigin, 0, {"MX1/10", "X1L100R200F1000", "X1O"}, nullptr},
                      MoveCase{kOrigin, 1, {"MX1/10", "X1L100R200F1000", "X1O"}, nullptr}));

// A STOP leaves bStop set; the press of the next move clears it, so the wait
// of that move ends on the controller's request and not at its first test.
struct AfterStopCase {
  const char* name;
  std::function<void(MotionTest&)> before;  // run in continuous movement
  int style;
};

void PrintTo(const AfterStopCase& c, std::ostream* os) { *os << c.name; }

class MoveAfterStop : public MotionTest, public ::testing::WithParamInterface<AfterStopCase> {};

TEST_P(MoveAfterStop, StaysLockedUntilTheControllerRequestsService) {
  const AfterStopCase& c = GetParam();
  c.before(*this);
  ASSERT_TRUE(panel->bStop);
  selectMoveStyle(c.style);
  clearTrace();

  press(0);
  EXPECT_FALSE(panel->bStop);
  const long pollsBefore = bus.callCount(sim::SimulatedBus::Call::kIbrsp);
  {
    ClockPump pump = runMoves();
    release(0);
  }
  // The panel unlocked only once the axis had stopped, after a serial poll
  // inside the wait, and its last refresh shows the axis at rest.
  EXPECT_FALSE(controller->moving(0));
  EXPECT_GT(bus.callCount(sim::SimulatedBus::Call::kIbrsp), pollsBefore);
  EXPECT_NE(statusText(), "In operation");
  expectAtRestAfterMove();
  if (c.style == kStep) {
    EXPECT_EQ(positionText(), "100");
  }
}

INSTANTIATE_TEST_SUITE_P(
    StopThenMove, MoveAfterStop,
    ::testing::Values(
        AfterStopCase{"StepAfterStop", [](MotionTest& test) { test.clickStop(); }, kStep},
        AfterStopCase{"StepAfterJog", [](MotionTest& test) { test.jog(); }, kStep},
        AfterStopCase{"OriginAfterStop", [](MotionTest& test) { test.clickStop(); }, kOrigin},
        AfterStopCase{"OriginAfterJog", [](MotionTest& test) { test.jog(); }, kOrigin}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(MotionTest, OriginReturnOfType4OnAxis2SendsItsThreeLinesBackToBack) {
  selectMoveStyle(kOrigin);
  panel->cmbOrg->setCurrentIndex(3);
  panel->cmbAxis->setCurrentIndex(1);
  clearTrace();
  soon([&] { click(panel->btnStop); });
  release(0);
  const Lines written = writtenLines();
  ASSERT_GE(written.size(), 3u);
  EXPECT_EQ(Lines(written.begin(), written.begin() + 3),
            (Lines{"MY1/13", "Y1L100R200F1000", "Y1O"}));
  const auto traced = calls();
  ASSERT_GE(traced.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(traced[i].rfind("ibwrt(", 0), 0u) << traced[i];
}

struct ReleaseRejection {
  int style;
  QLineEdit* T55T65Control::*entry;
  const char* text;
  const char* message;
};

void PrintTo(const ReleaseRejection& c, std::ostream* os) {
  *os << "style " << c.style << " \"" << c.text << "\" " << c.message;
}

class RejectedMoveRelease : public MotionTest,
                            public ::testing::WithParamInterface<ReleaseRejection> {};

TEST_P(RejectedMoveRelease, StartsNothing) {
  const ReleaseRejection& c = GetParam();
  selectMoveStyle(c.style);
  (panel.get()->*c.entry)->setText(QString::fromLatin1(c.text));
  clearTrace();
  press(0);
  release(0);
  EXPECT_EQ(messages, QStringList{QString::fromLatin1(c.message)});
  EXPECT_TRUE(writtenLines().empty());
  EXPECT_FALSE(panel->bBusy);
  EXPECT_TRUE(settingsEnabled());
  EXPECT_FALSE(panel->Timer1->isTicking());
}

INSTANTIATE_TEST_SUITE_P(
    ReleaseChecks, RejectedMoveRelease,
    ::testing::Values(ReleaseRejection{kStep, &T55T65Control::txtLSpeed, "-1",
                                       " Input of the initial speed is erroneous."},
                      ReleaseRejection{kOrigin, &T55T65Control::txtLSpeed, "",
                                       " Input of the initial speed is erroneous."},
                      ReleaseRejection{kStep, &T55T65Control::txtRate, "10000",
                                       "Input of the acceleration/deceleration rate is erroneous."},
                      ReleaseRejection{kStep, &T55T65Control::txtSpeed, "0",
                                       "Input of the driving speed is erroneous."},
                      ReleaseRejection{kStep, &T55T65Control::txtStep, "10000000",
                                       "Input of the movement amount is erroneous."},
                      // The amount is tested before an origin return too, its entry disabled.
                      ReleaseRejection{kOrigin, &T55T65Control::txtStep, "abc",
                                       "Input of the movement amount is erroneous."}));

TEST_F(MotionTest, ARateOfZeroStartsAStepButNotAJog) {
  panel->txtRate->setText(QStringLiteral("0"));
  press(0);
  EXPECT_EQ(messages, QStringList{QStringLiteral("Input of the acceleration rate is erroneous.")});
  release(0);
  selectMoveStyle(kStep);
  clearTrace();
  {
    ClockPump pump = runMoves();
    release(0);
  }
  EXPECT_TRUE(LinesMatch(writtenLines(), {"X1L100R0F1000P100UG", kTicks, "%X1", "?X1"}));
  EXPECT_EQ(messages.size(), 1);
}

// Each entry at either end of its range is accepted and goes out as typed.
struct BoundCase {
  int style;
  QLineEdit* T55T65Control::*entry;
  const char* text;
  const char* line;  // the first line sent
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << "style " << c.style << " \"" << c.text << "\" " << c.line;
}

class AcceptedBound : public MotionTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(AcceptedBound, StartsTheMove) {
  const BoundCase& c = GetParam();
  selectMoveStyle(c.style);
  (panel.get()->*c.entry)->setText(QString::fromLatin1(c.text));
  clearTrace();
  press(0);
  if (c.style != kContinuous) soon([&] { click(panel->btnStop); });
  release(0);
  EXPECT_TRUE(messages.isEmpty()) << messages.join(QStringLiteral("; ")).toStdString();
  const Lines written = writtenLines();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.front(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, AcceptedBound,
    ::testing::Values(
        BoundCase{kContinuous, &T55T65Control::txtLSpeed, "0", "X1L0R200F1000P9999999UG"},
        BoundCase{kContinuous, &T55T65Control::txtLSpeed, "9999", "X1L9999R200F1000P9999999UG"},
        BoundCase{kContinuous, &T55T65Control::txtRate, "1", "X1L100R1F1000P9999999UG"},
        BoundCase{kContinuous, &T55T65Control::txtRate, "9999", "X1L100R9999F1000P9999999UG"},
        BoundCase{kContinuous, &T55T65Control::txtSpeed, "1", "X1L100R200F1P9999999UG"},
        BoundCase{kContinuous, &T55T65Control::txtSpeed, "240000", "X1L100R200F240000P9999999UG"},
        BoundCase{kStep, &T55T65Control::txtLSpeed, "0", "X1L0R200F1000P100UG"},
        BoundCase{kStep, &T55T65Control::txtLSpeed, "9999", "X1L9999R200F1000P100UG"},
        BoundCase{kStep, &T55T65Control::txtRate, "9999", "X1L100R9999F1000P100UG"},
        BoundCase{kStep, &T55T65Control::txtSpeed, "1", "X1L100R200F1P100UG"},
        BoundCase{kStep, &T55T65Control::txtSpeed, "240000", "X1L100R200F240000P100UG"},
        BoundCase{kStep, &T55T65Control::txtStep, "0", "X1L100R200F1000P0UG"},
        BoundCase{kStep, &T55T65Control::txtStep, "9999999", "X1L100R200F1000P9999999UG"},
        BoundCase{kOrigin, &T55T65Control::txtStep, "0", "MX1/10"}));

// --- STOP, Close and the close rule during a move ---------------------------

TEST_F(MotionTest, StopDuringAStepWaitRefreshesTwiceAndUnlocks) {
  selectMoveStyle(kStep);
  clearTrace();
  soon([&] { click(panel->btnStop); });
  release(0);
  EXPECT_TRUE(LinesMatch(writtenLines(),
                         {"X1L100R200F1000P100UG", kTicks, "E", "%X1", "?X1", "%X1", "?X1"}));
  // The wait ended at its test right after the pump: no SRQ test and no
  // serial poll between the two refreshes.
  const auto traced = calls();
  std::size_t stop = 0;
  while (stop < traced.size() && traced[stop].find("\"E\\r\\n\"") == std::string::npos) ++stop;
  ASSERT_LT(stop, traced.size());
  for (std::size_t i = stop; i < traced.size(); ++i) {
    EXPECT_EQ(traced[i].rfind("ibwait(", 0), std::string::npos) << traced[i];
    EXPECT_EQ(traced[i].rfind("ibrsp(", 0), std::string::npos) << traced[i];
  }
  expectAtRestAfterMove();
  EXPECT_FALSE(panel->Timer1->isEnabled());
  EXPECT_TRUE(panel->bStop);
}

TEST_F(MotionTest, ReleaseWithoutPressAfterStopUnlocksAtOnce) {
  selectMoveStyle(kStep);
  click(panel->btnStop);
  clearTrace();
  release(0);  // no press since STOP: bStop is still set
  EXPECT_EQ(writtenLines(), (Lines{"X1L100R200F1000P100UG", "%X1", "?X1"}));
  for (const auto& call : calls()) EXPECT_EQ(call.rfind("ibwait(", 0), std::string::npos);
  expectAtRestAfterMove();
}

struct AtRestCase {
  const char* name;
  bool closeButton;  // else the window's close box
  Lines lines;
};

class CloseAtRest : public MotionTest, public ::testing::WithParamInterface<AtRestCase> {};

TEST_P(CloseAtRest, TakesDeviceThenBoardOffline) {
  const AtRestCase& c = GetParam();
  QSignalSpy closed(panel.get(), &T55T65Control::closed);
  const auto device = panel->link().iDevice;
  const auto board = panel->link().iBoard;
  if (c.closeButton) {
    click(panel->btnClose);
  } else {
    panel->close();
  }
  EXPECT_EQ(writtenLines(), c.lines);
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(panel->isVisible());
  const auto traced = calls();
  ASSERT_GE(traced.size(), 2u);
  EXPECT_EQ(traced[traced.size() - 2], "ibonl(" + std::to_string(device) + ", 0)");
  EXPECT_EQ(traced.back(), "ibonl(" + std::to_string(board) + ", 0)");
}

INSTANTIATE_TEST_SUITE_P(Closes, CloseAtRest,
                         ::testing::Values(AtRestCase{"CloseButton", true, {"E", "%X1", "?X1"}},
                                           AtRestCase{"CloseBox", false, {}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(MotionTest, StopAtRestSendsStopAndRefreshes) {
  click(panel->btnStop);
  EXPECT_EQ(writtenLines(), (Lines{"E", "%X1", "?X1"}));
  EXPECT_FALSE(panel->Timer1->isEnabled());
}

TEST_F(MotionTest, CloseDuringTheWaitIsRefusedAndTheSameRequestLaterCloses) {
  selectMoveStyle(kStep);
  QSignalSpy closed(panel.get(), &T55T65Control::closed);
  bool closedInside = true;
  soon([&] { closedInside = panel->close(); });
  {
    ClockPump pump = runMoves();
    release(0);
  }
  EXPECT_FALSE(closedInside);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(closed.count(), 0);
  EXPECT_NE(panel->link().iDevice, 0);

  EXPECT_TRUE(panel->close());
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(panel->link().iDevice, 0);
}

TEST_F(MotionTest, CloseBetweenStopAndTheEndOfTheWaitIsHeldUntilTheHandlerReturns) {
  selectMoveStyle(kStep);
  QPointer<T55T65Control> window = panel.release();
  QObject::connect(window, &T55T65Control::closed, window, &QObject::deleteLater);
  // STOP clears bBusy; the close in the same pass of the pump passes the close
  // rule while the release handler still has its busy sequence to run.
  soon([&] {
    click(window->btnStop);
    window->close();
  });
  QTest::mouseRelease(window->btnMove[0], Qt::LeftButton);
  ASSERT_FALSE(window.isNull()) << "the panel was destroyed under its handler";
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(LinesMatch(writtenLines(),
                         {"X1L100R200F1000P100UG", kTicks, "E", "%X1", "?X1", "%X1", "?X1"}));
  const auto traced = calls();
  ASSERT_GE(traced.size(), 2u);
  EXPECT_EQ(traced[traced.size() - 2].rfind("ibonl(", 0), 0u) << "offline after the last refresh";
  EXPECT_EQ(traced.back().rfind("ibonl(", 0), 0u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
  delete window.data();
}

}  // namespace
}  // namespace panel::testing
