#include "net/site_host.h"

#include <idn2.h>

#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "net/authority.h"

namespace sg {
namespace {

constexpr std::size_t kMaxNameBytes = 253;  // RFC 1035 2.3.4, without the final dot
constexpr std::size_t kMaxLabelBytes = 63;

struct IdnFree {
  void operator()(char* p) const { idn2_free(p); }
};
using IdnText = std::unique_ptr<char, IdnFree>;

bool HasNonAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return true;
  return false;
}

bool LabelsAreUsable(std::string_view name) {
  std::size_t begin = 0;
  for (;;) {
    std::size_t dot = name.find('.', begin);
    std::size_t size = (dot == std::string_view::npos ? name.size() : dot) - begin;
    if (size == 0 || size > kMaxLabelBytes) return false;
    if (dot == std::string_view::npos) return true;
    begin = dot + 1;
  }
}

bool HasAsciiCompatibleLabel(std::string_view name) {
  std::string lower = ToLowerAscii(name);
  return lower.rfind("xn--", 0) == 0 || lower.find(".xn--") != std::string::npos;
}

bool LooksNumeric(std::string_view name) {
  for (char c : name)
    if ((c < '0' || c > '9') && c != '.') return false;
  return true;
}

// The ASCII and readable UTF-8 forms of an international name, checked label by label
// (IDNA 2008 with the compatibility mapping, so "中文。测试" reads as "中文.测试").
std::optional<std::pair<std::string, std::string>> InternationalForms(const std::string& utf8) {
  char* ascii_raw = nullptr;
  if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(utf8.c_str()), reinterpret_cast<uint8_t**>(&ascii_raw),
                     IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL) != IDN2_OK)
    return std::nullopt;
  IdnText ascii(ascii_raw);
  char* unicode_raw = nullptr;
  if (idn2_to_unicode_8z8z(ascii.get(), &unicode_raw, 0) != IDN2_OK) return std::nullopt;
  IdnText unicode(unicode_raw);
  return std::make_pair(std::string(ascii.get()), std::string(unicode.get()));
}

}  // namespace

std::optional<SiteHostForms> SiteHostFormsOf(std::string_view typed) {
  if (CheckAuthority(typed) != AuthorityCheck::Ok) return std::nullopt;
  const std::string host = HostOfAuthority(typed);
  const std::string port(typed.substr(host.size()));  // ":8080" or empty
  if (host.front() == '[' || IsIpLiteral(host)) {
    if (!IsIpLiteral(host)) return std::nullopt;
    return SiteHostForms{std::string(typed), std::string(typed)};
  }
  if (ToLowerAscii(host) == "localhost") return SiteHostForms{std::string(typed), std::string(typed)};
  if (host.size() > kMaxNameBytes * 4) return std::nullopt;  // longer than any name, in any script

  if (!HasNonAscii(host) && !HasAsciiCompatibleLabel(host)) {
    if (!Contains(host, ".") || !LabelsAreUsable(host) || host.size() > kMaxNameBytes || LooksNumeric(host))
      return std::nullopt;
    return SiteHostForms{std::string(typed), std::string(typed)};
  }

  const std::string utf8 = GbkToUtf8(host);
  auto forms = InternationalForms(utf8);
  if (!forms) return std::nullopt;
  auto& [ascii, unicode] = *forms;
  // The mapping may leave a plain ASCII name ("ＡＢＣ.com", "１２７.０.０.１"): it is
  // checked as if typed so. Otherwise its ASCII bytes must still be ones a host holds
  // ("＃" maps to '#').
  if (!HasAsciiCompatibleLabel(ascii)) return SiteHostFormsOf(ascii + port);
  if (CheckAuthority(ascii + port) != AuthorityCheck::Ok || !Contains(ascii, ".") || !LabelsAreUsable(ascii) ||
      ascii.size() > kMaxNameBytes)
    return std::nullopt;
  // The folder is named in GBK, the program's own text; a name GBK cannot write keeps
  // its ASCII form there, so that two names never share a folder by a lossy conversion.
  std::string readable = Utf8ToGbk(unicode);
  if (GbkToUtf8(readable) != unicode) readable = ascii;
  return SiteHostForms{ascii + port, readable + port};
}

}  // namespace sg
