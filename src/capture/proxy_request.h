// A browser's request to the capture proxy: where it goes, what it carries, and the
// bytes that the origin gets instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_head.h"

namespace sg {

struct ProxyRequest {
  HttpHead head;        // the request's head, read once
  // The origin: from an absolute target ("http://host:port/a") when the request has one,
  // else from the Host line (trimmed); host without the port.
  std::string host;
  int port = 80;
  bool absolute = false;  // the target is in absolute form; host and port came from it
  bool https = false;     // ... and its scheme is https (the default port then 443)
  // The host as the store and the site values name it: the host, and ":port" when the
  // port is not the scheme's default ("127.0.0.1:8080"; "h:80" and "h" both give "h").
  std::string store_host;
  std::string referer;  // trimmed value of the Referer line, empty when none
  std::uint64_t body_length = 0;  // Content-Length of the request body
  bool head_method = false;       // HEAD: the answer carries no body whatever its head says
  // The browser wants the connection ended after this exchange: "close" in Connection or
  // Proxy-Connection, or an HTTP/1.0 request that does not ask for keep-alive.
  bool wants_close = false;
  bool http10 = false;  // an HTTP/1.0 request: kept open only where the answer says keep-alive
  // GET, HEAD, OPTIONS, PUT or DELETE: sending it once more changes nothing on the origin
  bool idempotent = false;
};

enum class RequestCheck {
  Ok,
  Connect,      // a CONNECT request: ParseConnectTarget reads it
  NoHost,       // no Host line, or no line end after it
  BadPort,      // port 0 or over 65535, empty or not a number
  BadAuthority, // empty host, user information, a second port, in Host or in the target
  BadScheme,    // an absolute target of a scheme other than http and https ("ftp://h/", "file:///x")
  BadTarget,    // CR, LF or NUL inside the request line or a NUL in the head
  BadFraming,   // Transfer-Encoding in a request, or a Content-Length that is not one plain number
  BadHead,      // a header line that is no plain "name: value" line (HttpHead::Malformed): the
                // origin could read it otherwise than we do
};

// Reads the header block of a request (through its blank line). host and port follow
// the absolute target when there is one (RFC 9112 3.2.2: the Host line is then not read
// for routing), else the Host line: "host:8080" gives port 8080, no port gives 80 (443
// for an https target). request.head is filled whatever the outcome.
RequestCheck ParseProxyRequest(std::string_view head, ProxyRequest& request);

// Where a CONNECT request goes (RFC 9110 9.3.6: the authority form "host:port").
struct ConnectTarget {
  std::string host;  // a DNS name or a dotted IPv4 address, in lower case; an IPv6 literal without its brackets
  int port = 0;
  // The host as the store names it: with ":port" unless the port is 443, the default of
  // https ("[::1]:8443" for an IPv6 literal).
  std::string store_host;
};

// Reads "CONNECT host:port HTTP/1.x" from a request head. False for anything else: a
// missing or zero port, a port over 65535, characters that no host name holds, an empty
// host, or a line that is not CONNECT.
bool ParseConnectTarget(std::string_view head, ConnectTarget& target);

// The head as the origin gets it: the absolute target "http://host[:port]" (or https,
// scheme and host in any case) turned into its path ("/a"; an empty path becomes "/"),
// then RewriteRequestHeaders; when the target was absolute, the Host line names the
// target's authority (RFC 9112 3.2.2). A Referer naming the same host stays as it is.
std::string UpstreamHead(const HttpHead& head, std::string_view host);

// The request target as forwarded: the text between the first space and " HTTP/1.1";
// empty when " HTTP/1.1" does not occur in the request line.
std::string ForwardedPath(std::string_view upstream_head);

}  // namespace sg
