#include "net/request_target.h"

#include <algorithm>

#include "base/text.h"
#include "net/site_host.h"

namespace sg {
namespace {

void AppendPercent(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High nibble first, so byte 0xE4 gives "%E4".
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

bool HasNonAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// URL Standard, path percent-encode set (without '?' and '#', which end the path here).
bool EscapedInPath(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}';
}
// URL Standard, query percent-encode set.
bool EscapedInQuery(unsigned char c) { return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>'; }

std::string Recoded(std::string_view bytes, TextEncoding from, TextEncoding to) {
  // Pure ASCII is the same in GBK and UTF-8, so it skips conversion.
  if (from == to || !HasNonAscii(bytes)) return std::string(bytes);
  return to == TextEncoding::Utf8 ? GbkToUtf8(bytes) : Utf8ToGbk(bytes);
}

}  // namespace

std::string WireAddress(std::string_view address, TextEncoding text, TextEncoding query_encoding) {
  std::string out;
  std::string_view rest = address;
  if (const std::size_t scheme_end = address.find("://"); scheme_end != std::string_view::npos &&
                                                          address.find_first_of("/?#") == scheme_end + 1) {
    const std::size_t host_at = scheme_end + 3;
    const std::size_t host_end = std::min(address.find_first_of("/?#", host_at), address.size());
    std::string_view authority = address.substr(host_at, host_end - host_at);
    out.append(address.substr(0, host_at));
    if (HasNonAscii(authority)) {
      const std::string gbk = Recoded(authority, text, TextEncoding::Gbk);
      const auto forms = SiteHostFormsOf(gbk);
      // A host that SiteHostFormsOf rejects goes out as its GBK bytes, which the escaping below
      // never reaches.
      out += forms ? forms->wire : gbk;
    } else {
      out.append(authority);
    }
    rest = address.substr(host_end);
  }
  rest = rest.substr(0, rest.find('#'));  // never sent
  const std::size_t question = rest.find('?');
  // The path goes out as UTF-8 whatever the page's encoding; '\\' is a slash in http(s).
  const std::string path = Recoded(rest.substr(0, question), text, TextEncoding::Utf8);
  // Only the part before '?' has '\\' turned into '/'. For example, "/a b?x=<" becomes
  // "/a%20b?x=%3C", and the '?' itself is kept.
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') out += '/';
    else if (EscapedInPath(c)) AppendPercent(out, c);
    else out += ch;
  }
  if (question == std::string_view::npos) return out;
  const std::string q = Recoded(rest.substr(question), text, query_encoding);
  for (char ch : q) {
    const auto c = static_cast<unsigned char>(ch);
    if (EscapedInQuery(c)) AppendPercent(out, c);
    else out += ch;
  }
  return out;
}

}  // namespace sg
