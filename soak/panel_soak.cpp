// A long session of the real panel on the simulated controller, on simulated
// time: step moves, jogs, STOPs, position settings and axis changes, as many
// moves as asked (default 100000). Prints the process's memory after a
// warm-up of 10000 moves (a tenth of the moves when fewer are asked), after
// every further stretch of that length and at the end, and the growth per
// 10000 moves from the warm-up on. Exits 1 when the panel did not do what the
// operator asked.
//
//   t55_panel_soak [MOVES]
#include <QApplication>
#include <QTimer>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "soak/memory_use.h"
#include "soak/soak_operator.h"

namespace {

constexpr long kDefaultMoves = 100000;
constexpr long kReportEvery = 10000;

struct Reading {
  long moves = 0;
  soak::MemoryUse use;
};

void print(const char* what, const Reading& r) {
  std::printf("%-9s %8ld moves  VmRSS %12s  malloc in use %12s\n", what, r.moves,
              soak::FormatKiB(static_cast<double>(r.use.residentKiB)).c_str(),
              soak::FormatKiB(static_cast<double>(r.use.mallocInUse) / 1024.0).c_str());
  std::fflush(stdout);
}

// Growth from `from` to `to`, scaled to kReportEvery moves.
void printGrowth(const Reading& from, const Reading& to) {
  const double per = static_cast<double>(kReportEvery) / static_cast<double>(to.moves - from.moves);
  const double rss = static_cast<double>(to.use.residentKiB - from.use.residentKiB);
  const double heap =
      (static_cast<double>(to.use.mallocInUse) - static_cast<double>(from.use.mallocInUse)) /
      1024.0;
  std::printf(
      "growth from move %ld to %ld: VmRSS %s, malloc in use %s; per %ld moves: VmRSS %s, "
      "malloc in use %s\n",
      from.moves, to.moves, soak::FormatKiB(rss, true).c_str(), soak::FormatKiB(heap, true).c_str(),
      kReportEvery, soak::FormatKiB(rss * per, true).c_str(),
      soak::FormatKiB(heap * per, true).c_str());
}

bool parseMoves(int argc, char** argv, long& moves) {
  if (argc < 2) return true;
  const std::string_view text(argv[1]);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), moves);
  return argc == 2 && ec == std::errc() && end == text.data() + text.size() && moves > 0;
}

}  // namespace

int main(int argc, char** argv) {
  long moves = kDefaultMoves;
  if (!parseMoves(argc, argv, moves)) {
    std::fprintf(stderr, "usage: t55_panel_soak [MOVES]   (MOVES > 0, default %ld)\n",
                 kDefaultMoves);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);

  const long warmUp = moves >= 10 * kReportEvery ? kReportEvery : moves / 10;
  soak::SoakOperator op;
  const Reading start{0, soak::ReadMemoryUse()};
  Reading warm;
  Reading last;
  const long reportEvery = warmUp > 0 ? warmUp : 1;
  long done = 0;
  long nextReport = warmUp;
  print("start", start);

  // Each round is one event from the application's own loop, as the
  // operator's actions are.
  QTimer rounds;
  QObject::connect(&rounds, &QTimer::timeout, [&] {
    done += op.runCycle();
    if (done >= nextReport || done >= moves) {
      const Reading now{done, soak::ReadMemoryUse()};
      last = now;
      if (warm.moves == 0) {
        warm = now;
        print("warm-up", now);
      } else {
        print(done >= moves ? "end" : "at", now);
      }
      while (nextReport <= done) nextReport += reportEvery;
    }
    if (done >= moves) QCoreApplication::quit();
  });
  rounds.start(0);
  QApplication::exec();

  if (last.moves > warm.moves && warm.moves > 0) printGrowth(warm, last);
  if (op.failures() > 0) {
    std::printf("FAILED: %ld checks failed; first: %s\n", op.failures(), op.firstFailure().c_str());
    return 1;
  }
  std::printf("all %ld moves did what the operator asked\n", done);
  return 0;
}
