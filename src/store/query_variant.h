// Query variants of dynamic pages: one file per query beside the base file, and a
// server-side dispatch line at the head of the base file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/store_context.h"

namespace sg {

// Stores one query variant and prepends its dispatch line to the base file.
// request_path comes back with '/' separators. The variant's name ends in the sanitised
// query; the dispatch line compares the query as the server receives it (what
// QUERY_STRING / Request.QueryString hold): received_query when given, otherwise the
// text after the first '?' of request_path as handed in.
void WriteQueryVariant(const StoreContext& ctx, std::string_view directory, std::string_view base_name,
                       std::string& request_path, std::string_view body,
                       std::optional<std::string> variant_path = std::nullopt,
                       std::optional<std::string> received_query = std::nullopt);
// The text after the first '?' of a request path or target, undecoded; empty without one.
std::string ReceivedQueryOf(std::string_view request_path);
// The dispatch lines, with the query and the variant name escaped for their literals.
// PHP: "<?php $_SERVER['QUERY_STRING'] == 'Q' && exit(include('V'));?>";
// ASP: "<%if request.querystring="Q" then    server.transfer("V") %>".
std::string AspDispatchLine(std::string_view query, std::string_view variant);
std::string PhpDispatchLine(std::string_view query, std::string_view variant);
// The body without server-side code blocks (<% %> for *asp, <? ?> for *php).
std::string StripServerCode(std::string_view file_name, std::string_view body);

}  // namespace sg
