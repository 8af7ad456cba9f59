// The real panel on the "++" back end, worked with the mouse, while the
// simulated adapter goes silent in the middle of a step move: the wait ends,
// the Status box shows the reception error, and STOP and Close still work.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "gpib/schemes/bus_schemes.h"
#include "panel/move_button.h"
#include "panel/t55t65_control.h"
#include "sim/adapter/adapter_server.h"
#include "sim/clock.h"

namespace adapter_test {
namespace {

constexpr char kReceivingError[] = "GPIB receiving error has occurred.";

// Every call on the silent adapter costs the bus timeout (1 s), so this runs
// on the pseudo-terminal only; the link's sessions cover TCP as well.
TEST(PanelOverAdapterTest, AnAdapterThatFallsSilentDuringAStepMoveLeavesThePanelWorking) {
  sim::SteadyClock clock;
  sim::AdapterServerConfig config;
  config.profile.flavor = sim::AdapterFlavor::kAr488;
  sim::AdapterServer server(clock, config);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  const std::string url = "prologix:" + server.devicePath() + "?reset_ms=0";
  std::unique_ptr<gpib::Driver> driver = gpib::MakeBusDriver({url}, [](const std::string&) {});

  auto panel = std::make_unique<panel::T55T65Control>(*driver);
  panel->load();
  panel->show();
  QApplication::setActiveWindow(panel.get());
  QCoreApplication::processEvents();
  ASSERT_EQ(panel->txtStatus->toPlainText().toStdString(), "Stoppage");

  QTest::mouseClick(panel->optMoveStyle[1], Qt::LeftButton);
  panel->txtStep->setText(QStringLiteral("1000000"));
  QTest::mousePress(panel->btnMove[0], Qt::LeftButton);
  // The adapter stops answering while the release waits for the move's end.
  QTimer::singleShot(300, [&] { server.setFault(sim::AdapterFault::kSilent); });
  QTest::mouseRelease(panel->btnMove[0], Qt::LeftButton);

  EXPECT_FALSE(panel->bBusy) << "the wait ended on the board's error";
  EXPECT_EQ(panel->txtStatus->toPlainText().toStdString(), kReceivingError);
  EXPECT_TRUE(panel->btnClose->isEnabled());
  EXPECT_TRUE(panel->btnMove[0]->isEnabled());

  QTest::mouseClick(panel->btnStop, Qt::LeftButton);
  EXPECT_TRUE(panel->bStop);
  EXPECT_EQ(panel->txtStatus->toPlainText().toStdString(), kReceivingError);
  QTest::mouseClick(panel->btnClose, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(panel->isVisible()) << "Close closed the panel";
  EXPECT_EQ(panel->link().iDevice, 0);
  EXPECT_EQ(panel->link().iBoard, 0);
}

}  // namespace
}  // namespace adapter_test
