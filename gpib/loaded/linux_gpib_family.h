#pragma once

#include "gpib/loaded/driver_family.h"

namespace gpib {

// linux-gpib's libgpib: the classic call set, the status per thread from
// ThreadIbsta and ThreadIbcntl, the global variables otherwise.
class LinuxGpibFamily final : public DriverFamily {
 public:
  std::string name() const override { return "linux-gpib"; }
  std::vector<std::string> libraryNames() const override;
  bool recognises(const SharedLibrary& library) const override;
  void resolve(const SharedLibrary& library, CallSet& calls,
               std::vector<std::string>& missing) const override;
};

}  // namespace gpib
