// Header helpers of the capture proxy: reading one header value, replacing or removing
// one header line, the fixed rewriting of a browser request, and the canned page the
// browser gets when a request cannot be served.
#pragma once

#include <string>
#include <string_view>

namespace sg {

// The value after the first occurrence of name (used byte for byte, colon and space
// included when the name ends with them) up to the next CRLF, trimmed of ASCII and
// full-width spaces. Empty when the name or the CRLF is missing. Callers hand in a
// header block only, so that bytes of a body are never read as a header.
std::string GetHeaderValue(std::string_view bytes, std::string_view name);

// Replaces the first header line that starts with name (any letter case), through its
// CRLF, with replacement; a missing line is never added. Only lines after the first
// one are header lines: a request line such as "GET /DNT.html HTTP/1.1" is never
// touched, and "X-Forwarded-Host" never counts as a line named "Host".
std::string ReplaceHeaderLine(std::string_view bytes, std::string_view name, std::string_view replacement);

// Removes If-Modified-Since, If-None-Match, Accept-Encoding, Proxy-Connection and DNT,
// sets Cache-Control to no-cache and Connection to close (only lines that exist), in
// that order, so that the origin answers with a full, unencoded body.
std::string RewriteRequestHeaders(std::string_view request);

// The position of the first header line (not the first line) that starts with name,
// in any letter case; npos when none.
std::size_t FindHeaderLine(std::string_view bytes, std::string_view name);

// The fixed page ("无法连接目标服务器") with status line and headers, GBK bytes. Its
// head says "Connection: close": the proxy ends the browser's connection after it.
const std::string& CannedProxyPage();
// The answer to a request whose address names no valid host or port: 400, then closed.
const std::string& BadAddressReply();

}  // namespace sg
