#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpib/loaded/system_driver.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string directoryOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// Whether the loader's search would find `name` without help from the test.
bool foundWithoutHelp(const char* name) {
  HMODULE module = LoadLibraryA(name);
  if (module == nullptr) return false;
  FreeLibrary(module);
  return true;
}

// The driver calls of a start-up reach the loaded library.
void expectCallsReachTheBus(gpib::Driver& d) {
  d.ibfind("GPIB0");
  EXPECT_FALSE(gpib::HasError(d.ibsta()));
  const int device = d.ibdev(0, 7, 0, gpib::kT1s, 1, 0x140A);
  EXPECT_FALSE(gpib::HasError(d.ibwrt(device, "X1\r\n", 4)));
  EXPECT_EQ(d.ibcnt(), 4);
}

TEST(LoadSystemDriver, NamesWhatWasTriedAndWhatIsMissingOnOneLine) {
  const std::string notALibrary = ::testing::TempDir() + "t55_not_a_library.dll";
  std::ofstream(notALibrary) << "plain text, not a library\n";
  const struct {
    const char* label;
    std::string path;
    std::vector<std::string> named;
  } cases[] = {
      {"no such file",
       "Z:\\nonexistent\\dir\\Gpib-32.dll",
       {"Z:\\nonexistent\\dir\\Gpib-32.dll: ", " (Windows error 126)"}},
      {"not a library", notALibrary, {notALibrary + ": ", " (Windows error 193)"}},
      // Named by path and not recognised, a library is taken as Gpib-32.dll.
      {"lacks entry points",
       T55_PARTIAL_DRIVER,
       {T55_PARTIAL_DRIVER,
        "lacks the entry points ibfindA, ibrsp, ibwait, RegisterGpibGlobalsForThread, "
        "UnregisterGpibGlobalsForThread"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const gpib::SystemDriverLoad load = gpib::LoadSystemDriver(c.path);
    EXPECT_EQ(load.driver, nullptr);
    EXPECT_FALSE(contains(load.message, "\n")) << load.message;
    EXPECT_FALSE(contains(load.message, "\r")) << load.message;
    EXPECT_FALSE(contains(load.message, "%1")) << load.message;
    EXPECT_TRUE(contains(load.message, "no GPIB driver could be loaded")) << load.message;
    for (const std::string& part : c.named) {
      EXPECT_TRUE(contains(load.message, part)) << load.message << "\nmissing: " << part;
    }
  }
  std::remove(notALibrary.c_str());
}

// With no path the program tries Gpib-32.dll, then ni4882.dll, through the
// loader's search. The test offers the stand-ins through the DLL directory,
// one at a time.
TEST(LoadSystemDriver, TriesGpib32ThenFallsBackToNi4882) {
  const std::vector<std::string> order = {"Gpib-32.dll", "ni4882.dll"};
  EXPECT_EQ(gpib::systemLibraryNames(), order);
  for (const std::string& name : order) {
    if (foundWithoutHelp(name.c_str())) {
      GTEST_SKIP() << name << " is installed here, so the search cannot be steered";
    }
  }
  const std::filesystem::path empty = std::filesystem::path(::testing::TempDir()) / "t55_no_dlls";
  std::filesystem::create_directories(empty);

  const struct {
    const char* label;
    std::string directory;
    const char* loaded;  // the message on success; null when nothing loads
  } cases[] = {
      {"Gpib-32.dll offered", directoryOf(T55_STAND_IN_GPIB32),
       "GPIB driver Gpib-32 loaded from Gpib-32.dll"},
      {"only ni4882.dll offered", directoryOf(T55_STAND_IN_NI4882),
       "GPIB driver NI-488.2 loaded from ni4882.dll"},
      {"neither offered", empty.string(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(SetDllDirectoryA(c.directory.c_str()));
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver("");
    if (c.loaded != nullptr) {
      ASSERT_NE(load.driver, nullptr) << load.message;
      EXPECT_EQ(load.message, c.loaded);
      expectCallsReachTheBus(*load.driver);
    } else {
      EXPECT_EQ(load.driver, nullptr);
      const std::size_t first = load.message.find("Gpib-32.dll (Gpib-32): ");
      const std::size_t second = load.message.find("; ni4882.dll (NI-488.2): ");
      ASSERT_NE(first, std::string::npos) << load.message;
      ASSERT_NE(second, std::string::npos) << load.message;
      EXPECT_LT(first, second) << load.message;
    }
  }
  SetDllDirectoryA(nullptr);
  std::filesystem::remove_all(empty);
}

// A library named by path is taken as the family its file name or its
// exports say.
TEST(LoadSystemDriver, PicksTheFamilyByFileNameOrExports) {
  const struct {
    const char* label;
    const char* path;
    const char* family;
  } cases[] = {
      {"Gpib-32.dll", T55_STAND_IN_GPIB32, "Gpib-32"},
      {"ni4882.dll", T55_STAND_IN_NI4882, "NI-488.2"},
      {"exports registration", T55_REGISTERING_DRIVER, "Gpib-32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(c.path);
    ASSERT_NE(load.driver, nullptr) << load.message;
    EXPECT_EQ(load.message, std::string("GPIB driver ") + c.family + " loaded from " + c.path);
    expectCallsReachTheBus(*load.driver);
  }
}

}  // namespace
