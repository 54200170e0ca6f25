/*
 * Checks that RegistryContentTypes takes the "Content Type" value of an extension key under
 * ClassesRoot and falls back to the built-in table when the value is missing or not a string.
 * Values set after construction take effect, so the registry is consulted at each lookup rather
 * than read once.
 */
#include "sysint/registry_content_types.h"

#include <gtest/gtest.h>

namespace sg::sysint {
namespace {

TEST(RegistryContentTypes, RegistryValueWinsOverTheBuiltInTable) {
  FileRegistry reg("");
  RegistryContentTypes types(reg);
  const std::string built_in_css = BuiltInContentTypes().ContentTypeOf(".css");
  EXPECT_EQ(types.ContentTypeOf(".css"), built_in_css);
  reg.SetValue(RegRoot::ClassesRoot, ".css", "Content Type", RegSz("text/x-own"));
  reg.SetValue(RegRoot::ClassesRoot, ".js", "Content Type", RegSz("application/javascript"));
  // A DWORD value is not text, so .bin keeps its built-in type.
  reg.SetValue(RegRoot::ClassesRoot, ".bin", "Content Type", RegDword(5));  // not text: ignored
  EXPECT_EQ(types.ContentTypeOf(".css"), "text/x-own");
  EXPECT_EQ(types.ContentTypeOf(".js"), "application/javascript");
  EXPECT_EQ(types.ContentTypeOf(".bin"), BuiltInContentTypes().ContentTypeOf(".bin"));
  // An empty extension gets the same answer as the built-in table gives it.
  EXPECT_EQ(types.ContentTypeOf(""), BuiltInContentTypes().ContentTypeOf(""));
}

}  // namespace
}  // namespace sg::sysint
