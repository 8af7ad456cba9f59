#include "server/axis_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "gpib/schemes/bus_schemes.h"

namespace server {
namespace {

AxisProperties onBus(const std::string& bus) {
  AxisProperties p;
  p.bus = bus;
  return p;
}

TEST(AxisConfig, DefaultsServeAxisOneOfTheSimulatedController) {
  const ConfigReading r = ReadAxisConfig(onBus("simulate"));
  ASSERT_TRUE(r.config);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(r.config->busChoice.simulate);
  EXPECT_EQ(r.config->busChoice.simDevices, (std::vector<bus::SimDevice>{{0, 7}}));
  EXPECT_EQ(r.config->board, 0);
  EXPECT_EQ(r.config->address, 7);
  EXPECT_EQ(r.config->axis, 1);
  EXPECT_EQ(r.config->stepPerUnit, 1.0);
  EXPECT_FALSE(r.config->lowerLimit);
  EXPECT_FALSE(r.config->upperLimit);
  EXPECT_EQ(r.config->jogKeepAlive, std::chrono::milliseconds(500));
  EXPECT_TRUE(r.config->stopMotionFoundAtStart);
}

// The table is the one list of properties: each names a field of its own,
// which starts as the table's default, and the docs list every one.
TEST(AxisConfig, ThePropertyTableNamesEachFieldOnce) {
  const std::vector<PropertyEntry>& table = AxisPropertyTable();
  std::ifstream docs(T55_TANGO_DOC);
  ASSERT_TRUE(docs) << T55_TANGO_DOC;
  const std::string page((std::istreambuf_iterator<char>(docs)), std::istreambuf_iterator<char>());
  const AxisProperties defaults;
  std::set<std::string> names;
  AxisProperties marked;
  for (const PropertyEntry& entry : table) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_EQ(defaults.*entry.field, entry.fallback) << entry.name;
    EXPECT_FALSE(entry.description.empty()) << entry.name;
    EXPECT_NE(page.find("`" + std::string(entry.name) + "`"), std::string::npos) << entry.name;
    marked.*entry.field = std::string("set by ") + entry.name;
  }
  // Every field is reached through the table, each by one entry.
  for (const PropertyEntry& entry : table) {
    EXPECT_EQ(marked.*entry.field, std::string("set by ") + entry.name);
  }
  const std::string AxisProperties::*fields[] = {&AxisProperties::bus,
                                                 &AxisProperties::board,
                                                 &AxisProperties::address,
                                                 &AxisProperties::axis,
                                                 &AxisProperties::stepPerUnit,
                                                 &AxisProperties::jogKeepAliveMs,
                                                 &AxisProperties::lowerLimit,
                                                 &AxisProperties::upperLimit,
                                                 &AxisProperties::stopMotionFoundAtStart};
  for (const auto field : fields) EXPECT_EQ((marked.*field).rfind("set by ", 0), 0u);
}

TEST(AxisConfig, BusValuesChooseTheirBackEnd) {
  AxisProperties p;
  p.bus = "driver";
  ConfigReading r = ReadAxisConfig(p);
  ASSERT_TRUE(r.config);
  EXPECT_FALSE(r.config->busChoice.simulate);
  EXPECT_TRUE(r.config->busChoice.gpibLibrary.empty());
  EXPECT_TRUE(r.config->busChoice.busUrls.empty());

  p.bus = "driver:/opt/gpib/libgpib.so.0";
  BusRules rules;
  rules.allowedDrivers = {"/usr/lib/libother.so", "/opt/gpib/libgpib.so.0"};
  r = ReadAxisConfig(p, rules);
  ASSERT_TRUE(r.config);
  EXPECT_EQ(r.config->busChoice.gpibLibrary, "/opt/gpib/libgpib.so.0");
}

// Whoever may write the database names a bus, but neither a library for the
// server to load nor, by leaving it out, a bus no one chose.
TEST(AxisConfig, TheCommandLineDecidesTheUnsetBusAndTheLibrariesThatMayLoad) {
  struct Case {
    const char* name;
    std::string bus;
    BusRules rules;
    std::string servesOn;  // the bus the device takes, or empty when refused
    const char* reason;
    const char* description;
  };
  auto rules = [](bool database, std::string busDefault, std::vector<std::string> allowed) {
    return BusRules{database, std::move(busDefault), std::move(allowed)};
  };
  const std::vector<std::string> allowed = {"/opt/gpib/libgpib.so.0"};
  const Case cases[] = {
      {"unset with a database", "", rules(true, "", allowed), "", "NoBus",
       "Set the device property Bus: simulate, driver, driver:PATH or a bus URL"},
      {"unset without a database", "", rules(false, "", {}), "simulate", "", ""},
      {"unset with a default", "", rules(true, "driver", {}), "driver", "", ""},
      {"unset without a database, with a default", "", rules(false, "driver", {}), "driver", "", ""},
      {"set beats the default", "simulate", rules(true, "driver", {}), "simulate", "", ""},
      {"library not allowed", "driver:/tmp/evil.so", rules(true, "", allowed), "",
       "DriverNotAllowed",
       "Bus 'driver:/tmp/evil.so' names a driver library the server does not allow; start the "
       "server with --allow-driver /tmp/evil.so"},
      {"library allowed by none", "driver:/opt/gpib/libgpib.so.0", rules(true, "", {}), "",
       "DriverNotAllowed", "--allow-driver /opt/gpib/libgpib.so.0"},
      // A path through a link, or a library found by the loader's search,
      // is another library whatever it looks like.
      {"another path to it", "driver:/opt/gpib/../gpib/libgpib.so.0", rules(true, "", allowed),
       "", "DriverNotAllowed", "--allow-driver /opt/gpib/../gpib/libgpib.so.0"},
      {"a bare name", "driver:libgpib.so.0", rules(true, "", allowed), "", "DriverNotAllowed",
       "--allow-driver libgpib.so.0"},
      {"default library not allowed", "", rules(true, "driver:/tmp/evil.so", allowed), "",
       "DriverNotAllowed", "--allow-driver /tmp/evil.so"},
      {"default library allowed", "", rules(true, "driver:/opt/gpib/libgpib.so.0", allowed),
       "driver:/opt/gpib/libgpib.so.0", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfigReading r = ReadAxisConfig(onBus(c.bus), c.rules);
    if (c.servesOn.empty()) {
      EXPECT_FALSE(r.config);
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->reason, c.reason);
      EXPECT_NE(r.error->description.find(c.description), std::string::npos)
          << r.error->description;
    } else {
      ASSERT_TRUE(r.config) << r.error->description;
      EXPECT_EQ(r.config->bus, c.servesOn);
      EXPECT_EQ(r.config->busChoice.simulate, c.servesOn == "simulate");
    }
  }
}

TEST(AxisConfig, ABusUrlServesBoardZero) {
  if (!gpib::CheckBusUrl("vxi11://127.0.0.1/gpib0").empty()) {
    GTEST_SKIP() << "this build has no VXI-11 back end";
  }
  AxisProperties p;
  p.bus = "vxi11://127.0.0.1/gpib0";
  const ConfigReading r = ReadAxisConfig(p);
  ASSERT_TRUE(r.config) << r.error->description;
  EXPECT_EQ(r.config->busChoice.busUrls, (std::vector<std::string>{"vxi11://127.0.0.1/gpib0"}));
  EXPECT_EQ(r.config->bus, "vxi11://127.0.0.1/gpib0");
  EXPECT_FALSE(r.config->busChoice.simulate);
}

TEST(AxisConfig, ValuesThatCannotServeAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    AxisProperties properties;
    const char* reason;
    const char* description;
  };
  auto with = [](auto change) {
    AxisProperties p;
    change(p);
    return p;
  };
  const Case cases[] = {
      {"unknown scheme", with([](AxisProperties& p) { p.bus = "nonsense://x"; }), "BadBus",
       "Bus 'nonsense://x' is not simulate, driver, driver:PATH or a bus URL: "},
      {"not a URL", with([](AxisProperties& p) { p.bus = "Simulate"; }), "BadBus", "'Simulate'"},
      {"blank bus", with([](AxisProperties& p) { p.bus = " "; }), "BadBus", "Bus ' '"},
      {"driver without path", with([](AxisProperties& p) { p.bus = "driver:"; }), "BadBus",
       "names no driver library"},
      {"axis 0", with([](AxisProperties& p) { p.axis = "0"; }), "AxisOutOfRange",
       "Axis 0 is outside 1 to 4"},
      {"axis 5", with([](AxisProperties& p) { p.axis = "5"; }), "AxisOutOfRange",
       "Axis 5 is outside 1 to 4"},
      {"axis text", with([](AxisProperties& p) { p.axis = "X"; }), "AxisOutOfRange",
       "Axis 'X' is not a whole number"},
      {"axis fraction", with([](AxisProperties& p) { p.axis = "1.5"; }), "AxisOutOfRange",
       "not a whole number"},
      {"axis huge", with([](AxisProperties& p) { p.axis = "99999999999999999999999"; }),
       "AxisOutOfRange", "not a whole number"},
      {"board 16", with([](AxisProperties& p) { p.board = "16"; }), "BadBoard",
       "Board 16 is outside 0 to 15"},
      {"board negative", with([](AxisProperties& p) { p.board = "-1"; }), "BadBoard",
       "outside 0 to 15"},
      {"address 31", with([](AxisProperties& p) { p.address = "31"; }), "BadAddress",
       "Address 31 is outside 0 to 30"},
      {"address empty", with([](AxisProperties& p) { p.address = " "; }), "BadAddress",
       "not a whole number"},
      {"step per unit 0", with([](AxisProperties& p) { p.stepPerUnit = "0"; }),
       "BadStepPerUnit", "Step_per_unit 0 is outside ±1e-06 to ±1e+09"},
      {"step per unit nan", with([](AxisProperties& p) { p.stepPerUnit = "nan"; }),
       "BadStepPerUnit", "Step_per_unit nan is outside"},
      {"step per unit tiny", with([](AxisProperties& p) { p.stepPerUnit = "1e-300"; }),
       "BadStepPerUnit", "Step_per_unit 1e-300 is outside"},
      {"step per unit just too small", with([](AxisProperties& p) { p.stepPerUnit = "-9.9e-7"; }),
       "BadStepPerUnit", "Step_per_unit -9.9e-07 is outside"},
      {"step per unit huge", with([](AxisProperties& p) { p.stepPerUnit = "1.5e9"; }),
       "BadStepPerUnit", "Step_per_unit 1.5e+09 is outside"},
      {"lower limit text", with([](AxisProperties& p) { p.lowerLimit = "low"; }), "BadLimit",
       "LowerLimit 'low' is not a finite number"},
      {"upper limit infinite", with([](AxisProperties& p) { p.upperLimit = "inf"; }), "BadLimit",
       "UpperLimit 'inf'"},
      {"limits out of order", with([](AxisProperties& p) {
         p.lowerLimit = "10.5";
         p.upperLimit = "-3";
       }),
       "BadLimit", "LowerLimit 10.5 is above UpperLimit -3"},
      {"step per unit text", with([](AxisProperties& p) { p.stepPerUnit = "two"; }),
       "BadStepPerUnit", "'two'"},
      {"keep-alive 0", with([](AxisProperties& p) { p.jogKeepAliveMs = "0"; }), "BadKeepAlive",
       "JogKeepAliveMs 0 is outside 1 to 60000"},
      {"keep-alive a minute and more", with([](AxisProperties& p) { p.jogKeepAliveMs = "60001"; }),
       "BadKeepAlive", "outside 1 to 60000"},
      {"stop found motion yes", with([](AxisProperties& p) { p.stopMotionFoundAtStart = "yes"; }),
       "BadStopMotionFoundAtStart", "StopMotionFoundAtStart 'yes' is not true or false"},
      {"stop found motion empty", with([](AxisProperties& p) { p.stopMotionFoundAtStart = ""; }),
       "BadStopMotionFoundAtStart", "'' is not true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfigReading r = ReadAxisConfig(c.properties);
    EXPECT_FALSE(r.config);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->reason, c.reason);
    EXPECT_NE(r.error->description.find(c.description), std::string::npos)
        << r.error->description;
  }
}

TEST(AxisConfig, StopMotionFoundAtStartTakesTheBooleansOfTangosTools) {
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"False", false}, {" FALSE ", false}, {"1", true}, {"0", false}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    AxisProperties p = onBus("simulate");
    p.stopMotionFoundAtStart = text;
    const ConfigReading r = ReadAxisConfig(p);
    ASSERT_TRUE(r.config) << r.error->description;
    EXPECT_EQ(r.config->stopMotionFoundAtStart, expected);
  }
}

TEST(AxisConfig, NumbersMayCarryBlanksAndASign) {
  AxisProperties p = onBus("simulate");
  p.axis = " +4 ";
  p.address = "30";
  p.board = "15";
  p.stepPerUnit = "-2.5";
  p.jogKeepAliveMs = "60000";
  p.lowerLimit = " -1e9 ";
  p.upperLimit = "+0.5";
  const ConfigReading r = ReadAxisConfig(p);
  ASSERT_TRUE(r.config) << r.error->description;
  EXPECT_EQ(r.config->axis, 4);
  EXPECT_EQ(r.config->address, 30);
  EXPECT_EQ(r.config->board, 15);
  EXPECT_EQ(r.config->stepPerUnit, -2.5);
  EXPECT_EQ(r.config->lowerLimit, -1e9);
  EXPECT_EQ(r.config->upperLimit, 0.5);
  EXPECT_EQ(r.config->jogKeepAlive, std::chrono::milliseconds(60000));
}

}  // namespace
}  // namespace server
