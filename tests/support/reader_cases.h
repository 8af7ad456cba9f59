#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <ostream>

#include <string>
#include <vector>

namespace t55test {

// A text a reader must refuse, and every error it must give for it.
struct BadText {
  const char* name;
  const char* text;
  std::vector<std::string> errors;
};

// A failing case shows by its name, not its bytes.
inline void PrintTo(const BadText& text, std::ostream* out) { *out << text.name; }

// A case of a table named by its `name`.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& table) {
  return table.param.name;
}

// A reader's faults: as many as `expected`, each starting with its
// counterpart there ("FILE:LINE: " and the start of the reason).
inline void ExpectErrorsStartWith(const std::vector<std::string>& errors,
                                  const std::vector<std::string>& expected) {
  ASSERT_EQ(errors.size(), expected.size()) << testing::PrintToString(errors);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(errors[i].starts_with(expected[i]))
        << errors[i] << "\n  does not start with\n" << expected[i];
  }
}

// A file of the test's own under /tmp, holding what it was last given;
// removed at the end.
class ScratchFile {
 public:
  ScratchFile() {
    char pattern[] = "/tmp/t55-file-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) ::close(fd);
    path_ = pattern;
  }
  ~ScratchFile() { ::unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }
  void write(const std::string& text) const { std::ofstream(path_) << text; }

 private:
  std::string path_;
};

}  // namespace t55test
