#include "crawler/link_resolve.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "net/authority.h"
#include "net/request_target.h"
#include "store/content.h"

namespace sg::crawler {
namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
bool IsSlash(char c) { return c == '/' || c == '\\'; }

void AppendPercent(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// Length of "scheme:" at the start of text (RFC 3986 3.1), 0 when there is none.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAsciiAlpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && (IsAsciiAlnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) ++i;
  return i < text.size() && text[i] == ':' ? i + 1 : 0;
}

// Leading and trailing blanks and control bytes go, as do tabs and line breaks inside:
// a browser reads href=" a\nb.html " as "ab.html".
std::string Clean(std::string_view reference, TextEncoding page) {
  std::size_t b = 0, e = reference.size();
  while (b < e && static_cast<unsigned char>(reference[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(reference[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (reference[i] != '\t' && reference[i] != '\n' && reference[i] != '\r') out += reference[i];
  if (page == TextEncoding::Utf8) return out;
  return Trim(out);  // the full-width space too, as the scan always trimmed it
}

struct Parts {
  std::string scheme;     // lower case
  std::string authority;  // host[:port], host in lower case
  std::string path;       // starts with "/" once resolved
  std::string query;      // with its "?", may be empty
  bool has_query = false;
};

// Splits the part after the authority into path and query; the fragment is cut.
void SplitPathQuery(std::string_view rest, Parts& p) {
  std::size_t hash = rest.find('#');  // '#' and '?' are never the second byte of a GBK character
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::size_t q = rest.find('?');
  p.path = std::string(rest.substr(0, q));
  p.has_query = q != std::string_view::npos;
  p.query = p.has_query ? std::string(rest.substr(q)) : std::string();
}

// Reads "host[:port]" and what follows it from text that starts right after the slashes.
void SplitAuthority(std::string_view text, Parts& p) {
  std::size_t end = text.find_first_of("/\\?#");
  if (end == std::string_view::npos) end = text.size();
  p.authority = ToLowerAscii(text.substr(0, end));
  SplitPathQuery(text.substr(end), p);
}

Parts SplitBase(std::string_view base) {
  Parts p;
  std::size_t s = SchemeLength(base);
  std::string scheme = s ? ToLowerAscii(base.substr(0, s - 1)) : std::string();
  if (scheme == "http" || scheme == "https") {
    p.scheme = scheme;
    base.remove_prefix(s);
  } else {
    p.scheme = "http";  // an address typed without its scheme is fetched as http
  }
  while (!base.empty() && IsSlash(base.front())) base.remove_prefix(1);
  SplitAuthority(base, p);
  return p;
}

bool IsEscapedDot(std::string_view s) { return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e'; }
bool IsDotSegment(std::string_view seg) { return seg == "." || IsEscapedDot(seg); }
// "..", ".%2e", "%2e." and "%2e%2e", in any letter case.
bool IsDoubleDotSegment(std::string_view seg) {
  if (seg == "..") return true;
  if (seg.size() == 4) return (seg[0] == '.' && IsEscapedDot(seg.substr(1))) || (IsEscapedDot(seg.substr(0, 3)) && seg[3] == '.');
  return seg.size() == 6 && IsEscapedDot(seg.substr(0, 3)) && IsEscapedDot(seg.substr(3));
}

// RFC 3986 5.2.4, on a path that starts with "/", reading "%2e" as "." the way browsers do.
std::string RemoveDotSegments(std::string_view path) {
  // Most paths hold no segment that starts with "." or "%": they stay as they are.
  if (!path.empty() && path.front() == '/' && path.find("/.") == std::string_view::npos &&
      path.find("/%") == std::string_view::npos)
    return std::string(path);
  std::vector<std::string_view> out;
  bool trailing_slash = false;
  std::size_t i = 1;
  for (;;) {
    std::size_t slash = path.find('/', i);
    bool last = slash == std::string_view::npos;
    std::string_view seg = path.substr(i, last ? std::string_view::npos : slash - i);
    if (IsDoubleDotSegment(seg)) {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else if (IsDotSegment(seg)) {
      trailing_slash = last;
    } else {
      out.push_back(seg);
    }
    if (last) break;
    i = slash + 1;
  }
  std::string result = "/";
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) result += '/';
    result += out[k];
  }
  if (trailing_slash && !out.empty()) result += '/';
  return result;
}

bool NeedsEscape(unsigned char c) { return c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>'; }

// A path as a browser sends it: "\" becomes "/", awkward bytes are percent-encoded.
// On a GBK page double-byte characters are copied whole, so a trail byte 5C stays what
// it is; in UTF-8 no byte of a character is ASCII.
std::string CleanPath(std::string_view path, TextEncoding page) {
  const bool gbk = page == TextEncoding::Gbk;
  bool plain = true;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\\' || c >= 0x80 || NeedsEscape(c)) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(path);
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (gbk && IsGbkLead(c) && i + 1 < path.size() && IsGbkTrail(static_cast<unsigned char>(path[i + 1]))) {
      out.append(path.substr(i, 2));
      ++i;
    } else if (c == '\\') {
      out += '/';
    } else if (NeedsEscape(c)) {
      AppendPercent(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string CleanQuery(std::string_view query) {
  bool plain = true;
  for (char ch : query) plain = plain && !NeedsEscape(static_cast<unsigned char>(ch));
  if (plain) return std::string(query);
  std::string out;
  out.reserve(query.size());
  for (char ch : query) {
    if (NeedsEscape(static_cast<unsigned char>(ch))) AppendPercent(out, static_cast<unsigned char>(ch));
    else out += ch;
  }
  return out;
}

std::string Join(const Parts& p) {
  std::string path = p.path.empty() ? std::string("/") : p.path;
  return p.scheme + "://" + p.authority + path + p.query;
}

struct NamedReference {
  std::string_view name;
  std::uint32_t code_point;
  bool legacy;  // also recognised without its ";"
};

constexpr NamedReference kNamed[] = {
    {"amp", '&', true}, {"lt", '<', true}, {"gt", '>', true}, {"quot", '"', true},
    {"apos", '\'', false}, {"nbsp", 0xA0, true},
};

// The UTF-8 bytes of a code point (below 0x110000).
std::string Utf8Of(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  if (cp >= 0x80) out += static_cast<char>(0x80 | (cp & 0x3F));
  return out;
}

}  // namespace

void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
    return;
  }
  for (char ch : Utf8Of(cp)) AppendPercent(out, static_cast<unsigned char>(ch));
}

namespace {

// A character reference inside a GBK page's query: browsers send the query in the page's
// encoding, so the character goes out as its GBK bytes, or, when GBK has no such
// character, as the escaped reference "&#NNNNN;" itself.
void AppendGbkQueryCodePoint(std::string& out, std::uint32_t cp) {
  const std::string utf8 = Utf8Of(cp);
  const std::string gbk = Utf8ToGbk(utf8);
  // The euro sign is GBK's one single byte above 0x7F (0x80).
  if ((IsValidGbk(gbk) && GbkToUtf8(gbk) == utf8) || cp == 0x20AC) {
    for (char ch : gbk) AppendPercent(out, static_cast<unsigned char>(ch));
  } else {
    out += "%26%23" + std::to_string(cp) + "%3B";
  }
}

// After a '?' and with no '#' yet: what comes next is in the query. Neither byte is ever the second
// byte of a GBK character.
bool InQuery(std::string_view out) {
  return out.find('?') != std::string_view::npos && out.find('#') == std::string_view::npos;
}

}  // namespace

std::string DecodeCharacterReferences(std::string_view v, TextEncoding page) {
  std::size_t amp = v.find('&');  // '&' is never the second byte of a GBK character
  if (amp == std::string_view::npos) return std::string(v);
  std::string out(v.substr(0, amp));
  std::size_t i = amp;
  while (i < v.size()) {
    if (v[i] != '&') {
      std::size_t next = v.find('&', i);
      if (next == std::string_view::npos) next = v.size();
      out.append(v.substr(i, next - i));
      i = next;
      continue;
    }
    std::size_t j = i + 1;
    if (j < v.size() && v[j] == '#') {
      // Numeric: &#38; or &#x26;, the ";" optional as browsers read it.
      ++j;
      bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
      if (hex) ++j;
      std::size_t digits_at = j;
      std::uint32_t cp = 0;
      while (j < v.size() && (hex ? HexDigitValue(v[j]) >= 0 : IsAsciiDigit(v[j]))) {
        std::uint32_t d = hex ? static_cast<std::uint32_t>(HexDigitValue(v[j])) : static_cast<std::uint32_t>(v[j] - '0');
        cp = cp > 0x10FFFF ? cp : cp * (hex ? 16 : 10) + d;  // stays above the limit once there
        ++j;
      }
      if (j == digits_at) {  // "&#" without digits is text
        out += '&';
        ++i;
        continue;
      }
      if (j < v.size() && v[j] == ';') ++j;
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      if (cp >= 0x80 && page == TextEncoding::Gbk && InQuery(out)) AppendGbkQueryCodePoint(out, cp);
      else AppendCodePoint(out, cp);
      i = j;
      continue;
    }
    bool done = false;
    for (const NamedReference& r : kNamed) {
      if (v.substr(j, r.name.size()) != r.name) continue;
      std::size_t end = j + r.name.size();
      bool semicolon = end < v.size() && v[end] == ';';
      if (!semicolon) {
        if (!r.legacy) continue;
        if (end < v.size() && (IsAsciiAlnum(v[end]) || v[end] == '=')) continue;
      }
      if (r.code_point >= 0x80 && page == TextEncoding::Gbk && InQuery(out)) AppendGbkQueryCodePoint(out, r.code_point);
      else AppendCodePoint(out, r.code_point);
      i = end + (semicolon ? 1 : 0);
      done = true;
      break;
    }
    if (!done) {
      out += '&';
      ++i;
    }
  }
  return out;
}

namespace {

std::string ResolveUnchecked(std::string_view base_text, std::string_view reference, TextEncoding page) {
  std::string ref = Clean(reference, page);
  Parts base = SplitBase(base_text);
  Parts t;
  t.scheme = base.scheme;
  std::string_view r = ref;

  if (std::size_t s = SchemeLength(r); s != 0) {
    std::string scheme = ToLowerAscii(r.substr(0, s - 1));
    if (scheme != "http" && scheme != "https") return {};
    r.remove_prefix(s);
    if (scheme != base.scheme || (!r.empty() && IsSlash(r.front()))) {
      // An absolute address; the slashes after a special scheme are read however many.
      while (!r.empty() && IsSlash(r.front())) r.remove_prefix(1);
      t.scheme = scheme;
      SplitAuthority(r, t);
      if (t.authority.empty()) return {};
      t.path = RemoveDotSegments(CleanPath(t.path.empty() ? std::string_view("/") : std::string_view(t.path), page));
      t.query = CleanQuery(t.query);
      return Join(t);
    }
    // "http:a.html" on an http page is relative, as browsers read it.
  }

  if (r.size() >= 2 && IsSlash(r[0]) && IsSlash(r[1])) {  // "//host/p"
    while (!r.empty() && IsSlash(r.front())) r.remove_prefix(1);
    SplitAuthority(r, t);
    if (t.authority.empty()) return {};
    t.path = RemoveDotSegments(CleanPath(t.path.empty() ? std::string_view("/") : std::string_view(t.path), page));
    t.query = CleanQuery(t.query);
    return Join(t);
  }

  if (base.authority.empty()) return {};
  t.authority = base.authority;
  Parts rel;
  SplitPathQuery(r, rel);
  std::string path = CleanPath(rel.path, page);
  std::string base_path = base.path.empty() ? std::string("/") : CleanPath(base.path, page);
  if (path.empty()) {
    t.path = base_path;  // "", "?q" and "#f" keep the page's path
    t.query = rel.has_query ? rel.query : base.query;
  } else {
    if (path.front() != '/') path = base_path.substr(0, base_path.rfind('/') + 1) + path;
    t.path = path;
    t.query = rel.query;
  }
  t.path = RemoveDotSegments(t.path);
  t.query = CleanQuery(t.query);
  return Join(t);
}

}  // namespace

std::string ResolveReference(std::string_view base, std::string_view reference, TextEncoding page) {
  std::string address = ResolveUnchecked(base, reference, page);
  // As the browser sends it: the path in UTF-8, the query in the page's encoding, escaped.
  if (!address.empty()) address = WireAddress(address, page, page);
  // "http://u@h/", "http://h:80:80/", "http://:80/": dropped rather than fetched somewhere unintended.
  return IsFetchableAddress(address) ? address : std::string();
}

bool IsFetchableAddress(std::string_view address) {
  std::size_t s = SchemeLength(address);
  std::string scheme = s ? ToLowerAscii(address.substr(0, s - 1)) : std::string();
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = address.substr(s);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  return CheckAuthority(rest.substr(0, rest.find_first_of("/\\?#"))) == AuthorityCheck::Ok;
}

bool LacksPath(std::string_view address) {
  std::size_t s = SchemeLength(address);
  std::string scheme = s ? ToLowerAscii(address.substr(0, s - 1)) : std::string();
  std::string_view rest = address;
  if (scheme == "http" || scheme == "https") rest.remove_prefix(s);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::size_t end = rest.find_first_of("/?#");
  return end == std::string_view::npos || rest[end] != '/';
}

namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A host name with at least two labels whose last is letters only, or a dotted IPv4
// address; either may carry ":port".
bool LooksLikeHost(std::string_view segment) {
  if (std::size_t colon = segment.find(':'); colon != std::string_view::npos) {
    if (!AllDigits(segment.substr(colon + 1))) return false;
    segment = segment.substr(0, colon);
  }
  std::vector<std::string_view> labels;
  for (std::size_t at = 0;;) {
    std::size_t dot = segment.find('.', at);
    labels.push_back(segment.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (labels.size() < 2) return false;
  for (std::string_view l : labels) {
    if (l.empty() || l.front() == '-' || l.back() == '-') return false;
    for (char c : l)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  if (labels.size() == 4 && std::all_of(labels.begin(), labels.end(), [](std::string_view l) { return AllDigits(l); }))
    return true;
  std::string last = ToLowerAscii(labels.back());
  if (last.size() < 2 || !std::all_of(last.begin(), last.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
    return false;
  for (std::string_view ext : {"php", "html", "htm", "shtml", "asp", "aspx", "jsp", "cgi", "pl", "py", "css", "js"})
    if (last == ext) return false;
  return true;
}

// The last label of a mail host is a top-level domain; one that names a kind of file
// ("2x.png", "banner@1.5x.webp") makes the value a file name. Country domains that are
// also script extensions (.pl, .py, .sh) stay domains: a mail host there is far likelier.
bool IsFileExtension(std::string_view lower) {
  for (std::string_view ext : {"webp", "avif", "svgz", "woff", "woff2", "ttf", "otf", "eot", "webm", "ogg", "ogv",
                               "oga", "mjs", "map", "js", "rss", "atom", "vtt", "wasm"})
    if (lower == ext) return true;
  return !ContentTypeOfName("." + std::string(lower)).empty();
}

bool IsMailLocalChar(char c) {
  return IsAsciiAlnum(c) || std::string_view(".!$%&'*+-=^_`{|}~").find(c) != std::string_view::npos;
}

}  // namespace

bool IsBareMailAddress(std::string_view value) {
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20) value.remove_prefix(1);
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20) value.remove_suffix(1);
  const std::size_t at = value.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view local = value.substr(0, at);
  const std::string_view host = value.substr(at + 1);
  if (!std::all_of(local.begin(), local.end(), IsMailLocalChar)) return false;
  std::size_t labels = 0;
  std::string_view last;
  for (std::size_t from = 0;;) {
    const std::size_t dot = host.find('.', from);
    const std::string_view label = host.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) { return IsAsciiAlnum(c) || c == '-'; })) return false;
    ++labels;
    last = label;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  const std::string tld = ToLowerAscii(last);
  return labels >= 2 && tld.size() >= 2 && std::all_of(tld.begin(), tld.end(), IsAsciiAlpha) && !IsFileExtension(tld);
}

std::string UndoStoredHostPath(std::string_view reference) {
  if (reference.size() < 2 || reference[0] != '/' || reference[1] == '/') return std::string(reference);
  std::size_t end = reference.find_first_of("/?#", 1);
  if (end == std::string_view::npos || reference[end] != '/' || !LooksLikeHost(reference.substr(1, end - 1)))
    return std::string(reference);
  return "http:/" + std::string(reference);
}

}  // namespace sg::crawler
