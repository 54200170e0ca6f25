#include "store/domain.h"

#include <array>

#include "base/text.h"
#include "net/authority.h"

namespace sg {
namespace {

constexpr std::array<std::string_view, 6> kTwoLevelSuffixes = {".com.cn", ".net.cn", ".gov.cn",
                                                               ".org.cn", ".com.de", ".com.kr"};

// The suffix list as one CR LF separated constant, kept with its duplicate rows. The
// Chinese rows are UTF-8 here and compared as GBK bytes.
constexpr std::string_view kSuffixListUtf8 =
    ".com\r\n.net\r\n.org\r\n.info\r\n.biz\r\n.cn\r\n.com.cn\r\n.net.cn\r\n.gov.cn\r\n.mobi\r\n"
    ".name\r\n.sh\r\n.ac\r\n.travel\r\n.tm\r\n.us\r\n.cc\r\n.tv\r\n.co\r\n.asia\r\n.hk\r\n"
    ".com.hk\r\n.ws\r\n.tel\r\n.cm\r\n.de\r\n.jp\r\n.pw\r\n.中国(.cn)\r\n.公司\r\n.网络\r\n"
    ".com\r\n.net\r\n.香港\r\n.biz\r\n.tm\r\n.cc\r\n.tv\r\n.sh\r\n.asia\r\n.ac\r\n.tw\r\n"
    ".tel\r\n.pw";

const std::string& SuffixList() {
  static const std::string list = G(kSuffixListUtf8);
  return list;
}

// The first segment of a request path (backslashes read as slashes, leading slashes
// skipped); rewritten is the path after the backslash step.
std::string FirstSegment(std::string_view path, std::string* rewritten = nullptr, bool* had_leading = nullptr) {
  std::string p(path);
  ReplaceAll(p, "\\", "/");
  std::size_t start = 0;
  while (start < p.size() && p[start] == '/') ++start;
  if (had_leading) *had_leading = start > 0;
  std::string rest = p.substr(start);
  if (rewritten) *rewritten = rest;
  std::size_t slash = Find(rest, "/");
  std::size_t query = Find(rest, "?");
  std::size_t end = std::min(slash, query);
  return end == npos ? rest : rest.substr(0, end);
}

bool EndsWithSuffixRow(std::string_view segment) {
  std::string_view list = SuffixList();
  std::size_t begin = 0;
  while (begin <= list.size()) {
    std::size_t end = Find(list, "\r\n", begin);
    std::string_view row = list.substr(begin, end == npos ? npos : end - begin);
    if (!row.empty() && EndsWith(segment, row)) return true;
    if (end == npos) break;
    begin = end + 2;
  }
  return false;
}

}  // namespace

std::string SiteDomainOf(std::string_view host) {
  // An address has no labels to share: 192.168.1.10 and 10.0.1.10 are two sites, and
  // 192.168.1.10 is a site of its own (its port kept, as with names).
  if (IsIpLiteral(host)) return std::string(host);
  bool two_level = false;
  for (auto suffix : kTwoLevelSuffixes)
    if (Contains(host, suffix)) two_level = true;

  std::size_t b;
  if (two_level) {
    std::size_t a = RFind(host, ".");
    b = (a == npos || a == 0) ? npos : RFind(host, ".", a - 1);
    if (b == npos) return std::string(host);
  } else {
    b = RFind(host, ".");
    if (b == npos) return {};
  }
  std::size_t c = b == 0 ? npos : RFind(host, ".", b - 1);
  return c == npos ? std::string(host) : std::string(host.substr(c + 1));
}

std::string WithoutDefaultPort(std::string_view host) {
  if (EndsWith(host, ":80")) host.remove_suffix(3);
  return std::string(host);
}

bool IsDomainPath(std::string_view path) { return EndsWithSuffixRow(FirstSegment(path)); }

std::string HostOfPath(std::string& path, std::string_view site_host) {
  std::string without_slashes;
  bool had_leading = false;
  std::string segment = FirstSegment(path, &without_slashes, &had_leading);
  if (had_leading) path = without_slashes;
  return EndsWithSuffixRow(segment) ? segment : std::string(site_host);
}

}  // namespace sg
