// Resolving a Location value against the address that gave it (RFC 3986 section 5).
#include <string>
#include <string_view>

#include "base/text.h"
#include "net/http_fetcher.h"
#include "net/request_target.h"

namespace sg {
namespace {

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

// Length of "scheme:" at the start of text, 0 when it does not start with one.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) return 0;
  std::size_t i = 1;
  while (i < text.size() && IsSchemeChar(text[i])) ++i;
  return i < text.size() && text[i] == ':' ? i + 1 : 0;
}

// RFC 3986 5.2.4: remove_dot_segments.
std::string RemoveDotSegments(std::string_view in) {
  std::string input(in), output;
  while (!input.empty()) {
    if (StartsWith(input, "../")) {
      input.erase(0, 3);
    } else if (StartsWith(input, "./") || StartsWith(input, "/./")) {
      input.erase(0, 2);  // "./a" becomes "a", "/./a" becomes "/a"
    } else if (input == "/.") {
      input = "/";
    } else if (StartsWith(input, "/../") || input == "/..") {
      input = "/" + input.substr(input.size() == 3 ? 3 : 4);
      std::size_t cut = output.rfind('/');
      output.erase(cut == std::string::npos ? 0 : cut);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      std::size_t next = input.find('/', 1);
      if (next == std::string::npos) next = input.size();
      output += input.substr(0, next);
      input.erase(0, next);
    }
  }
  return output;
}

struct Parts {
  std::string scheme;     // "http" / "https", lower case
  std::string authority;  // host[:port]
  std::string path;       // may be empty
  std::string query;      // with its '?', may be empty
};

Parts Split(std::string_view url) {
  Parts p;
  std::size_t s = SchemeLength(url);
  p.scheme = ToLowerAscii(url.substr(0, s ? s - 1 : 0));
  std::string_view rest = url.substr(s);
  if (StartsWith(rest, "//")) {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?#");
    if (end == std::string_view::npos) end = rest.size();
    p.authority = std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::size_t q = rest.find('?');
  p.path = std::string(rest.substr(0, q));
  if (q != std::string_view::npos) p.query = std::string(rest.substr(q));
  return p;
}

std::string Join(const Parts& p) {
  std::string path = p.path.empty() ? "/" : p.path;
  return p.scheme + "://" + p.authority + path + p.query;
}

std::string ResolveRaw(std::string_view base, std::string_view location) {
  std::string loc = std::string(location);
  // Leading and trailing blanks of a header value are not part of it.
  while (!loc.empty() && (loc.back() == ' ' || loc.back() == '\t')) loc.pop_back();
  std::size_t lead = loc.find_first_not_of(" \t");
  loc.erase(0, lead == std::string::npos ? loc.size() : lead);
  if (loc.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return {};
  Parts b = Split(base);
  if (loc.empty()) return Join(b);

  std::size_t s = SchemeLength(loc);
  if (s != 0) {
    std::string scheme = ToLowerAscii(std::string_view(loc).substr(0, s - 1));
    if (scheme != "http" && scheme != "https") return {};
    if (std::string_view(loc).substr(s, 2) != "//") return {};  // "http:a" names no host
    Parts t = Split(loc);
    t.path = RemoveDotSegments(t.path);
    return Join(t);
  }
  if (StartsWith(loc, "//")) {
    Parts t = Split(b.scheme + ":" + loc);
    t.path = RemoveDotSegments(t.path);
    return Join(t);
  }
  Parts r = Split(loc);  // no scheme, no authority: path and query only
  Parts t = b;
  if (loc[0] == '#') return Join(b);
  if (r.path.empty()) {
    t.query = r.query;  // "?q" keeps the base path
    return Join(t);
  }
  if (r.path[0] == '/') {
    t.path = RemoveDotSegments(r.path);
  } else {
    std::string dir = b.path.empty() ? "/" : b.path.substr(0, b.path.rfind('/') + 1);
    t.path = RemoveDotSegments(dir + r.path);
  }
  t.query = r.query;
  return Join(t);
}

}  // namespace

std::string ResolveRedirectTarget(std::string_view base, std::string_view location) {
  std::string target = ResolveRaw(base, location);
  // A Location with raw bytes above 0x7F is followed with each such byte escaped as it is,
  // path and query alike, as browsers follow it.
  return target.empty() ? target : WireAddress(target, TextEncoding::Utf8, TextEncoding::Utf8);
}

}  // namespace sg
