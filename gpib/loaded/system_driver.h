#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gpib/driver.h"

namespace gpib {

struct SystemDriverLoad {
  std::unique_ptr<Driver> driver;  // null when no driver could be loaded
  std::string message;             // one line: what was tried and what is missing
};

// Loads the system's GPIB driver library at run time. With an empty `path`
// the known libraries are tried in their documented order; otherwise only
// `path` is tried.
// The message names each library tried and why it could not be used.
SystemDriverLoad LoadSystemDriver(const std::string& path);

// The libraries tried when no path is given, in order: on Linux libgpib.so.0
// (linux-gpib), then libgpibapi.so.0 (NI-488.2); on Windows Gpib-32.dll, then
// ni4882.dll.
std::vector<std::string> systemLibraryNames();

}  // namespace gpib
