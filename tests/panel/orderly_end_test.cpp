// The orderly end that a request from outside the window (a termination
// signal) runs: whatever the panel is doing, a move is stopped before the
// device and the board go offline, and nothing reaches the bus after that.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "motion_fixture.h"

namespace panel::testing {
namespace {

using Lines = std::vector<std::string>;

// The panel, loaded and shown on the virtual controller, with what the cases
// below need to bring it into a state.
class EndFixture : public MotionFixture {
 public:
  using MotionFixture::click;
  using MotionFixture::clearTrace;
  using MotionFixture::press;
  using MotionFixture::realMessageBoxes;
  using MotionFixture::selectMoveStyle;

  T55T65Control& control() { return *panel; }

  // Runs the end on the first pass of the event loop that the next action
  // enters: the wait for the end of a move, or a modal window's own loop.
  void endSoon() {
    soon([this] { panel->EndInOrder(); });
    // A modal window that the end left open would hold the test for ever.
    QTimer::singleShot(std::chrono::seconds(5), panel.get(), [] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "the end left a modal window open";
        modal->close();
      }
    });
  }

  // The release of a move button in step movement (1) or origin return (2),
  // the end coming inside the wait or the message box that follows.
  void endDuringRelease(int style) {
    selectMoveStyle(style);
    clearTrace();
    endSoon();
    // Simulated time stands still: only the end, or STOP, ends the wait.
    ClockPump guard(clock, std::chrono::milliseconds(0), 2000, [this] {
      ADD_FAILURE() << "the end did not end the wait";
      panel->btnStop->click();
    });
    release(0);
  }
};

struct EndCase {
  const char* name;
  std::function<void(EndFixture&)> endDuring;  // brings the panel into its state, ends there
  Lines written;  // the command lines sent from the start of the state on
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class OrderlyEnd : public EndFixture, public ::testing::WithParamInterface<EndCase> {
 protected:
  void SetUp() override {
    MotionFixture::SetUp();
    open();
  }
};

const EndCase kCases[] = {
    {"AtRest", [](EndFixture& f) { f.control().EndInOrder(); }, {}},
    {"HeldJog",
     [](EndFixture& f) {
       f.press(0);
       f.control().EndInOrder();
     },
     {"X1L100R200F1000P9999999UG", kTicks, "E", "%X1", "?X1"}},
    // STOP's refresh, then the one that ends the busy sequence; offline after both.
    {"StepWait", [](EndFixture& f) { f.endDuringRelease(1); },
     {"X1L100R200F1000P100UG", kTicks, "E", "%X1", "?X1", "%X1", "?X1"}},
    {"OriginWait", [](EndFixture& f) { f.endDuringRelease(2); },
     {"MX1/10", "X1L100R200F1000", "X1O", kTicks, "E", "%X1", "?X1", "%X1", "?X1"}},
    {"PositionDialogOpen",
     [](EndFixture& f) {
       f.endSoon();
       f.click(f.control().btnSetPosition);
     },
     {}},
    {"MessageBoxOfARejectedStep",
     [](EndFixture& f) {
       f.realMessageBoxes();
       f.control().txtStep->setText(QStringLiteral("x"));
       f.endDuringRelease(1);
     },
     {}},
};

TEST_P(OrderlyEnd, StopsWhatMovesThenGoesOfflineAndSendsNothingAfter) {
  const EndCase& c = GetParam();
  QSignalSpy closed(panel.get(), &T55T65Control::closed);
  const auto device = panel->link().iDevice;
  const auto board = panel->link().iBoard;
  c.endDuring(*this);

  EXPECT_EQ(closed.count(), 1);
  EXPECT_TRUE(panel->isHidden());
  EXPECT_EQ(panel->link().iDevice, 0);
  EXPECT_TRUE(LinesMatch(writtenLines(), c.written));
  const Lines traced = calls();
  ASSERT_GE(traced.size(), 2u);
  EXPECT_EQ(traced[traced.size() - 2], "ibonl(" + std::to_string(device) + ", 0)");
  EXPECT_EQ(traced.back(), "ibonl(" + std::to_string(board) + ", 0)");

  // A second request (another signal) finds the panel closed and does nothing.
  panel->EndInOrder();
  QCoreApplication::processEvents();
  EXPECT_EQ(calls(), traced);
  EXPECT_EQ(closed.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(States, OrderlyEnd, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace panel::testing
