#pragma once

#include "gpib/loaded/driver_family.h"

namespace gpib {

// Gpib-32.dll on Windows: the classic call set with the A entry points
// (ibfindA), and the status written into variables that each calling thread
// registers with RegisterGpibGlobalsForThread. Any library that exports that
// registration pair is treated as this family.
class Gpib32Family final : public DriverFamily {
 public:
  std::string name() const override { return "Gpib-32"; }
  std::vector<std::string> libraryNames() const override;
  bool recognises(const SharedLibrary& library) const override;
  void resolve(const SharedLibrary& library, CallSet& calls,
               std::vector<std::string>& missing) const override;
};

}  // namespace gpib
