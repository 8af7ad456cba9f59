#pragma once

#include <string>
#include <vector>

#include "gpib/loaded/call_set.h"
#include "gpib/loaded/shared_library.h"

namespace gpib {

// One family of GPIB driver libraries: the files it ships as and how its entry
// points and status are found.
class DriverFamily {
 public:
  virtual ~DriverFamily() = default;

  // Shown in messages, e.g. "linux-gpib".
  virtual std::string name() const = 0;
  // The library files of this family on this platform, in the order tried.
  virtual std::vector<std::string> libraryNames() const = 0;
  // Whether a library opened by path, whatever its file name, is of this family.
  virtual bool recognises(const SharedLibrary& library) const = 0;
  // Fills `calls` from `library`; appends the name of each required entry
  // point the library lacks.
  virtual void resolve(const SharedLibrary& library, CallSet& calls,
                       std::vector<std::string>& missing) const = 0;

 protected:
  // Whether `library`'s file name is one of libraryNames(), ignoring case.
  bool hasOwnFileName(const SharedLibrary& library) const;
};

}  // namespace gpib
