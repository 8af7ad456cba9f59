// Entry point of the widget test executables: a QApplication on the offscreen
// platform (unless the environment picks another) in the fixed environment of
// tests/toolkit_environment.h, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/toolkit_environment.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  for (const char* name : toolkit_environment::kRemoved) qunsetenv(name);
  for (const auto& [name, value] : toolkit_environment::kSet) qputenv(name, value);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
