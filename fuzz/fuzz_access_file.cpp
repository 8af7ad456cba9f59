// Any bytes as an access security file: read, it gives either rules or
// faults, never both; every fault names the file and a line within it; and
// the rules answer any client.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ca/access_file.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ca::AccessReading reading = ca::ReadAccessText(text, "fuzz.acf");
  if (reading.rules.has_value() == !reading.errors.empty()) fail("rules and faults, or neither");
  const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const std::string& error : reading.errors) {
    if (!error.starts_with("fuzz.acf:")) fail("a fault without the file's name");
    const long line = std::strtol(error.c_str() + 9, nullptr, 10);
    if (line < 1 || line > lines) fail("a fault outside the file's lines");
  }
  if (reading.rules) {
    // The first bytes as a user and the host, as a client may send anything.
    ca::Client client;
    client.user = std::string(text.substr(0, std::min<std::size_t>(size, 16)));
    client.host = std::string(text.substr(std::min<std::size_t>(size, 16), 16));
    const bool everyone = reading.rules->everyoneMayWrite();
    if (everyone && !reading.rules->mayWrite(client)) fail("everyone may write, but not this one");
  }
  return 0;
}
