/*
 * Creates a unique folder with mkdtemp under $TMPDIR, or /tmp when that is unset or empty, and
 * deletes its whole tree on destruction; SourceDir and BinaryDir prefer their environment
 * variables and fall back to build-time macros.
 */
#include "sandbox.h"

#include <cstdlib>
#include <stdexcept>

#include "base/fs.h"

namespace sg::test {

Sandbox::Sandbox() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X's in place, so path_ takes the final name from templ.
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/sgtest.XXXXXX";
  // Throwing here makes a test that cannot get a folder fail before it starts.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

// The result of DeleteTree is ignored, so a folder that cannot be removed does not fail the test.
Sandbox::~Sandbox() { fs::DeleteTree(path_); }

std::string SourceDir() {
  const char* s = std::getenv("SG_SOURCE_DIR");
  return s && *s ? s : SG_DEFAULT_SOURCE_DIR;
}

std::string BinaryDir() {
  const char* s = std::getenv("SG_BINARY_DIR");
  return s && *s ? s : SG_DEFAULT_BINARY_DIR;
}

}  // namespace sg::test
