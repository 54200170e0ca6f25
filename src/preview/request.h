// Reading a preview request: the target, the Referer, percent-decoding, and the
// checks that keep a decoded target inside the document root.
#pragma once

#include <string>
#include <string_view>

namespace sg::preview {

struct RequestLine {
  std::string target;   // undecoded; empty when the request line has no CR LF
  std::string referer;  // value of the first Referer field of the head; empty when absent
  // The client lets the connection stay open after the answer: HTTP/1.1 unless it says
  // "Connection: close", HTTP/1.0 only with "Connection: keep-alive". Only a GET without
  // a body: a body, or the answer to a HEAD, would be misread as the next message.
  bool keep_alive = false;
};

// The target is the text after the first space, up to the last space before the first
// CR LF that follows it. Without a CR LF the target is empty.
RequestLine ParseRequest(std::string_view request);

// "%" and two hexadecimal digits become that byte, "+" a space, anything else is kept;
// the result is trimmed of ASCII and full-width spaces. One pass: "%252e" gives "%2e".
std::string DecodeRequestTarget(std::string_view target);

// The preview address of a live address: base, then for another host than site_host
// that host and "/", then the path ("/" when the address has none).
std::string PreviewAddressOf(std::string_view address, std::string_view site_host,
                             std::string_view base = "http://127.0.0.1:4416/");

// False when a decoded target could reach outside the document root: a NUL byte
// anywhere, or a ".." segment (split at '/' and '\\', byte-wise) before the first "?".
// The query part never forms a path segment of its own, so "../" there is harmless.
bool IsConfinedTarget(std::string_view decoded);

// True when the first segment of a path (leading slashes removed, ending at '/', '\\'
// or '?') is a plain host name with an optional port: letters, digits, '-', '.',
// double-byte characters, and ":" with 1 to 65535. "a.com@10.0.0.1" or "x#.com" are not.
bool IsPlainHostSegment(std::string_view path);

// Percent-encodes what must not appear raw in an address sent upstream: control bytes,
// space, DEL, '#' and '%' (a decoded '%' came from "%25" or a broken escape).
std::string EscapeForUpstream(std::string_view address);

// Percent-encodes what must not appear raw in a Location header: besides what
// EscapeForUpstream encodes, every byte above 0x7F (a GBK or UTF-8 name goes out as its
// escapes, which the browser sends back as they are) and the bytes RFC 3986 never allows
// in an address ('"', '<', '>', '\\', '^', '`', '{', '|', '}').
std::string EscapeForLocation(std::string_view address);

}  // namespace sg::preview
