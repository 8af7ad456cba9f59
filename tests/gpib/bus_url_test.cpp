// Reading --bus URLs, and the checks every scheme shares.
#include "gpib/bus_url.h"

#include <gtest/gtest.h>

#include "gpib/bus_scheme.h"
#include "gpib/schemes/bus_schemes.h"

namespace gpib {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

TEST(BusUrlTest, ReadsBothForms) {
  struct Row {
    const char* text;
    const char* scheme;
    bool authority;
    const char* host;
    std::optional<int> port;
    const char* path;
    Options options;
  };
  const Row rows[] = {
      {"prologix:/dev/ttyUSB0", "prologix", false, "", {}, "/dev/ttyUSB0", {}},
      {"PROLOGIX:/dev/ttyACM1?baud=9600&flavor=ar488",
       "prologix",
       false,
       "",
       {},
       "/dev/ttyACM1",
       {{"baud", "9600"}, {"flavor", "ar488"}}},
      {"prologix+tcp://192.168.1.20", "prologix+tcp", true, "192.168.1.20", {}, "", {}},
      {"prologix+tcp://adapter.lab:1234?srq_ms=5",
       "prologix+tcp",
       true,
       "adapter.lab",
       1234,
       "",
       {{"srq_ms", "5"}}},
      {"vxi11://10.0.0.5/gpib0", "vxi11", true, "10.0.0.5", {}, "/gpib0", {}},
      {"vxi11://[::1]:9000/gpib0?srq=stb", "vxi11", true, "::1", 9000, "/gpib0", {{"srq", "stb"}}},
      {"vxi11://[fe80::1]/hpib", "vxi11", true, "fe80::1", {}, "/hpib", {}},
      {"x:", "x", false, "", {}, "", {}},
      {"x:a?k=", "x", false, "", {}, "a", {{"k", ""}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string error;
    const std::optional<BusUrl> url = ParseBusUrl(r.text, error);
    ASSERT_TRUE(url.has_value()) << error;
    EXPECT_EQ(url->text, r.text);
    EXPECT_EQ(url->scheme, r.scheme);
    EXPECT_EQ(url->hasAuthority, r.authority);
    EXPECT_EQ(url->host, r.host);
    EXPECT_EQ(url->port, r.port);
    EXPECT_EQ(url->path, r.path);
    EXPECT_EQ(url->options, r.options);
  }
}

TEST(BusUrlTest, RefusesWhatIsNotOfTheFormInOneLine) {
  struct Row {
    const char* text;
    const char* reason;
  };
  const Row rows[] = {
      {"", "no scheme"},
      {"/dev/ttyUSB0", "no scheme"},
      {":/dev/ttyUSB0", "no scheme"},
      {"pro logix:/dev/x", "blank"},
      {"prologix:/dev/tty USB0", "blank"},
      {"prologix:/dev/ttyUSB0\n", "control character"},
      {"pro_logix:/dev/x", "scheme has a character"},
      {"vxi11:///gpib0", "no host"},
      {"vxi11://:99/gpib0", "no host"},
      {"vxi11://h:0/gpib0", "port"},
      {"vxi11://h:65536/gpib0", "port"},
      {"vxi11://h:12ab/gpib0", "port"},
      {"vxi11://h:/gpib0", "port"},
      {"vxi11://[::1/gpib0", "']'"},
      {"vxi11://[::1]x/gpib0", "after the IPv6"},
      {"prologix:/dev/x?", "nothing after '?'"},
      {"prologix:/dev/x?baud", "'baud' is not key=value"},
      {"prologix:/dev/x?=9600", "not key=value"},
      {"prologix:/dev/x?baud=1&", "empty option"},
      {"prologix:/dev/x?baud=1&&a=2", "not key=value"},
      {"prologix:/dev/x?baud=1&baud=2", "'baud' is given twice"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::string error;
    EXPECT_FALSE(ParseBusUrl(r.text, error).has_value());
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(BusUrlTest, SchemesShareTheirOptionChecks) {
  std::string error;
  const std::optional<BusUrl> url = ParseBusUrl("x:y?baud=9600&reset_ms=-5&srq_ms=20ms", error);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(UnknownOption(*url, {"baud", "reset_ms", "srq_ms"}), "");
  EXPECT_EQ(UnknownOption(*url, {"baud"}), "unknown option 'reset_ms' (known: baud)");

  EXPECT_EQ(NumberOption(*url, "baud", 115200, 300, 4000000, error), 9600);
  EXPECT_EQ(NumberOption(*url, "absent", 42, 0, 100, error), 42);
  for (const char* key : {"reset_ms", "srq_ms"}) {
    error.clear();
    EXPECT_FALSE(NumberOption(*url, key, 0, 0, 10000, error).has_value());
    EXPECT_NE(error.find(key), std::string::npos);
  }
  EXPECT_FALSE(NumberOption(*url, "baud", 0, 0, 1200, error).has_value());
  EXPECT_EQ(error, "option baud=9600 is not a whole number from 0 to 1200");
}

TEST(BusUrlTest, AnUnknownSchemeNamesTheKnownOnes) {
  const std::string reason = CheckBusUrl("serial:/dev/ttyS0");
  EXPECT_EQ(reason.rfind("unknown scheme 'serial:' (known: ", 0), 0u) << reason;
  EXPECT_EQ(CheckBusUrl("no-colon"), "no scheme (such as prologix:)");
}

}  // namespace
}  // namespace gpib
