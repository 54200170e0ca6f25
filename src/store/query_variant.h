// Query variants of dynamic pages: one file per query beside the base file, and a
// server-side dispatch line at the head of the base file (the store writes them; see
// SiteStore::WriteVariant). These are the texts it writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sg {

// The text after the first '?' of a request path or target, undecoded; empty without one.
std::string ReceivedQueryOf(std::string_view request_path);
// The dispatch lines, with the query and the variant name escaped for their literals.
// PHP: "<?php $_SERVER['QUERY_STRING'] == 'Q' && exit(include('V'));?>";
// ASP: "<%if request.querystring="Q" then    server.transfer("V") %>".
// A variant of a type other than HTML (content_type from SafeContentType) gets a line
// that sets that type before it hands over:
// PHP: "<?php if ($_SERVER['QUERY_STRING'] == 'Q') { header('Content-Type: T'); exit(include('V')); } ?>";
// ASP: "<%if request.querystring="Q" then    Response.ContentType = "T" : server.transfer("V") %>".
std::string AspDispatchLine(std::string_view query, std::string_view variant, std::string_view content_type = {});
std::string PhpDispatchLine(std::string_view query, std::string_view variant, std::string_view content_type = {});

// One dispatch line read back from a base file: the query it compares (unescaped), the
// variant it hands over (a name beside the base file, or a full store path) and the type
// it sets (empty: none).
struct DispatchEntry {
  std::string query;
  std::string variant;
  std::string content_type;
};
// The dispatch lines at the head of a base file, newest first, in either form; reading
// stops at the first byte that does not begin a line of ours.
std::vector<DispatchEntry> ReadDispatchLines(std::string_view base_content);
// How many bytes at the head of a base file are dispatch lines.
std::size_t DispatchLinesLength(std::string_view base_content);

// Whether two queries as received are spellings of one query: the same once their
// %XX escapes are decoded ("id=wiki%3Asyntax" and "id=wiki:syntax").
bool SameQuery(std::string_view a, std::string_view b);

// A response's Content-Type value in the form a dispatch line may carry: "type/subtype"
// of plain token characters, lower-cased, with the parameters that are plain
// "name=value" tokens kept; empty when the type is missing or not of that shape.
std::string SafeContentType(std::string_view header_value);
// Whether a type (as SafeContentType gives it) needs no line of its own: HTML, or unknown.
bool IsPlainPageType(std::string_view content_type);
// The body without server-side code blocks (<% %> for *asp, <? ?> for *php).
std::string StripServerCode(std::string_view file_name, std::string_view body);

}  // namespace sg
