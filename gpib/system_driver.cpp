#include "gpib/system_driver.h"

namespace gpib {

SystemDriverLoad LoadSystemDriver(const std::string& path) {
  SystemDriverLoad result;
  result.message = path.empty() ? "no GPIB driver library is supported yet"
                                : "no GPIB driver library is supported yet: " + path;
  return result;
}

}  // namespace gpib
