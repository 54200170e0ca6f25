/*
 * Returns a non-empty REG_SZ Content Type found under the extension's ClassesRoot key, or else the
 * answer of the fallback source or, without one, of the built-in table.
 */
#include "sysint/registry_content_types.h"

namespace sg::sysint {

std::string RegistryContentTypes::ContentTypeOf(std::string_view dotted_extension) const {
  if (!dotted_extension.empty()) {
    auto value = registry_.GetValue(RegRoot::ClassesRoot, dotted_extension, "Content Type");
    if (value && value->type == RegType::Sz) {
      std::string text = value->data.substr(0, value->data.find('\0'));
      if (!text.empty()) return text;
    }
  }
  return (fallback_ ? *fallback_ : BuiltInContentTypes()).ContentTypeOf(dotted_extension);
}

}  // namespace sg::sysint
