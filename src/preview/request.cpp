/*
 * Reads a preview request and works on its target byte by byte, with no shared state. ParseRequest
 * splits out the target, the Referer and the keep-alive verdict, and DecodeRequestTarget undoes
 * one level of percent escapes. The two checks vet a decoded target, and the two escapers
 * re-encode an address for upstream or for a Location header.
 */
#include "preview/request.h"

#include "base/text.h"
#include "net/authority.h"
#include "net/http_head.h"

namespace sg::preview {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHexDigits[c >> 4]);
  out.push_back(kHexDigits[c & 15]);
}

// The decoded target never outgrows the request line it came from (the server takes
// lines of at most 8191 bytes); the cap only guards callers that hand in something longer.
constexpr std::size_t kDecodeLimit = 50000;

// A connection is kept only for a GET with no Transfer-Encoding and a Content-Length that is
// absent or exactly "0". HTTP/1.1 then stays open unless Connection lists close, HTTP/1.0 stays
// open only when it lists keep-alive, and any other version closes.
bool KeepsConnection(std::string_view request_line, const HttpHead& head) {
  if (!request_line.starts_with("GET ")) return false;
  if (head.Find("Transfer-Encoding") || head.Find("Content-Length").value_or("0") != "0") return false;
  if (request_line.ends_with(" HTTP/1.1")) return !head.HasToken("Connection", "close");
  if (request_line.ends_with(" HTTP/1.0")) return head.HasToken("Connection", "keep-alive");
  return false;
}

}  // namespace

// Example: "GET /a b.htm HTTP/1.1\r\n" gives the target "/a b.htm", because the target ends at the
// last space before CR LF. A line with only one space, such as "GET /x\r\n", leaves the target
// empty.
RequestLine ParseRequest(std::string_view request) {
  RequestLine line;
  const std::size_t space = Find(request, " ");
  if (space == npos) return line;
  const std::size_t crlf = Find(request, "\r\n", space + 1);
  if (crlf == npos) return line;
  const std::size_t last_space = RFind(request.substr(0, crlf), " ");
  if (last_space != npos && last_space > space) line.target = std::string(request.substr(space + 1, last_space - space - 1));
  const HttpHead head(request);
  line.referer = head.Find("Referer").value_or("");
  line.keep_alive = KeepsConnection(request.substr(0, crlf), head);
  return line;
}

std::string DecodeRequestTarget(std::string_view target) {
  std::string out;
  out.reserve(target.size());
  // Decoding stops once the output reaches kDecodeLimit bytes. A '%' needs two bytes after it:
  // "a%41+b" gives "aA b", while "%4G" or a trailing "%4" keeps the '%', and the bytes after it
  // are copied as plain bytes.
  for (std::size_t i = 0; i < target.size() && out.size() < kDecodeLimit; ++i) {
    const char c = target[i];
    if (c == '%' && i + 2 < target.size()) {
      const int hi = HexDigitValue(target[i + 1]);
      const int lo = HexDigitValue(target[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      out.push_back(c);
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return Trim(out);
}

std::string PreviewAddressOf(std::string_view address, std::string_view site_host, std::string_view base) {
  // The path starts at the first '/' after "http://" (from the 8th byte on).
  std::string path = "/";
  if (address.size() > 7) {
    const std::size_t slash = Find(address, "/", 7);
    if (slash != npos) path = std::string(address.substr(slash + 1));
  }
  const std::string host = AuthorityOfAddress(address);
  std::string out(base);
  if (host != site_host) {
    out += host;
    out += '/';
  }
  out += path;
  return out;
}

bool IsConfinedTarget(std::string_view decoded) {
  if (decoded.find('\0') != std::string_view::npos) return false;
  const std::size_t query = decoded.find('?');
  const std::string_view path = decoded.substr(0, query);
  std::size_t start = 0;
  // Running on to start == path.size() also tests the empty segment after a trailing separator.
  // "a/../b" and "a\..\b" are refused; "a/..b" and "a?x=../y" pass, the latter because the query
  // is cut off first.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool IsPlainHostSegment(std::string_view path) {
  std::size_t start = 0;
  while (start < path.size() && (path[start] == '/' || path[start] == '\\')) ++start;
  std::size_t end = path.find_first_of("/\\?", start);
  if (end == std::string_view::npos) end = path.size();
  const std::string_view segment = path.substr(start, end - start);
  const std::size_t colon = segment.find(':');
  const std::string_view host = segment.substr(0, colon);
  if (host.empty() || host.front() == '.' || host.front() == '-') return false;
  for (char ch : host) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c >= 0x80;
    if (!ok) return false;
  }
  if (colon == std::string_view::npos) return true;
  const std::string_view port = segment.substr(colon + 1);
  // At most five digits keeps value well inside a long before the 1 to 65535 test. "//a.com:80/x"
  // passes, "a.com:0" and "a.com:99999" fail, and an empty path gives an empty host and fails.
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

std::string EscapeForUpstream(std::string_view address) {
  std::string out;
  out.reserve(address.size() + 8);
  for (char ch : address) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Bytes up to and including space, DEL, '#' and '%' become uppercase hex escapes: "a b#" gives
    // "a%20b%23". Bytes above 0x7F pass unchanged.
    if (c <= 0x20 || c == 0x7F || c == '#' || c == '%')
      AppendEscaped(out, c);
    else
      out.push_back(ch);
  }
  return out;
}

std::string EscapeForLocation(std::string_view address) {
  std::string out;
  out.reserve(address.size() + 16);
  for (char ch : address) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // The test c >= 0x7F covers DEL and every high byte, so a GBK byte 0xC4 goes out as "%C4".
    if (c <= 0x20 || c >= 0x7F || c == '#' || c == '%' ||
        std::string_view("\"<>\\^`{|}").find(ch) != std::string_view::npos)
      AppendEscaped(out, c);
    else
      out.push_back(ch);
  }
  return out;
}

}  // namespace sg::preview
