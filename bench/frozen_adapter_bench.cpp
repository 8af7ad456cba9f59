// The panel on the "++" back end when the adapter freezes in the middle of a
// step move: the simulated adapter runs as a program of its own and is
// stopped with SIGSTOP (no reply, no reset, the port or connection left
// open), then STOP is clicked - while the wait is still asking, or two
// seconds later - and then Close. Measured: from the click on STOP until the
// window is idle again, the longest the event loop is held in the three
// seconds after the click, and from the click on Close until the panel, the
// back end and its port are gone (the program's end).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/qt_benchmark_main.h"
#include "bench/sim_program.h"
#include "gpib/schemes/bus_schemes.h"
#include "panel/move_button.h"
#include "panel/t55t65_control.h"

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The longest time between two turns of the event loop while it runs.
class LoopWatch {
 public:
  LoopWatch() {
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const Clock::time_point now = Clock::now();
      if (watching_) longest_ = std::max(longest_, msBetween(last_, now));
      last_ = now;
    });
    timer_.start();
  }
  void watchFrom(Clock::time_point from) {
    last_ = from;
    longest_ = 0;
    watching_ = true;
  }
  double longest() {
    watching_ = false;
    return longest_;
  }

 private:
  QTimer timer_;
  Clock::time_point last_{};
  double longest_ = 0;
  bool watching_ = false;
};

void post(QWidget* button, Qt::MouseButton b = Qt::LeftButton) {
  const QPointF at(button->rect().center());
  const QPointF global(button->mapToGlobal(at.toPoint()));
  QCoreApplication::postEvent(
      button, new QMouseEvent(QEvent::MouseButtonPress, at, global, b, b, Qt::NoModifier));
  QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, b,
                                                      Qt::NoButton, Qt::NoModifier));
}

void runFor(std::chrono::milliseconds span) {
  const Clock::time_point end = Clock::now() + span;
  while (Clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Args: transport (0 pseudo-terminal, 1 TCP), ms from the freeze to STOP.
void BM_FrozenAdapter(benchmark::State& state) {
  const bool tcp = state.range(0) != 0;
  const auto stopAfter = std::chrono::milliseconds(state.range(1));
  double stopToIdle = 0;
  double longestBlock = 0;
  double closeToEnd = 0;
  for (auto _ : state) {
    bench::SimProgram adapter;
    std::string where;
    std::vector<std::string> args = {"--firmware", "current"};
    if (tcp) args.insert(args.end(), {"--tcp", "0"});
    if (!adapter.start(T55_SIM_ADAPTER, args, where)) {
      state.SkipWithError("the simulated adapter did not start");
      return;
    }
    const std::string url = tcp ? "prologix+tcp://127.0.0.1:" + where : "prologix:" + where;
    std::unique_ptr<gpib::Driver> driver = gpib::MakeBusDriver({url}, [](const std::string&) {});
    auto panel = std::make_unique<panel::T55T65Control>(*driver);
    panel->load();
    panel->show();
    QCoreApplication::processEvents();
    if (!panel->link().isConnected()) {
      state.SkipWithError("the panel did not reach the controller");
      return;
    }
    LoopWatch watch;
    QTest::mouseClick(panel->optMoveStyle[1], Qt::LeftButton);
    panel->txtStep->setText(QStringLiteral("1000000"));
    QTest::mousePress(panel->btnMove[0], Qt::LeftButton);

    // Frozen mid-move, then STOP as the display would deliver it.
    Clock::time_point clicked{};
    std::thread operatorHand([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      adapter.freeze();
      std::this_thread::sleep_for(stopAfter);
      clicked = Clock::now();
      post(panel->btnStop);
    });
    QTest::mouseRelease(panel->btnMove[0], Qt::LeftButton);  // the wait runs here
    while (!panel->bStop) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const Clock::time_point idle = Clock::now();
    operatorHand.join();
    watch.watchFrom(clicked);
    runFor(std::chrono::milliseconds(3000) - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Clock::now() - clicked));
    stopToIdle += msBetween(clicked, idle);
    longestBlock += watch.longest();

    const Clock::time_point closing = Clock::now();
    QTest::mouseClick(panel->btnClose, Qt::LeftButton);
    QCoreApplication::processEvents();
    panel.reset();
    driver.reset();
    closeToEnd += msBetween(closing, Clock::now());
    state.SetIterationTime(msBetween(clicked, idle) / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["stop_to_idle_ms"] = stopToIdle / n;
  state.counters["longest_block_ms"] = longestBlock / n;
  state.counters["close_to_end_ms"] = closeToEnd / n;
  state.SetLabel(tcp ? "tcp" : "pty");
}
BENCHMARK(BM_FrozenAdapter)
    ->ArgNames({"tcp", "stop_after_ms"})
    ->Args({0, 200})
    ->Args({0, 2000})
    ->Args({1, 200})
    ->Args({1, 2000})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::RunWidgetBenchmarks(argc, argv); }
