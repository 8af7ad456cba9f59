#pragma once

#include <string>

namespace ca {

// The whole of the file at `path` into `contents`. False with `why` set (the
// system's reason) when it cannot be opened or read, a folder among them.
bool ReadTextFile(const std::string& path, std::string& contents, std::string& why);

}  // namespace ca
