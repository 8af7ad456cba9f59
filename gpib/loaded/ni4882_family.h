#pragma once

#include "gpib/loaded/driver_family.h"

namespace gpib {

// NI-488.2: libgpibapi on Linux, ni4882.dll on Windows. Byte counts are
// size_t; the status per thread comes from ThreadIbsta and ThreadIbcntl.
class Ni4882Family final : public DriverFamily {
 public:
  std::string name() const override { return "NI-488.2"; }
  std::vector<std::string> libraryNames() const override;
  bool recognises(const SharedLibrary& library) const override;
  void resolve(const SharedLibrary& library, CallSet& calls,
               std::vector<std::string>& missing) const override;
};

}  // namespace gpib
