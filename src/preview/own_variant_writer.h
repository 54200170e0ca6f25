// sitepreview's own query variant writer. It takes no ProcessPageParameters and writes
// the variant under the very path the handler looks it up by, so a stored variant is
// found again instead of being downloaded on every request.
#pragma once

#include <string_view>

namespace sg::preview {

// directory: the base file's folder; base_name: its file name; target: the request
// target (nothing happens without a "?"); variant_path: the full path to write the
// body to. A media name gets no variant. The dispatch line names the variant relative
// to the base file's folder, and compares received_query: the query as the request
// sent it, before any decoding.
void WriteOwnQueryVariant(std::string_view directory, std::string_view base_name, std::string_view target,
                          std::string_view body, std::string_view variant_path, std::string_view received_query);

}  // namespace sg::preview
