// The panel on a LAN/GPIB gateway that stops answering in the middle of a
// step move: the simulated gateway program, stopped by SIGSTOP (its sockets
// stay open and the system still takes what is sent, but nothing is
// answered, as with a gateway switched off or cut off). The operator clicks
// STOP 0.1 s after the freeze; the click waits for the call under way.
//   stop_blocked_ms   from the click on STOP until the window takes its next
//                     event (the STOP handler and everything before it done)
//   close_at_once_ms  from a click on Close right after that until the panel
//                     is closed and the back end destroyed (the program's end)
//   close_later_ms    the same for a Close 2.5 s later, when a write may try
//                     a new connection again
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/qt_benchmark_main.h"
#include "bench/sim_program.h"
#include "gpib/vxi11/vxi11_driver.h"
#include "panel/move_button.h"
#include "panel/t55t65_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace v = gpib::vxi11;

// An event that notes when the event loop delivered it.
class Marker final : public QObject {
 public:
  std::atomic<bool> seen{false};
  Clock::time_point at{};
  bool event(QEvent* e) override {
    if (e->type() != QEvent::User) return QObject::event(e);
    at = Clock::now();
    seen = true;
    return true;
  }
};

void post(QWidget* button) {
  const QPointF at(button->rect().center());
  const QPointF global(button->mapToGlobal(at.toPoint()));
  QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, at, global,
                                                      Qt::LeftButton, Qt::LeftButton,
                                                      Qt::NoModifier));
  QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global,
                                                      Qt::LeftButton, Qt::NoButton,
                                                      Qt::NoModifier));
}

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One run; false when the panel could not connect.
bool runOnce(bool closeLater, double& blockedMs, double& closeMs) {
  // Its first line names the core channel: "core channel: 127.0.0.1:PORT".
  bench::SimProgram gateway;
  std::string first;
  constexpr char kCore[] = "core channel: 127.0.0.1:";
  if (!gateway.start(T55_SIM_GATEWAY_PROGRAM, {}, first) || first.rfind(kCore, 0) != 0) {
    return false;
  }
  v::GatewayOptions options;
  options.host = "127.0.0.1";
  options.port = static_cast<std::uint16_t>(std::stoi(first.substr(sizeof kCore - 1)));
  options.label = "vxi11://127.0.0.1/gpib0";
  auto driver = std::make_unique<v::Vxi11Driver>(options, nullptr);
  auto panel = std::make_unique<panel::T55T65Control>(*driver);
  panel->load();
  panel->show();
  if (!panel->link().isConnected()) return false;
  QTest::mouseClick(panel->optMoveStyle[1], Qt::LeftButton);
  panel->txtStep->setText(QStringLiteral("1000000"));

  Marker marker;
  Clock::time_point clicked{};
  QPushButton* stop = panel->btnStop;
  std::thread operatorHand([&] {
    std::this_thread::sleep_for(milliseconds(300));
    gateway.freeze();
    std::this_thread::sleep_for(milliseconds(100));
    clicked = Clock::now();
    post(stop);
    QCoreApplication::postEvent(&marker, new QEvent(QEvent::User));
  });
  QTest::mousePress(panel->btnMove[0], Qt::LeftButton);
  QTest::mouseRelease(panel->btnMove[0], Qt::LeftButton);  // the wait, then its refresh
  operatorHand.join();
  while (!marker.seen) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  blockedMs = msBetween(clicked, marker.at);

  if (closeLater) QTest::qWait(2500);
  const Clock::time_point closeAt = Clock::now();
  QTest::mouseClick(panel->btnClose, Qt::LeftButton);
  while (panel->isVisible()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  panel.reset();
  driver.reset();
  closeMs = msBetween(closeAt, Clock::now());
  return true;
}

void BM_FrozenGatewayPanel(benchmark::State& state) {
  const bool closeLater = state.range(0) != 0;
  double blocked = 0;
  double close = 0;
  for (auto _ : state) {
    double b = 0;
    double c = 0;
    if (!runOnce(closeLater, b, c)) {
      state.SkipWithError("the panel did not connect through the simulated gateway");
      return;
    }
    blocked += b;
    close += c;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stop_blocked_ms"] = blocked / n;
  state.counters[closeLater ? "close_later_ms" : "close_at_once_ms"] = close / n;
}
BENCHMARK(BM_FrozenGatewayPanel)
    ->ArgName("close_later")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWidgetBenchmarks(argc, argv); }
