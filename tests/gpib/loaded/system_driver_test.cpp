#include "gpib/loaded/system_driver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct FailureCase {
  const char* label;
  std::string path;
  std::vector<std::string> named;     // must appear in the message
  std::vector<std::string> notNamed;  // must not
};

TEST(LoadSystemDriver, NamesWhatWasTriedAndWhatIsMissingOnOneLine) {
  const std::string notALibrary = ::testing::TempDir() + "t55_not_a_library.so";
  std::ofstream(notALibrary) << "plain text, not a shared library\n";

  const std::vector<FailureCase> cases = {
      {"no such file",
       "/nonexistent/dir/libgpib.so.0",
       {"/nonexistent/dir/libgpib.so.0", "No such file"},
       {}},
      {"not a library", notALibrary, {notALibrary}, {}},
      {"lacks entry points",
       T55_PARTIAL_DRIVER,
       {T55_PARTIAL_DRIVER, "lacks the entry points ibrsp, ibwait"},
       {"ibrd,", "ibfind,", "ibonl,"}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    const gpib::SystemDriverLoad load = gpib::LoadSystemDriver(c.path);
    EXPECT_EQ(load.driver, nullptr);
    EXPECT_FALSE(contains(load.message, "\n")) << load.message;
    EXPECT_TRUE(contains(load.message, "no GPIB driver could be loaded")) << load.message;
    for (const std::string& part : c.named) {
      EXPECT_TRUE(contains(load.message, part)) << load.message << "\nmissing: " << part;
    }
    for (const std::string& part : c.notNamed) {
      EXPECT_FALSE(contains(load.message, part)) << load.message << "\nnamed: " << part;
    }
  }
  std::remove(notALibrary.c_str());
}

TEST(LoadSystemDriver, TriesLinuxGpibThenNi4882WhenNoPathIsGiven) {
  const std::vector<std::string> expected = {"libgpib.so.0", "libgpibapi.so.0"};
  EXPECT_EQ(gpib::systemLibraryNames(), expected);

  for (const std::string& name : expected) {
    if (void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
      dlclose(handle);
      GTEST_SKIP() << name << " is installed here, so the search would not fail";
    }
    if (void* handle = dlopen(name.c_str(), RTLD_LAZY)) {
      dlclose(handle);
      GTEST_SKIP() << name << " is installed here, so the search would not fail";
    }
  }
  const gpib::SystemDriverLoad load = gpib::LoadSystemDriver("");
  EXPECT_EQ(load.driver, nullptr);
  const std::size_t first = load.message.find("libgpib.so.0");
  const std::size_t second = load.message.find("libgpibapi.so.0");
  ASSERT_NE(first, std::string::npos) << load.message;
  ASSERT_NE(second, std::string::npos) << load.message;
  EXPECT_LT(first, second) << load.message;
  EXPECT_FALSE(contains(load.message, "\n")) << load.message;
}

// A library named on the command line is taken as the family its file name
// or its exports say; the family decides how its calls are made.
TEST(LoadSystemDriver, PicksTheFamilyByFileNameOrExports) {
  const std::filesystem::path dir = ::testing::TempDir();
  const struct {
    const char* label;
    std::string target;
    std::string linkName;  // empty: load the target itself
    const char* family;
  } cases[] = {
      {"exports registration", T55_REGISTERING_DRIVER, "", "Gpib-32"},
      {"no name of a family", T55_STAND_IN_GPIB, "", "linux-gpib"},
      {"named as linux-gpib", T55_STAND_IN_GPIB, "libgpib.so.0", "linux-gpib"},
      {"named as NI-488.2", T55_STAND_IN_GPIB, "libgpibapi.so.0", "NI-488.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = c.target;
    if (!c.linkName.empty()) {
      const std::filesystem::path link = dir / "t55_family" / c.linkName;
      std::filesystem::create_directories(link.parent_path());
      std::filesystem::remove(link);
      std::filesystem::create_symlink(c.target, link);
      path = link.string();
    }
    gpib::SystemDriverLoad load = gpib::LoadSystemDriver(path);
    ASSERT_NE(load.driver, nullptr) << load.message;
    EXPECT_EQ(load.message, std::string("GPIB driver ") + c.family + " loaded from " + path);
    // Whichever form of the calls the family uses, they reach the library.
    gpib::Driver& d = *load.driver;
    d.ibfind("GPIB0");
    EXPECT_FALSE(gpib::HasError(d.ibsta()));
    const int device = d.ibdev(0, 7, 0, gpib::kT1s, 1, 0x140A);
    EXPECT_FALSE(gpib::HasError(d.ibwrt(device, "X1\r\n", 4)));
    EXPECT_EQ(d.ibcnt(), 4);
  }
  std::filesystem::remove_all(dir / "t55_family");
}

}  // namespace
