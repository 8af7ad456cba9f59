#include "bus/trace_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A trace of its own starts empty, its lines stamped by the clock it was
// given, and holds a folded run back until the run is ended.
TEST(TraceFile, OwnFileStartsEmptyAndTakesStampedLines) {
  const std::string path = std::string(T55_TEST_DIR) + "/trace_file_test.txt";
  std::ofstream(path) << "an earlier run's trace\n";
  bus::TraceFile trace;
  std::string error;
  ASSERT_TRUE(trace.open(path, error, [] { return std::chrono::microseconds(2500000); }));
  EXPECT_TRUE(trace.isOpen());
  EXPECT_TRUE(trace.ownFile());
  EXPECT_EQ(error, "");
  trace.log() << "ibwrt(0, \"E\")\n" << std::flush;
  trace.log() << "ibwrt(0, \"E\")\n" << std::flush;
  EXPECT_EQ(contents(path), "2.500000 ibwrt(0, \"E\")\n");
  trace.endRun();
  EXPECT_EQ(contents(path), "2.500000 ibwrt(0, \"E\")\n2.500000 (last line repeated 1 time)\n");
}

TEST(TraceFile, PathDecidesWhereTheTraceGoes) {
  const struct {
    const char* path;
    bool opens;
    bool ownFile;
    const char* error;
  } cases[] = {
      {"-", true, false, ""},
      {"/nonexistent-dir/trace.txt", false, false,
       "--trace: cannot write '/nonexistent-dir/trace.txt'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    bus::TraceFile trace;
    std::string error;
    EXPECT_EQ(trace.open(c.path, error), c.opens);
    EXPECT_EQ(trace.isOpen(), c.opens);
    EXPECT_EQ(trace.ownFile(), c.ownFile);
    EXPECT_EQ(error, c.error);
    trace.endRun();  // harmless either way
  }
}

}  // namespace
