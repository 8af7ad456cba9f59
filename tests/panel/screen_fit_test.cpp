// The windows open fully on a screen too small for their given places: the
// panel and the position dialog on a 1920 x 1080 screen at a scale factor of
// 2 (960 x 540 device-independent pixels). This executable sets up its own
// offscreen screen and scale factor, whatever the caller's environment says.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "panel/dlg_set_position.h"
#include "panel/screen_fit.h"
#include "panel/t55t65_control.h"
#include "timing/clock.h"
#include "sim/simulated_bus.h"

namespace panel {
namespace {

TEST(FitWithin, KeepsWhatFitsAndOtherwiseMovesTheLeastNeeded) {
  const QRect area(0, 0, 960, 540);
  struct Row {
    const char* name;
    QRect frame;
    QPoint expected;
  };
  const Row rows[] = {
      {"fits", {237, 238, 450, 290}, {237, 238}},
      {"fits exactly", {0, 0, 960, 540}, {0, 0}},
      {"below the bottom", {237, 238, 450, 343}, {237, 197}},
      {"beyond the right", {700, 10, 450, 343}, {510, 10}},
      {"beyond both", {700, 400, 450, 343}, {510, 197}},
      {"above and left of the area", {-40, -5, 450, 343}, {0, 0}},
      {"taller than the area", {100, 100, 200, 600}, {100, 0}},
      {"wider than the area", {100, 100, 1000, 100}, {0, 100}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QRect fitted = FitWithin(r.frame, area);
    EXPECT_EQ(fitted.topLeft(), r.expected);
    EXPECT_EQ(fitted.size(), r.frame.size());
  }
  // An area below a desktop panel: the available area does not start at 0.
  EXPECT_EQ(FitWithin({237, 238, 450, 343}, {0, 30, 960, 480}).topLeft(), QPoint(237, 167));
  EXPECT_EQ(FitWithin({237, 10, 450, 100}, {0, 30, 960, 480}).topLeft(), QPoint(237, 30));
}

class SmallScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen, QRect(0, 0, 960, 540)) << "the test's own screen";
  }

  // The window's frame lies on the screen, its left edge where it was given
  // and its bottom edge on the screen's: moved up, and no more than needed.
  static void expectMovedUpToTheBottomEdge(const QWidget& window, int left) {
    const QRect frame = window.frameGeometry();
    SCOPED_TRACE(::testing::Message() << "frame " << frame.x() << "," << frame.y() << " "
                                      << frame.width() << "x" << frame.height());
    EXPECT_TRUE(QRect(0, 0, 960, 540).contains(frame));
    EXPECT_EQ(window.geometry().left(), left);
    EXPECT_EQ(frame.top() + frame.height(), 540);
  }
};

TEST_F(SmallScreen, ThePanelMovesUpJustEnoughToShowItsMoveButtons) {
  timing::ManualClock clock;
  sim::SimulatedBus bus(clock);
  T55T65Control panel(bus);
  panel.setPause([&clock](std::chrono::milliseconds d) { clock.advance(d); });
  panel.load();
  EXPECT_EQ(panel.geometry(), QRect(237, 238, 450, 343)) << "the given place, before it shows";
  panel.show();
  expectMovedUpToTheBottomEdge(panel, 237);
}

TEST_F(SmallScreen, ThePositionDialogMovesUpJustEnough) {
  DlgSetPosition dialog(nullptr);
  EXPECT_EQ(dialog.geometry(), QRect(482, 603, 194, 81));
  dialog.show();
  expectMovedUpToTheBottomEdge(dialog, 482);
}

// One screen of 1920 x 1080 pixels, shown at twice the size.
std::string writeScreenConfig() {
  char path[] = "/tmp/t55-screen-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  close(fd);
  std::ofstream(path) << R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1920,)"
                      << R"( "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  return path;
}

}  // namespace
}  // namespace panel

int main(int argc, char** argv) {
  const std::string config = panel::writeScreenConfig();
  if (config.empty()) {
    std::fprintf(stderr, "cannot write the screen configuration\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
  qputenv("QT_SCALE_FACTOR", "2");
  for (const char* name : {"QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING",
                           "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_SCALE_FACTOR_ROUNDING_POLICY",
                           "QT_USE_PHYSICAL_DPI", "QT_FONT_DPI"}) {
    qunsetenv(name);
  }
  int status = 0;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::remove(config.c_str());
  return status;
}
