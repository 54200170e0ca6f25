// Header rewriting of the capture proxy: the fixed edits of a browser request, and the
// canned pages the browser gets when a request cannot be served.
#pragma once

#include <string>
#include <string_view>

#include "net/http_head.h"

namespace sg {

// The head as the origin gets it: start_line instead of the head's own, then its lines
// with If-Modified-Since, If-None-Match, Accept-Encoding, Proxy-Connection and DNT
// removed and Cache-Control set to no-cache, so that the origin answers with a full,
// unencoded body; Connection is set to keep-alive, so that the origin's connection can
// serve the next request to it as well. Only the first line of each name is touched and
// a missing one is never added; every other byte stays as the browser sent it.
std::string RewriteRequestHeaders(const HttpHead& head, std::string_view start_line);
inline std::string RewriteRequestHeaders(const HttpHead& head) {
  return RewriteRequestHeaders(head, head.StartLine());
}

// The fixed page ("无法连接目标服务器") with status line and headers, GBK bytes. Its
// head says "Connection: close": the proxy ends the browser's connection after it.
const std::string& CannedProxyPage();
// The same page as the answer to a request the origin could not serve: "502 Bad Gateway"
// (no connection, a refused port, a certificate that failed verification), or "504
// Gateway Timeout" when the origin did not answer in time.
const std::string& BadGatewayPage();
const std::string& GatewayTimeoutPage();
// The answer to a request whose address names no valid host or port: 400, then closed.
const std::string& BadAddressReply();
// The answer to an absolute target the proxy does not fetch ("ftp://h/", "file:///x", or
// an https one outside a CONNECT tunnel): 400, then closed.
const std::string& UnsupportedSchemeReply();

}  // namespace sg
