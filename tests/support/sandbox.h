// A temporary folder per test, removed when the test ends.
#pragma once

#include <string>

namespace sg::test {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // The folder, native form, no trailing '/'.
  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Source and build folders of the project: SG_SOURCE_DIR / SG_BINARY_DIR when set, else
// the folders of the build that made the test program.
std::string SourceDir();
std::string BinaryDir();

}  // namespace sg::test
