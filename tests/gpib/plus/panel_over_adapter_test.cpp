// The real panel on the "++" back end, worked with the mouse: with the URL's
// defaults on every simulated firmware, and while the simulated adapter goes
// silent in the middle of a step move (the wait ends, the Status box shows
// the error, and STOP and Close still work).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <memory>
#include <ostream>
#include <string>

#include "gpib/schemes/bus_schemes.h"
#include "panel/move_button.h"
#include "panel/t55t65_control.h"
#include "sim/adapter/adapter_server.h"
#include "timing/clock.h"
#include "sim/virtual_controller.h"

namespace adapter_test {
namespace {

constexpr char kReceivingError[] = "GPIB receiving error has occurred.";
constexpr char kTransmissionError[] = "GPIB transmission error has occurred.";

struct Firmware {
  const char* firmware;  // as --firmware takes it
  const char* verstr;    // AR488's "++id verstr"
  bool tcp;
};

std::string name(const ::testing::TestParamInfo<Firmware>& info) {
  std::string n = std::string(info.param.firmware) + (info.param.verstr[0] != 0 ? "Renamed" : "") +
                  (info.param.tcp ? "Tcp" : "Pty");
  for (char& c : n) {
    if (c == '.' || c == '-') c = '_';
  }
  return n;
}

void PrintTo(const Firmware& f, std::ostream* out) {
  *out << f.firmware << (f.verstr[0] != 0 ? " renamed" : "") << (f.tcp ? " over TCP" : " over a pty");
}

// The panel on `driver`, shown, active and through its start-up.
std::unique_ptr<panel::T55T65Control> openPanel(gpib::Driver& driver) {
  auto panel = std::make_unique<panel::T55T65Control>(driver);
  panel->load();
  panel->show();
  QApplication::setActiveWindow(panel.get());
  QCoreApplication::processEvents();
  return panel;
}

class PanelOnFirmwareTest : public ::testing::TestWithParam<Firmware> {};

// Starts, moves 100 pulses and waits for the end by SRQ, starts a long move
// and stops it, and closes - with no option in the URL.
TEST_P(PanelOnFirmwareTest, StartsMovesWaitsBySrqAndStopsWithTheDefaults) {
  timing::SteadyClock clock;
  sim::AdapterServerConfig config;
  config.tcp = GetParam().tcp;
  ASSERT_TRUE(sim::ApplyFirmwareName(GetParam().firmware, config.profile));
  config.profile.versionString = GetParam().verstr;
  sim::AdapterServer server(clock, config);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  const std::string url = config.tcp ? "prologix+tcp://127.0.0.1:" + std::to_string(server.port())
                                     : "prologix:" + server.devicePath();
  std::unique_ptr<gpib::Driver> driver = gpib::MakeBusDriver({url}, [](const std::string&) {});

  const std::unique_ptr<panel::T55T65Control> panel = openPanel(*driver);
  ASSERT_EQ(panel->txtStatus->toPlainText().toStdString(), "Stoppage");
  ASSERT_TRUE(panel->link().isConnected());

  QTest::mouseClick(panel->optMoveStyle[1], Qt::LeftButton);
  panel->txtStep->setText(QStringLiteral("100"));
  const long pollsBefore = server.with([](sim::PlusAdapter& a, auto&) { return a.counters(); })
                               .serialPolls;
  QTest::mousePress(panel->btnMove[0], Qt::LeftButton);
  QTest::mouseRelease(panel->btnMove[0], Qt::LeftButton);
  EXPECT_FALSE(panel->bBusy);
  EXPECT_FALSE(panel->bStop) << "the move's end ended the wait";
  EXPECT_EQ(panel->txtPosition->text().toStdString(), "100");
  EXPECT_GT(server.with([](sim::PlusAdapter& a, auto&) { return a.counters(); }).serialPolls,
            pollsBefore);

  panel->txtStep->setText(QStringLiteral("1000000"));
  QTest::mousePress(panel->btnMove[0], Qt::LeftButton);
  QTimer::singleShot(300, [&] { QTest::mouseClick(panel->btnStop, Qt::LeftButton); });
  QTest::mouseRelease(panel->btnMove[0], Qt::LeftButton);
  EXPECT_TRUE(panel->bStop);
  EXPECT_FALSE(panel->bBusy);
  const auto moving = [&] {
    return server.with([](auto&, sim::VirtualController& c) { return c.moving(0); });
  };
  for (int i = 0; i < 100 && moving(); ++i) QTest::qWait(20);
  EXPECT_FALSE(moving()) << "the stop ramped the axis down";
  EXPECT_NE(panel->txtPosition->text().toStdString(), "1000100");
  EXPECT_EQ(server.with([](sim::PlusAdapter& a, auto&) { return a.counters(); }).eepromWrites, 0);

  QTest::mouseClick(panel->btnClose, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(panel->link().iBoard, 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFirmware, PanelOnFirmwareTest,
    ::testing::Values(Firmware{"0.49.14", "", false}, Firmware{"0.51.09", "", false},
                      Firmware{"0.51.29", "", false}, Firmware{"current", "", false},
                      Firmware{"current", "GPIB-USB", false}, Firmware{"prologix-usb", "", false},
                      Firmware{"prologix-ethernet", "", true}, Firmware{"current", "", true},
                      Firmware{"0.51.09", "", true}),
    name);

// Every call on the silent adapter costs the bus timeout (1 s), so this runs
// on the pseudo-terminal only; the link's sessions cover TCP as well.
TEST(PanelOverAdapterTest, AnAdapterThatFallsSilentDuringAStepMoveLeavesThePanelWorking) {
  timing::SteadyClock clock;
  sim::AdapterServerConfig config;
  config.profile.family = sim::AdapterFamily::kAr488;
  sim::AdapterServer server(clock, config);
  std::string error;
  ASSERT_TRUE(server.start(error)) << error;
  const std::string url = "prologix:" + server.devicePath() + "?reset_ms=0";
  std::unique_ptr<gpib::Driver> driver = gpib::MakeBusDriver({url}, [](const std::string&) {});

  const std::unique_ptr<panel::T55T65Control> panel = openPanel(*driver);
  ASSERT_EQ(panel->txtStatus->toPlainText().toStdString(), "Stoppage");

  QTest::mouseClick(panel->optMoveStyle[1], Qt::LeftButton);
  panel->txtStep->setText(QStringLiteral("1000000"));
  QTest::mousePress(panel->btnMove[0], Qt::LeftButton);
  // The adapter stops answering while the release waits for the move's end.
  QTimer::singleShot(300, [&] { server.setFault(sim::AdapterFault::kSilent); });
  QTest::mouseRelease(panel->btnMove[0], Qt::LeftButton);

  EXPECT_FALSE(panel->bBusy) << "the wait ended on the board's error";
  // The wait's SRQ test found the link lost; the refresh's query is not sent.
  const std::string status = panel->txtStatus->toPlainText().toStdString();
  EXPECT_TRUE(status == kReceivingError || status == kTransmissionError) << status;
  EXPECT_TRUE(panel->btnClose->isEnabled());
  EXPECT_TRUE(panel->btnMove[0]->isEnabled());

  QTest::mouseClick(panel->btnStop, Qt::LeftButton);
  EXPECT_TRUE(panel->bStop);
  const std::string afterStop = panel->txtStatus->toPlainText().toStdString();
  EXPECT_TRUE(afterStop == kReceivingError || afterStop == kTransmissionError) << afterStop;
  QTest::mouseClick(panel->btnClose, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(panel->isVisible()) << "Close closed the panel";
  EXPECT_EQ(panel->link().iDevice, 0);
  EXPECT_EQ(panel->link().iBoard, 0);
}

}  // namespace
}  // namespace adapter_test
