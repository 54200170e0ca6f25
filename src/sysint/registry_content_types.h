// Content types from the registry: a "Content Type" value under HKEY_CLASSES_ROOT\.ext
// wins over the built-in table, as the user's own file-type settings do.
#pragma once

#include "store/store_context.h"
#include "sysint/registry.h"

namespace sg::sysint {

class RegistryContentTypes : public ContentTypeSource {
 public:
  explicit RegistryContentTypes(const Registry& registry, const ContentTypeSource* fallback = nullptr)
      : registry_(registry), fallback_(fallback) {}
  std::string ContentTypeOf(std::string_view dotted_extension) const override;

 private:
  const Registry& registry_;
  const ContentTypeSource* fallback_;  // null: the built-in table
};

}  // namespace sg::sysint
