// Query variants of dynamic pages: one file per query beside the base file, and a
// server-side dispatch line at the head of the base file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/store_context.h"

namespace sg {

// Stores one query variant and prepends its dispatch line to the base file.
// request_path comes back with '/' separators.
void WriteQueryVariant(const StoreContext& ctx, std::string_view directory, std::string_view base_name,
                       std::string& request_path, std::string_view body,
                       std::optional<std::string> variant_path = std::nullopt);
// The dispatch lines, with the query and the variant name escaped for their literals.
std::string AspDispatchLine(std::string_view query, std::string_view variant);
std::string PhpDispatchLine(std::string_view query, std::string_view variant);
// The body without server-side code blocks (<% %> for *asp, <? ?> for *php).
std::string StripServerCode(std::string_view file_name, std::string_view body);

}  // namespace sg
