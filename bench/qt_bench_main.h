#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

namespace bench {

// The main() of a benchmark that needs widgets: an application on the
// offscreen platform unless the caller chose one, then every benchmark.
inline int RunWithWidgets(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
