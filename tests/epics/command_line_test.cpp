/*
 * Checks how the server's command line is read and what its usage text names. A table gives
 * argument lists with the action they must lead to, and one test compares the fields that matter
 * for that action. A second test looks for the options in the printed usage.
 */
#include "epics/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Action = epics::CommandLine::Action;

// The defaults let a row stop at the last field it needs. A refused row has to spell out the empty
// files and the clock to reach its error.
struct Case {
  const char* name;
  std::vector<std::string> arguments;
  Action action;
  // kServe: the files named and the clock; kRefused: the start of the error.
  const char* motorFile = "";
  const char* accessFile = "";
  const char* traceFile = "";
  bool monotonic = false;
  const char* error = "";
};

class CommandLineCase : public testing::TestWithParam<Case> {};

TEST_P(CommandLineCase, ReadsWhatItAsks) {
  const Case& c = GetParam();
  const epics::CommandLine line = epics::ReadCommandLine(c.arguments);
  // A wrong action ends the test here, since the fields below have a meaning for the expected
  // action alone.
  ASSERT_EQ(line.action, c.action) << line.error;
  if (c.action == Action::kRefused) {
    // Only the start is compared, so a message may go on with further advice.
    EXPECT_TRUE(line.error.starts_with(c.error)) << line.error;
    return;
  }
  // For help and version the file fields are not looked at.
  if (c.action != Action::kServe) return;
  EXPECT_EQ(line.motorFile, c.motorFile);
  EXPECT_EQ(line.accessFile, c.accessFile);
  EXPECT_EQ(line.traceFile, c.traceFile);
  EXPECT_EQ(line.traceMonotonic, c.monotonic);
}

// The rows cover both spellings, "--access FILE" and "--access=FILE", and options on either side
// of the file. "--version" wins over an unknown option after it, and "--trace=-" hands the dash on
// as the trace file's name. An empty value is refused like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineCase,
    testing::Values(
        Case{"FileAlone", {"lab.motors"}, Action::kServe, "lab.motors"},
        Case{"EveryOption",
             {"--access", "lab.acf", "--trace=-", "--trace-monotonic", "/etc/t55t65-ca/lab"},
             Action::kServe, "/etc/t55t65-ca/lab", "lab.acf", "-", true},
        Case{"OptionsAfterTheFile", {"lab.motors", "--access=a.acf", "--trace", "t.log"},
             Action::kServe, "lab.motors", "a.acf", "t.log"},
        Case{"DashDashEndsOptions", {"--", "--odd-name"}, Action::kServe, "--odd-name"},
        Case{"Help", {"lab.motors", "--help"}, Action::kHelp},
        Case{"ShortHelp", {"-h"}, Action::kHelp},
        Case{"Version", {"--version", "--bogus"}, Action::kVersion},
        Case{"NoFile", {}, Action::kRefused, "", "", "", false, "no motor file named."},
        Case{"OnlyOptions", {"--access", "a.acf"}, Action::kRefused, "", "", "", false,
             "no motor file named."},
        Case{"TwoFiles", {"a", "b"}, Action::kRefused, "", "", "", false,
             "only one motor file: 'b' is a second."},
        Case{"AccessWithoutValue", {"lab.motors", "--access"}, Action::kRefused, "", "", "",
             false, "--access: no file named."},
        Case{"EmptyTrace", {"lab.motors", "--trace="}, Action::kRefused, "", "", "", false,
             "--trace: no file named."},
        Case{"AccessTwice", {"--access=a", "--access=b", "m"}, Action::kRefused, "", "", "",
             false, "--access is given twice."},
        Case{"UnknownOption", {"--bus", "simulate", "m"}, Action::kRefused, "", "", "", false,
             "unknown option '--bus'."},
        // A lone "-" is a file's name, as the shell tools take it.
        Case{"LoneDash", {"-"}, Action::kServe, "-"}),
    [](const testing::TestParamInfo<Case>& c) { return std::string(c.param.name); });

// Searches for fragments, so the layout and wording of the usage may change while an option that
// drops out of it is noticed.
TEST(CommandLine, UsageNamesEveryOption) {
  std::ostringstream usage;
  epics::PrintUsage(usage);
  for (const char* option : {"--access FILE", "--trace FILE", "--trace-monotonic", "--version",
                             "--help", "MOTOR_FILE", "EPICS_CA_SERVER_PORT"}) {
    EXPECT_NE(usage.str().find(option), std::string::npos) << option;
  }
}

}  // namespace
