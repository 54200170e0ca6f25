// Query variants of dynamic pages: one file per query beside the base file, and a
// server-side dispatch line at the head of the base file (the store writes them; see
// SiteStore::WriteVariant). These are the texts it writes.
#pragma once

#include <string>
#include <string_view>

namespace sg {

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
