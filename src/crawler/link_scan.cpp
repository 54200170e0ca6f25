#include "crawler/link_scan.h"

#include <limits>
#include <optional>

#include "base/text.h"
#include "store/domain.h"
#include "store/path_map.h"

namespace sg::crawler {
namespace {

// Length of the scheme prefix whose "//" a path never starts in: 8 for "https://",
// 7 otherwise (an address without a scheme is measured as if it had "http://").
std::size_t SchemeLength(std::string_view address) {
  return StartsWith(address, "https://") ? 8 : 7;
}

// Remembers the next match of one needle, so that a long page with many attribute
// names and few terminators is not searched to its end once per name: the scans only
// ever search forward, so the whole page is read about once per needle.
class NextMatch {
 public:
  NextMatch(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}
  std::size_t From(std::size_t from) {
    if (!valid_ || from < searched_from_ || (at_ != npos && at_ < from)) {
      at_ = Find(text_, needle_, from);
      searched_from_ = from;
      valid_ = true;
    }
    return at_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  std::size_t at_ = npos;
  std::size_t searched_from_ = 0;
  bool valid_ = false;
};

// Replaces every match of needle by a replacement of the same length, in place, so a
// large page is not copied once per normalisation step. Matches never start on the
// second byte of a double-byte character, and the result is the same as ReplaceAll's.
void ReplaceSameLength(std::string& text, std::string_view needle, std::string_view replacement) {
  for (std::size_t p = Find(text, needle); p != npos; p = Find(text, needle, p + needle.size()))
    text.replace(p, needle.size(), replacement);
}

// Turns an attribute value into an absolute address, or nothing when it is dropped.
std::optional<std::string> CompleteAddress(const CrawlRoots& roots, std::string& page_address,
                                           std::string_view value) {
  if (StartsWith(value, "javascript:")) return std::nullopt;
  std::string address;
  if (StartsWith(value, "/")) {
    address = roots.site_root;
    address += value;
  } else if (!StartsWith(value, "http")) {
    // Relative: against the page's directory. An address without a path ("http://host")
    // gets its "/" first, and keeps it for the rest of this page and its save.
    std::size_t k = RFind(page_address, "/");
    if (k == npos || k < SchemeLength(page_address)) {
      page_address += '/';
      k = page_address.size() - 1;
    }
    address.reserve(k + 1 + value.size());
    address.append(page_address, 0, k + 1);
    address += value;
  } else {
    address = value;
  }
  if (address.empty() || address.back() == ')' || address.back() == ';') return std::nullopt;
  std::size_t hash = Find(address, "#");
  if (hash != npos) address.resize(hash);
  if (address.size() > kMaxAddressLength) return std::nullopt;
  return address;
}

std::int32_t NextDepth(std::int32_t depth) {
  return depth == std::numeric_limits<std::int32_t>::max() ? depth : depth + 1;
}

bool QueuePage(const ScanTargets& t, std::string address, std::int32_t depth) {
  if (SiteDomainOf(HostOfUrl(address, false)) != t.roots.start_domain) return false;
  if (!address.empty() && address.back() == '/') address.pop_back();
  CrawlEntry entry;
  entry.url = std::move(address);
  entry.depth = NextDepth(depth);
  entry.scan_claimed = t.depth_limit > 0 && depth >= t.depth_limit;  // saved, never scanned
  if (!t.pages.AppendIfNew(entry)) return false;
  t.progress.CountQueued(entry.url);  // after the queue lock is released
  return true;
}

bool QueueResource(const ScanTargets& t, std::string address) {
  CrawlEntry entry;
  entry.url = std::move(address);
  entry.scan_claimed = true;  // resources are never scanned
  if (!t.resources.AppendIfNew(entry)) return false;
  t.progress.CountQueued(entry.url);
  return true;
}

std::size_t HrefScan(const ScanTargets& t, std::string& page_address, std::int32_t depth, std::string_view copy) {
  std::size_t queued = 0;
  NextMatch next_dq(copy, "\"");
  NextMatch next_gt(copy, ">");
  NextMatch next_sq(copy, "'");
  std::size_t from = 0;
  for (;;) {
    std::size_t m = Find(copy, "href=", from);
    if (m == npos) break;
    std::size_t v = m + 5;  // as a rule the opening quote
    std::size_t t_end = next_dq.From(v + 1);
    if (t_end == npos) break;  // no double quote follows: the href scan of this page ends
    std::size_t g = next_gt.From(v + 1);
    if (g < t_end) t_end = g;  // a ">" before the quote ends the value
    std::size_t s = next_sq.From(v + 1);
    if (s < t_end) t_end = s;  // and a single quote before either
    from = t_end;
    std::string value(copy.substr(v, t_end - v));
    ReplaceAll(value, "\"", "");
    ReplaceAll(value, "'", "");
    if (auto address = CompleteAddress(t.roots, page_address, value))
      queued += QueuePage(t, std::move(*address), depth) ? 1 : 0;
  }
  return queued;
}

std::size_t SrcScan(const ScanTargets& t, std::string& page_address, std::string_view copy) {
  std::size_t queued = 0;
  NextMatch next_space(copy, " ");
  NextMatch next_gt(copy, ">");
  std::size_t from = 0;
  for (;;) {
    std::size_t m = Find(copy, "src=", from);
    if (m == npos) break;
    // The value starts right after "="; one opening quote (a double quote is a space
    // by now) is skipped only when it is there, so an unquoted value stays whole.
    std::size_t v = m + 4;
    if (v < copy.size() && (copy[v] == ' ' || copy[v] == '\'')) ++v;
    std::size_t t_end = next_space.From(v);
    std::size_t g = next_gt.From(v);
    if (t_end == npos || g == npos) break;  // a value needs a space and a ">" after it
    if (g < t_end) t_end = g;
    from = t_end;
    std::string value = Trim(copy.substr(v, t_end - v));
    if (!value.empty() && value.back() == '\'') value.pop_back();  // the closing single quote
    if (auto address = CompleteAddress(t.roots, page_address, value))
      queued += QueueResource(t, std::move(*address)) ? 1 : 0;
  }
  return queued;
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
                     std::string_view page_bytes) {
  std::string copy(page_bytes);
  ReplaceSameLength(copy, "Href=", "href=");
  ReplaceSameLength(copy, "HREF=", "href=");
  std::size_t queued = HrefScan(targets, page_address, depth, copy);

  ReplaceSameLength(copy, "\"", " ");
  ReplaceSameLength(copy, "Src=", "src=");
  ReplaceSameLength(copy, "SRC=", "src=");
  queued += SrcScan(targets, page_address, copy);

  if (queued > 0 && targets.on_queued) targets.on_queued();
  return queued;
}

}  // namespace sg::crawler
