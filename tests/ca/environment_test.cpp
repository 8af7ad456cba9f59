// The server's settings from the environment: defaults, every variable
// taken, and each bad value refused naming the variable.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ca/server.h"

namespace {

using Environment = std::map<std::string, std::string>;

// Stands in for getenv with a map, so the tests do not depend on the process environment. A
// missing name gives a null pointer, while a variable set to nothing gives an empty string. The
// pointers lead into env, which outlives the call.
std::optional<ca::ServerOptions> read(const Environment& env, std::string* why) {
  return ca::serverOptionsFromEnvironment(
      [&env](const char* name) -> const char* {
        const auto found = env.find(name);
        return found == env.end() ? nullptr : found->second.c_str();
      },
      why);
}

TEST(CaEnvironment, DefaultsWithNothingSet) {
  std::string why;
  const auto options = read({}, &why);
  ASSERT_TRUE(options) << why;
  EXPECT_EQ(options->port, 5064);
  EXPECT_EQ(options->repeaterPort, 5065);
  EXPECT_TRUE(options->interfaces.empty());
  EXPECT_TRUE(options->beaconAddresses.empty());
  EXPECT_TRUE(options->autoBeaconAddresses);
  EXPECT_EQ(options->beaconPeriod, 15.0);
  EXPECT_EQ(options->maxPayload, 16384u);
}

TEST(CaEnvironment, TakesEveryVariable) {
  std::string why;
  // Blanks around a number are dropped and blanks separate the entries of a list. The first beacon
  // address has no port of its own and must take 6065 from the repeater variable, not the default
  // 5065.
  const auto options = read({{"EPICS_CA_SERVER_PORT", " 6064 "},
                             {"EPICS_CA_REPEATER_PORT", "6065"},
                             {"EPICS_CAS_INTF_ADDR_LIST", "127.0.0.1 10.0.0.2"},
                             {"EPICS_CAS_BEACON_ADDR_LIST", "127.0.0.1 10.0.0.255:7000"},
                             {"EPICS_CAS_AUTO_BEACON_ADDR_LIST", "no"},
                             {"EPICS_CA_BEACON_PERIOD", "2.5"},
                             {"EPICS_CA_MAX_ARRAY_BYTES", "100000"}},
                            &why);
  ASSERT_TRUE(options) << why;
  EXPECT_EQ(options->port, 6064);
  EXPECT_EQ(options->repeaterPort, 6065);
  EXPECT_EQ(options->interfaces, (std::vector<std::uint32_t>{0x7F000001, 0x0A000002}));
  ASSERT_EQ(options->beaconAddresses.size(), 2u);
  EXPECT_EQ(options->beaconAddresses[0].address, 0x7F000001u);
  EXPECT_EQ(options->beaconAddresses[0].port, 6065);  // the repeater port
  EXPECT_EQ(options->beaconAddresses[1].address, 0x0A0000FFu);
  EXPECT_EQ(options->beaconAddresses[1].port, 7000);
  EXPECT_FALSE(options->autoBeaconAddresses);
  EXPECT_EQ(options->beaconPeriod, 2.5);
  EXPECT_EQ(options->maxPayload, 100000u);
  // Below the smallest limit the smallest holds.
  EXPECT_EQ(read({{"EPICS_CA_MAX_ARRAY_BYTES", "100"}}, &why)->maxPayload, 16384u);
  // Empty is not set.
  EXPECT_EQ(read({{"EPICS_CA_SERVER_PORT", ""}}, &why)->port, 5064);
}

TEST(CaEnvironment, RefusesBadValuesNamingTheVariable) {
  // Port 0 is refused here, although options filled in directly may carry it, as loopback() does.
  // A blank inside a number is an error, unlike one around it. One bad address refuses the whole
  // list. NaN needs care because it compares false with any bound.
  const std::pair<const char*, const char*> cases[] = {
      {"EPICS_CA_SERVER_PORT", "0"},
      {"EPICS_CA_SERVER_PORT", "65536"},
      {"EPICS_CA_SERVER_PORT", "50 64"},
      {"EPICS_CA_SERVER_PORT", "-1"},
      {"EPICS_CA_SERVER_PORT", "5064x"},
      {"EPICS_CA_REPEATER_PORT", "port"},
      {"EPICS_CAS_INTF_ADDR_LIST", "localhost"},
      {"EPICS_CAS_INTF_ADDR_LIST", "127.0.0.1 256.1.1.1"},
      {"EPICS_CAS_BEACON_ADDR_LIST", "127.0.0.1:"},
      {"EPICS_CAS_BEACON_ADDR_LIST", "127.0.0.1:99999"},
      {"EPICS_CAS_AUTO_BEACON_ADDR_LIST", "maybe"},
      {"EPICS_CA_BEACON_PERIOD", "0"},
      {"EPICS_CA_BEACON_PERIOD", "fast"},
      {"EPICS_CA_BEACON_PERIOD", "nan"},
      {"EPICS_CA_MAX_ARRAY_BYTES", "1e6"},
      {"EPICS_CA_MAX_ARRAY_BYTES", "99999999999"},
  };
  for (const auto& [name, value] : cases) {
    std::string why;
    EXPECT_FALSE(read({{name, value}}, &why)) << name << "=" << value;
    EXPECT_NE(why.find(name), std::string::npos) << why;
    // The message has to quote the value as it was given, so for a list the good entries appear as
    // well as the bad one.
    EXPECT_NE(why.find(value), std::string::npos) << why;
  }
}

}  // namespace
