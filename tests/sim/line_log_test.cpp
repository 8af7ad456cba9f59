// The simulated programs' log of received lines: what the logger writes is
// read back with its time on the reader's own steady clock; other text is
// no logged line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "sim/line_log.h"

namespace {

using std::chrono::steady_clock;

std::string written(const std::string& line) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  sim::LineLogger(file)(line);
  std::rewind(file);
  char buffer[512] = {};
  const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
  std::fclose(file);
  EXPECT_TRUE(read);
  std::string text = buffer;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(LineLogTest, AWrittenLineIsReadBackWithTheTimeItArrived) {
  for (const std::string line : {"E", "X1L100R200F2000P150UG", "", "two words"}) {
    SCOPED_TRACE(line);
    const auto before = steady_clock::now() - std::chrono::microseconds(1);
    const std::string text = written(line);
    const auto after = steady_clock::now();
    const std::optional<sim::LoggedLine> logged = sim::ParseLoggedLine(text);
    ASSERT_TRUE(logged) << text;
    EXPECT_EQ(logged->line, line);
    EXPECT_GE(logged->at, before);
    EXPECT_LE(logged->at, after);
  }
}

TEST(LineLogTest, OtherTextIsNoLoggedLine) {
  for (const char* text : {"", "received", "received E", "received 12.5 E", "received 12.000001",
                           "received -1.000000 E", "received 1.0000001 E", "received 1.-00001 E",
                           "received +1.000001 E", "received 1.000001", "core channel: 1",
                           "received x.000001 E", "sent 1.000001 E"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(sim::ParseLoggedLine(text));
  }
  const std::optional<sim::LoggedLine> logged = sim::ParseLoggedLine("received 3.000250 ?X1");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->at.time_since_epoch(), std::chrono::microseconds(3000250));
  EXPECT_EQ(logged->line, "?X1");
}

}  // namespace
