#include "gpib/trace_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using std::chrono::microseconds;

// One line handed to the log at a given time; `text` carries its own LF.
struct Written {
  long long at;  // microseconds since the start
  std::string text;
};

// The log over a string, with its clock set by hand.
class LogRig {
 public:
  std::ostringstream out;
  microseconds now{0};
  gpib::TraceLog log{out, [this] { return now; }};

  void write(const Written& w) {
    now = microseconds(w.at);
    log << w.text << std::flush;
  }
};

TEST(TraceLog, StampsEachLineAndFoldsRunsOfIdenticalLines) {
  const struct {
    const char* label;
    std::vector<Written> lines;
    const char* expected;
  } cases[] = {
      {"each line behind its time, seconds with six decimals",
       {{0, "a\n"}, {1500000, "b\n"}, {12003417, "c\n"}, {3600000001, "d\n"}},
       "0.000000 a\n1.500000 b\n12.003417 c\n3600.000001 d\n"},
      {"a run is written once, then its count at the time of its last line",
       {{1, "w\n"}, {2, "w\n"}, {3, "w\n"}, {4, "x\n"}},
       "0.000001 w\n0.000003 (last line repeated 2 times)\n0.000004 x\n"},
      {"one repetition",
       {{0, "w\n"}, {5, "w\n"}, {9, "x\n"}},
       "0.000000 w\n0.000005 (last line repeated 1 time)\n0.000009 x\n"},
      {"a run still open is counted when the log ends",
       {{0, "w\n"}, {7, "w\n"}, {8, "w\n"}},
       "0.000000 w\n0.000008 (last line repeated 2 times)\n"},
      {"the same line after another one starts a run of its own",
       {{0, "w\n"}, {1, "x\n"}, {2, "w\n"}, {3, "w\n"}},
       "0.000000 w\n0.000001 x\n0.000002 w\n0.000003 (last line repeated 1 time)\n"},
      {"lines that differ in a trailing blank are not folded",
       {{0, "w\n"}, {1, "w \n"}},
       "0.000000 w\n0.000001 w \n"},
      {"a line given in pieces is one line",
       {{0, "ib"}, {1, "wait\n"}, {2, "ibwait\n"}},
       "0.000001 ibwait\n0.000002 (last line repeated 1 time)\n"},
      {"a last line without its LF is written when the log ends",
       {{0, "a\n"}, {4, "b"}},
       "0.000000 a\n0.000004 b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::ostringstream out;
    {
      microseconds now{0};
      gpib::TraceLog log(out, [&now] { return now; });
      for (const Written& w : c.lines) {
        now = microseconds(w.at);
        log << w.text << std::flush;
      }
    }
    EXPECT_EQ(out.str(), c.expected);
  }
}

// Whoever reads the file while the program runs sees every new line at once;
// only the count of a run waits for the run's end.
TEST(TraceLog, PassesEachNewLineOnAtOnceAndHoldsOnlyTheRepetitions) {
  LogRig rig;
  rig.write({10, "a\n"});
  EXPECT_EQ(rig.out.str(), "0.000010 a\n");
  rig.write({20, "a\n"});
  rig.write({30, "a\n"});
  EXPECT_EQ(rig.out.str(), "0.000010 a\n");
  rig.write({40, "b\n"});
  EXPECT_EQ(rig.out.str(), "0.000010 a\n0.000030 (last line repeated 2 times)\n0.000040 b\n");
}

// A program about to end without its destructors writes the open run's count
// at once; the next line after it starts a run of its own.
TEST(TraceLog, EndRunWritesTheOpenRunsCountNow) {
  LogRig rig;
  rig.write({10, "a\n"});
  rig.write({20, "a\n"});
  rig.log.endRun();
  EXPECT_EQ(rig.out.str(), "0.000010 a\n0.000020 (last line repeated 1 time)\n");
  rig.write({30, "a\n"});
  EXPECT_EQ(rig.out.str(), "0.000010 a\n0.000020 (last line repeated 1 time)\n0.000030 a\n");
}

TEST(TraceLog, ProgramClockStartsAtZeroAndRuns) {
  const microseconds first = gpib::SinceProgramStart();
  const microseconds second = gpib::SinceProgramStart();
  EXPECT_GE(first.count(), 0);
  EXPECT_GE(second, first);
  // The test program started well under an hour ago.
  EXPECT_LT(second, std::chrono::hours(1));
}

}  // namespace
