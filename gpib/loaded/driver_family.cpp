#include "gpib/loaded/driver_family.h"

#include "gpib/loaded/entry_points.h"

namespace gpib {

bool DriverFamily::hasOwnFileName(const SharedLibrary& library) const {
  const std::string file = libraryFileName(library.path());
  for (const std::string& own : libraryNames()) {
    if (file == libraryFileName(own)) return true;
  }
  return false;
}

}  // namespace gpib
