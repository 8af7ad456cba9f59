// The program's command line: what it accepts and how it refuses.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace app {
namespace {

CommandLine parse(QStringList arguments) {
  arguments.prepend(QStringLiteral("t55t65-panel"));
  return ParseCommandLine(arguments, QStringLiteral("1.2.3"));
}

TEST(CommandLineTest, DefaultsUseTheSystemDriverWithoutTrace) {
  const CommandLine c = parse({});
  ASSERT_EQ(c.action, CommandLine::Action::kRun);
  EXPECT_FALSE(c.options.bus.simulate);
  EXPECT_FALSE(c.options.traceFile.has_value());
  EXPECT_TRUE(c.options.bus.gpibLibrary.empty());
}

TEST(CommandLineTest, SimulatedBusDefaultsToBoardZeroAndAControllerAtSeven) {
  const CommandLine c = parse({"--simulate"});
  ASSERT_EQ(c.action, CommandLine::Action::kRun);
  EXPECT_TRUE(c.options.bus.simulate);
  EXPECT_EQ(c.options.bus.simBoards, std::vector<int>{0});
  EXPECT_EQ(c.options.bus.simDevices, (std::vector<bus::SimDevice>{{0, 7}}));
}

TEST(CommandLineTest, AcceptsListsTraceAndLibrary) {
  struct Row {
    QStringList arguments;
    std::vector<int> boards;
    std::vector<bus::SimDevice> devices;
    QString trace;
    QString library;
  };
  const Row rows[] = {
      {{"--simulate", "--sim-boards", "0,1,5", "--sim-devices", "0:7,1:30,5:0"},
       {0, 1, 5},
       {{0, 7}, {1, 30}, {5, 0}},
       {},
       {}},
      {{"--simulate", "--sim-boards=none", "--sim-devices=none"}, {}, {}, {}, {}},
      {{"--simulate", "--sim-devices", "none"}, {0}, {}, {}, {}},
      {{"--simulate", "--sim-boards", "15", "--sim-devices", "15:30"}, {15}, {{15, 30}}, {}, {}},
      {{"--simulate", "--sim-boards", " 2 , 3 ", "--sim-devices", "3:4"}, {2, 3}, {{3, 4}}, {}, {}},
      {{"--simulate", "--trace", "-"}, {0}, {{0, 7}}, "-", {}},
      {{"--trace", "/tmp/t.txt", "--gpib-library", "/opt/lib/libgpib.so.0"},
       {0},
       {{0, 7}},
       "/tmp/t.txt",
       "/opt/lib/libgpib.so.0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.arguments.join(' ').toStdString());
    const CommandLine c = parse(r.arguments);
    ASSERT_EQ(c.action, CommandLine::Action::kRun) << c.text.toStdString();
    EXPECT_EQ(c.options.bus.simBoards, r.boards);
    EXPECT_EQ(c.options.bus.simDevices, r.devices);
    EXPECT_EQ(c.options.traceFile.value_or(QString()), r.trace);
    EXPECT_EQ(c.options.bus.gpibLibrary, r.library.toStdString());
  }
}

TEST(CommandLineTest, RefusesBadOptionsAndListsWithAClearReason) {
  struct Row {
    QStringList arguments;
    const char* reasonContains;
  };
  const Row rows[] = {
      {{"--bogus"}, "Unknown option 'bogus'"},
      {{"extra"}, "Unexpected argument 'extra'"},
      {{"--sim-boards", "0"}, "--sim-boards needs --simulate"},
      {{"--sim-devices", "0:7"}, "--sim-devices needs --simulate"},
      {{"--simulate", "--gpib-library", "x.so"}, "exclude each other"},
      {{"--simulate", "--sim-boards", "16"}, "'16' is not a board index 0-15"},
      {{"--simulate", "--sim-boards", "-1"}, "'-1' is not a board index"},
      {{"--simulate", "--sim-boards", "a"}, "'a' is not a board index"},
      {{"--simulate", "--sim-boards", "0,,1"}, "an empty entry"},
      {{"--simulate", "--sim-boards", ""}, "an empty entry"},
      {{"--simulate", "--sim-boards", "1,1"}, "board 1 is given twice"},
      {{"--simulate", "--sim-devices", "0:31"}, "'0:31' is not board:address"},
      {{"--simulate", "--sim-devices", "7"}, "'7' is not board:address"},
      {{"--simulate", "--sim-devices", "0:7:1"}, "'0:7:1' is not board:address"},
      {{"--simulate", "--sim-devices", "0:x"}, "'0:x' is not board:address"},
      {{"--simulate", "--sim-devices", "0:7,0:7"}, "0:7 is given twice"},
      {{"--simulate", "--sim-devices", "1:7"}, "board 1, which is not fitted"},
      {{"--simulate", "--sim-boards", "none", "--sim-devices", "0:7"}, "not fitted"},
      {{"--simulate", "--sim-boards", "0", "--sim-boards", "1"}, "more than once"},
      {{"--trace"}, "Missing value after '--trace'"},
      {{"--trace", ""}, "--trace: no file named"},
      {{"--bus", "prologix:/dev/ttyUSB0", "--simulate"}, "--bus and --simulate exclude each other"},
      {{"--bus", "prologix:/dev/ttyUSB0", "--gpib-library", "x.so"},
       "--bus and --gpib-library exclude each other"},
      {{"--bus", "/dev/ttyUSB0"}, "--bus: '/dev/ttyUSB0': no scheme"},
      {{"--bus", "serial:/dev/ttyS0"}, "--bus: 'serial:/dev/ttyS0': unknown scheme 'serial:'"},
      {{"--bus", "x:y?a"}, "'a' is not key=value"},
      {{"--bus"}, "Missing value after '--bus'"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.arguments.join(' ').toStdString());
    const CommandLine c = parse(r.arguments);
    EXPECT_EQ(c.action, CommandLine::Action::kRefuse);
    EXPECT_TRUE(c.text.contains(QString::fromUtf8(r.reasonContains))) << c.text.toStdString();
    EXPECT_FALSE(c.text.contains('\n')) << "one line";
  }
}

TEST(CommandLineTest, HelpAndVersionWinOverTheRest) {
  const CommandLine help = parse({"--help", "--bogus-is-not-parsed-first"});
  EXPECT_EQ(help.action, CommandLine::Action::kRefuse);  // unknown options still refuse

  for (const char* option : {"--help", "-h"}) {
    const CommandLine c = parse({option, "--simulate"});
    EXPECT_EQ(c.action, CommandLine::Action::kHelp) << option;
    for (const char* listed : {"--simulate", "--sim-boards", "--sim-devices", "--trace",
                               "--gpib-library", "--bus", "--version"}) {
      EXPECT_TRUE(c.text.contains(QLatin1String(listed))) << listed;
    }
  }
  const CommandLine version = parse({"--version"});
  EXPECT_EQ(version.action, CommandLine::Action::kVersion);
  EXPECT_EQ(version.text, "t55t65-panel 1.2.3\n");
}

TEST(CommandLineTest, GatewayUrlsServeBoardsInTurnAndBadOnesAreRefused) {
  const CommandLine c =
      parse({"--bus", "vxi11://10.0.0.5/gpib0", "--bus", "vxi11://10.0.0.6:1024/hpib?srq=stb"});
  ASSERT_EQ(c.action, CommandLine::Action::kRun) << c.text.toStdString();
  EXPECT_EQ(c.options.bus.busUrls, (std::vector<std::string>{"vxi11://10.0.0.5/gpib0",
                                                             "vxi11://10.0.0.6:1024/hpib?srq=stb"}));
  const CommandLine bad = parse({"--bus", "vxi11://10.0.0.5/gpib0?srq=poll"});
  EXPECT_EQ(bad.action, CommandLine::Action::kRefuse);
  EXPECT_EQ(bad.text, "--bus: 'vxi11://10.0.0.5/gpib0?srq=poll': option srq=poll is not one of "
                      "docmd|intr|stb.");
  EXPECT_TRUE(parse({"--help"}).text.contains(QLatin1String("vxi11://HOST[:PORT]/gpib0")));
}

}  // namespace
}  // namespace app

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
