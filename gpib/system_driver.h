#pragma once

#include <memory>
#include <string>

#include "gpib/driver.h"

namespace gpib {

struct SystemDriverLoad {
  std::unique_ptr<Driver> driver;  // null when no driver could be loaded
  std::string message;             // one line: what was tried and what is missing
};

// Loads the system's GPIB driver library at run time. With an empty `path`
// the known libraries are tried in their documented order; otherwise only
// `path` is tried.
SystemDriverLoad LoadSystemDriver(const std::string& path);

}  // namespace gpib
