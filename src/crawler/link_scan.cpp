#include "crawler/link_scan.h"

#include <limits>
#include <optional>
#include <vector>

#include "base/text.h"
#include "crawler/css_links.h"
#include "crawler/link_resolve.h"
#include "store/domain.h"
#include "store/path_map.h"

namespace sg::crawler {
namespace {

// Length of the scheme prefix whose "//" a path never starts in: 8 for "https://",
// 7 otherwise (an address without a scheme is measured as if it had "http://").
std::size_t SchemeLength(std::string_view address) {
  return StartsWith(address, "https://") ? 8 : 7;
}

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One link found on a page, as written (character references decoded).
struct Found {
  bool is_page;
  std::string value;
};

struct PageLinks {
  std::vector<Found> found;  // in document order
  std::optional<std::string> base_href;  // the first <base href>
};

// Start of "</name" (any letter case) at or after from, ending the raw text of a
// <style> element; npos when the page ends first.
std::size_t FindEndTag(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t p = s.find("</", from); p != std::string_view::npos; p = s.find("</", p + 2)) {
    std::size_t e = p + 2 + name.size();
    if (e <= s.size() && ToLowerAscii(s.substr(p + 2, name.size())) == name &&
        (e == s.size() || IsHtmlSpace(s[e]) || s[e] == '/' || s[e] == '>'))
      return p;
  }
  return std::string_view::npos;
}

void AddCss(PageLinks& links, std::string_view css) {
  for (std::string& ref : CssReferences(css)) links.found.push_back({false, std::move(ref)});
}

// One attribute of a start tag: its lower-cased name and its raw value.
struct Attribute {
  std::string name;
  std::string_view raw;
};

bool HasToken(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsHtmlSpace(list[i])) ++i;
    std::size_t at = i;
    while (i < list.size() && !IsHtmlSpace(list[i])) ++i;
    if (i > at && list.substr(at, i - at) == token) return true;
  }
  return false;
}

// A <link> whose rel says that the page itself loads what it names (a sheet, an icon, a
// file fetched early, the web-app manifest): a resource, kept from any host. Any other
// rel (alternate, next, canonical ...) names a page.
bool LinksResource(std::string_view rel_lower) {
  for (std::string_view r : {"stylesheet", "icon", "apple-touch-icon", "apple-touch-icon-precomposed", "mask-icon",
                             "preload", "modulepreload", "manifest"})
    if (HasToken(rel_lower, r)) return true;
  return false;
}

// What one start tag links, in the order of its attributes.
void TakeTag(PageLinks& links, std::string_view tag, const std::vector<Attribute>& attributes, TextEncoding page) {
  bool href_is_resource = false;
  if (tag == "link") {
    for (const Attribute& a : attributes)
      if (a.name == "rel") href_is_resource = LinksResource(ToLowerAscii(DecodeCharacterReferences(a.raw)));
  } else {
    // SVG elements whose href draws or runs what it names.
    href_is_resource = tag == "image" || tag == "use" || tag == "feimage" || tag == "script";
  }
  for (const Attribute& a : attributes) {
    const std::string& name = a.name;
    if (name == "href" || name == "xlink:href") {
      std::string value = DecodeCharacterReferences(a.raw, page);
      if (tag == "base" && name == "href" && !links.base_href) links.base_href = value;
      links.found.push_back({!href_is_resource, std::move(value)});
    } else if (name == "src" || name == "background" || name == "poster" || (name == "data" && tag == "object")) {
      links.found.push_back({false, DecodeCharacterReferences(a.raw, page)});
    } else if (name == "srcset" && (tag == "img" || tag == "source")) {
      for (std::string& c : SrcsetCandidates(DecodeCharacterReferences(a.raw, page)))
        links.found.push_back({false, std::move(c)});
    } else if (name == "style") {
      AddCss(links, DecodeCharacterReferences(a.raw, page));
    }
  }
}

// Reads the start tags of a page (HTML 13.2.5, the tag and attribute states) and keeps
// the attributes that link something. All the bytes it stops at ('<', '>', '=', '/',
// quotes, blanks) lie below 0x40, so none is ever the second byte of a GBK character.
// Links inside comments and scripts are read too, as they always were.
PageLinks ReadTags(std::string_view s, TextEncoding page) {
  PageLinks links;
  std::size_t i = 0;
  while ((i = s.find('<', i)) != std::string_view::npos) {
    std::size_t p = i + 1;
    if (p >= s.size() || !IsAsciiAlpha(s[p])) {
      i = p;
      continue;
    }
    std::size_t name_at = p;
    while (p < s.size() && !IsHtmlSpace(s[p]) && s[p] != '/' && s[p] != '>') ++p;
    std::string tag = ToLowerAscii(s.substr(name_at, p - name_at));
    std::vector<Attribute> attributes;
    bool closed = false;
    while (p < s.size()) {
      while (p < s.size() && (IsHtmlSpace(s[p]) || s[p] == '/')) ++p;
      if (p >= s.size()) break;
      if (s[p] == '>') {
        closed = true;
        ++p;
        break;
      }
      std::size_t attr_at = p++;  // a first "=" belongs to the name
      while (p < s.size() && !IsHtmlSpace(s[p]) && s[p] != '/' && s[p] != '>' && s[p] != '=') ++p;
      std::string name = ToLowerAscii(s.substr(attr_at, p - attr_at));
      std::size_t q = p;
      while (q < s.size() && IsHtmlSpace(s[q])) ++q;
      if (q >= s.size() || s[q] != '=') {
        p = q;  // an attribute without a value links nothing
        continue;
      }
      p = q + 1;
      while (p < s.size() && IsHtmlSpace(s[p])) ++p;
      if (p >= s.size()) break;
      std::string_view value;
      if (s[p] == '"' || s[p] == '\'') {
        std::size_t close = s.find(s[p], p + 1);
        if (close == std::string_view::npos) {
          p = s.size();  // an unterminated value runs to the end of the page
          break;
        }
        value = s.substr(p + 1, close - p - 1);
        p = close + 1;
      } else {
        std::size_t at = p;
        while (p < s.size() && !IsHtmlSpace(s[p]) && s[p] != '>') ++p;
        value = s.substr(at, p - at);
      }
      attributes.push_back({std::move(name), value});
    }
    // A page that ends inside a tag: a browser drops the tag, so its links go too.
    if (!closed) break;
    TakeTag(links, tag, attributes, page);
    i = p;
    if (tag == "style") {
      std::size_t end = FindEndTag(s, p, "style");
      AddCss(links, s.substr(p, end == std::string_view::npos ? std::string_view::npos : end - p));
      if (end == std::string_view::npos) break;
      i = end;
    }
  }
  return links;
}

// Turns a link into the absolute address to queue, or nothing when it is dropped.
std::optional<std::string> CompleteAddress(std::string_view base, std::string_view value, TextEncoding page) {
  if (IsBareMailAddress(value)) return std::nullopt;  // a mail address, not a file of the page's folder
  std::string address = ResolveReference(base, value, page);
  // Values such as "go(1)" or "x;" are script fragments, not addresses.
  if (address.empty() || address.back() == ')' || address.back() == ';') return std::nullopt;
  if (address.size() > kMaxAddressLength) return std::nullopt;
  return address;
}

// "http://host" becomes "http://host/" and "http://host?q" "http://host/?q".
void AddRootSlash(std::string& address) {
  std::size_t from = SchemeLength(address);
  if (from > address.size()) from = address.size();
  std::size_t at = address.find_first_of("?#", from);
  address.insert(at == std::string::npos ? address.size() : at, "/");
}

std::int32_t NextDepth(std::int32_t depth) {
  return depth == std::numeric_limits<std::int32_t>::max() ? depth : depth + 1;
}

// A page's address keeps its final "/": "R/docs/" is the directory page that is stored
// as docs/index.html, and links on it resolve below it.
// What the crawl's scope says of an address that passed the link rules: its patterns,
// then its query cap (counted only for an address that is new to the queue).
bool InScope(const ScanTargets& t, const std::string& address, const CrawlQueue& queue) {
  if (!t.scope) return true;
  if (!t.scope->Allows(address)) return false;
  return queue.Contains(address) || t.scope->AdmitQuery(address);
}

bool QueuePage(const ScanTargets& t, std::string address, std::int32_t depth) {
  if (SiteDomainOf(HostOfUrl(address, false)) != t.roots.start_domain &&
      !(t.scope && t.scope->FollowsHost(address)))
    return false;
  if (!InScope(t, address, t.pages)) return false;
  CrawlEntry entry;
  entry.url = std::move(address);
  entry.depth = NextDepth(depth);
  entry.scan_claimed = t.depth_limit > 0 && depth >= t.depth_limit;  // saved, never scanned
  if (!t.pages.AppendIfNew(entry)) return false;
  t.progress.CountQueued(entry.url);  // after the queue lock is released
  return true;
}

bool QueueResource(const ScanTargets& t, std::string address) {
  if (!InScope(t, address, t.resources)) return false;
  CrawlEntry entry;
  entry.url = std::move(address);
  entry.scan_claimed = true;  // resources are never scanned as pages
  if (!t.resources.AppendIfNew(entry)) return false;
  t.progress.CountQueued(entry.url);
  return true;
}

}  // namespace

CrawlRoots PrepareCrawlRoots(std::string_view start_address) {
  CrawlRoots roots;
  std::size_t from = SchemeLength(start_address);
  std::size_t cut = Find(start_address, "/", from);
  if (cut == npos) cut = Find(start_address, "?", from);
  roots.site_root = std::string(start_address.substr(0, cut));
  roots.start_domain = SiteDomainOf(HostOfUrl(start_address, false));
  return roots;
}

std::size_t ScanPage(const ScanTargets& targets, std::string& page_address, std::int32_t depth,
                     std::string_view page_bytes, std::string_view fetched_from, TextEncoding page) {
  PageLinks links = ReadTags(page_bytes, page);
  if (links.found.empty()) return 0;
  if (LacksPath(page_address)) AddRootSlash(page_address);
  std::string base = fetched_from.empty() ? page_address : std::string(fetched_from);
  if (links.base_href) {
    std::string b = ResolveReference(base, *links.base_href, page);
    if (!b.empty()) base = std::move(b);
  }
  std::size_t queued = 0;
  for (Found& f : links.found) {
    auto address = CompleteAddress(base, f.value, page);
    if (!address) continue;
    bool added = f.is_page ? QueuePage(targets, std::move(*address), depth) : QueueResource(targets, std::move(*address));
    queued += added ? 1 : 0;
  }
  if (queued > 0 && targets.on_queued) targets.on_queued();
  return queued;
}

std::size_t ScanStyleSheet(const ScanTargets& targets, std::string_view sheet_address, std::string_view css,
                           bool stored, TextEncoding sheet) {
  std::size_t queued = 0;
  for (std::string& ref : CssReferences(css)) {
    if (stored) ref = UndoStoredHostPath(ref);
    if (auto address = CompleteAddress(sheet_address, ref, sheet)) queued += QueueResource(targets, std::move(*address)) ? 1 : 0;
  }
  if (queued > 0 && targets.on_queued) targets.on_queued();
  return queued;
}

bool IsStyleSheet(std::string_view address, std::string_view content_type) {
  std::string type = ToLowerAscii(Trim(content_type.substr(0, content_type.find(';'))));
  return type == "text/css" || KindOf(address) == Kind::Css;
}

}  // namespace sg::crawler
