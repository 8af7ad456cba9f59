#include "station/service_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace station {
namespace {

// The controller at `address` on `bus`; `axis` is the client's, which the
// service does not tell apart.
ControllerSetup configFor(const std::string& bus, int address, int /*axis*/) {
  BusRules rules;
  if (bus.starts_with("driver:")) rules.allowedDrivers = {bus.substr(std::strlen("driver:"))};
  ControllerSetup c;
  c.bus = bus;
  c.busChoice = *ReadBus(bus, rules).choice;
  c.address = address;
  return c;
}

TEST(ServiceRegistry, AxesOfOneControllerShareItsServiceAndControllersTheirBus) {
  std::vector<std::string> notices;
  ServiceRegistry registry([&notices](const std::string& line) { notices.push_back(line); });
  auto x = registry.acquire(configFor("simulate", 7, 1));
  auto y = registry.acquire(configFor("simulate", 7, 2));
  EXPECT_EQ(x, y);
  EXPECT_EQ(registry.openServices(), 1u);
  EXPECT_EQ(registry.openBuses(), 1u);

  auto other = registry.acquire(configFor("simulate", 8, 1));
  EXPECT_NE(other, x);
  EXPECT_EQ(other->address(), 8);
  EXPECT_EQ(registry.openServices(), 2u);
  EXPECT_EQ(registry.openBuses(), 1u);

  // A driver that cannot be loaded says so, once, for its bus.
  auto missing = registry.acquire(configFor("driver:/nonexistent/libgpib.so.0", 7, 1));
  EXPECT_EQ(registry.openBuses(), 2u);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("/nonexistent/libgpib.so.0"), std::string::npos) << notices[0];

  // The last user of a service lets it go; the last service of a bus, the bus.
  x.reset();
  EXPECT_EQ(registry.openServices(), 3u);
  y.reset();
  EXPECT_EQ(registry.openServices(), 2u);
  EXPECT_EQ(registry.openBuses(), 2u);
  other.reset();
  missing.reset();
  EXPECT_EQ(registry.openServices(), 0u);
  EXPECT_EQ(registry.openBuses(), 0u);

  // Asked again, a new one comes.
  auto again = registry.acquire(configFor("simulate", 7, 3));
  EXPECT_EQ(registry.openServices(), 1u);
  EXPECT_EQ(again->boardIndex(), 0);
}

TEST(ServiceRegistry, AServiceTakesItsFirstDevicesKeepAlive) {
  ServiceRegistry registry(nullptr);
  ControllerSetup first = configFor("simulate", 7, 1);
  first.jogKeepAlive = std::chrono::milliseconds(250);
  auto s = registry.acquire(first);
  EXPECT_EQ(s->timing().jogKeepAlive, std::chrono::milliseconds(250));
  EXPECT_EQ(registry.acquire(configFor("simulate", 7, 2))->timing().jogKeepAlive,
            std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace station
