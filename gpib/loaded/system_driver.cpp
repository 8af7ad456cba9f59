#include "gpib/loaded/system_driver.h"

#include <vector>

#include "gpib/loaded/driver_family.h"
#include "gpib/loaded/gpib32_family.h"
#include "gpib/loaded/linux_gpib_family.h"
#include "gpib/loaded/loaded_driver.h"
#include "gpib/loaded/ni4882_family.h"
#include "gpib/loaded/shared_library.h"

namespace gpib {
namespace {

// The families in the order their libraries are tried: on Linux linux-gpib,
// then NI-488.2 for Linux; on Windows Gpib-32.dll, then ni4882.dll.
std::vector<std::unique_ptr<DriverFamily>> familiesInOrder() {
  std::vector<std::unique_ptr<DriverFamily>> families;
#ifdef _WIN32
  families.push_back(std::make_unique<Gpib32Family>());
  families.push_back(std::make_unique<Ni4882Family>());
  families.push_back(std::make_unique<LinuxGpibFamily>());
#else
  families.push_back(std::make_unique<LinuxGpibFamily>());
  families.push_back(std::make_unique<Ni4882Family>());
  families.push_back(std::make_unique<Gpib32Family>());
#endif
  return families;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// A library named by the user belongs to the family that claims it by file
// name or by its exports; otherwise to the platform's first family.
const DriverFamily& familyFor(const SharedLibrary& library,
                              const std::vector<std::unique_ptr<DriverFamily>>& families) {
  for (const auto& family : families) {
    if (family->recognises(library)) return *family;
  }
  return *families.front();
}

// Opens `path` as a library of `family`; null with `failure` set (one phrase
// naming the path) when it cannot be loaded or lacks an entry point.
std::unique_ptr<Driver> tryLibrary(const std::string& path, const DriverFamily* family,
                                   const std::vector<std::unique_ptr<DriverFamily>>& families,
                                   std::string& failure, std::string& familyName) {
  std::string error;
  std::unique_ptr<SharedLibrary> library = SharedLibrary::open(path, error);
  const std::string tried = family != nullptr ? path + " (" + family->name() + ")" : path;
  if (!library) {
    failure = tried + ": " + error;
    return nullptr;
  }
  if (family == nullptr) family = &familyFor(*library, families);
  familyName = family->name();
  CallSet calls;
  std::vector<std::string> missing;
  family->resolve(*library, calls, missing);
  if (!missing.empty()) {
    failure = path + " (" + familyName + "): lacks the entry point" +
              (missing.size() > 1 ? "s " : " ") + joined(missing, ", ");
    return nullptr;
  }
  return std::make_unique<LoadedDriver>(std::move(library), calls);
}

}  // namespace

SystemDriverLoad LoadSystemDriver(const std::string& path) {
  const auto families = familiesInOrder();
  SystemDriverLoad result;
  std::vector<std::string> failures;
  auto attempt = [&](const std::string& file, const DriverFamily* family) {
    std::string failure;
    std::string familyName;
    result.driver = tryLibrary(file, family, families, failure, familyName);
    if (result.driver) {
      result.message = "GPIB driver " + familyName + " loaded from " + file;
    } else {
      failures.push_back(std::move(failure));
    }
    return result.driver != nullptr;
  };

  if (!path.empty()) {
    attempt(path, nullptr);
  } else {
    bool loaded = false;
    for (const auto& family : families) {
      for (const std::string& file : family->libraryNames()) {
        loaded = attempt(file, family.get());
        if (loaded) break;
      }
      if (loaded) break;
    }
  }
  if (!result.driver) {
    result.message = "no GPIB driver could be loaded: " + joined(failures, "; ");
  }
  return result;
}

std::vector<std::string> systemLibraryNames() {
  std::vector<std::string> names;
  for (const auto& family : familiesInOrder()) {
    for (std::string& file : family->libraryNames()) names.push_back(std::move(file));
  }
  return names;
}

}  // namespace gpib
