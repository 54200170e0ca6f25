// Which addresses a crawl takes beyond what its links and depth say: patterns on the
// path and query that an address must (or must not) match, other hosts whose pages
// count as the site's own, and a cap on the queries of one path (a calendar that links
// the next day forever stops there).
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sg::crawler {

struct ScopeRules {
  // Shell patterns ('*', '?', '[...]'; '*' crosses '/') on the path and query of an
  // address ("/wiki/Special:*", "*.pdf", "*?action=*").
  std::vector<std::string> include_globs, exclude_globs;
  // Patterns are UTF-8, as typed; they are matched against the path and query as sent
  // and against its readable form ("/%E4%B8%AD.html" is also "/中.html").
  // Regular expressions (ECMAScript), searched for in the path and query.
  std::vector<std::string> include_regexes, exclude_regexes;
  // Hosts followed as the site: a page whose host is one of them, or lies below one
  // ("example.net" takes "www.example.net"), is queued like the site's own.
  std::vector<std::string> domains;
  std::size_t max_query_variants = 1000;  // per path; 0: no limit
};

class CrawlScope {
 public:
  static constexpr std::size_t kDefaultMaxQueryVariants = 1000;

  // Nothing, with the fault in error, when a regular expression is not one.
  static std::optional<CrawlScope> Make(const ScopeRules& rules, std::string& error);
  CrawlScope() = default;
  CrawlScope(const CrawlScope& other);
  CrawlScope& operator=(const CrawlScope& other);

  // The path and query of an address ("/a/b.php?x=1"; "/" when it has no path).
  static std::string PathAndQuery(std::string_view address);
  // The patterns allow the address: it matches an include pattern (when there is one)
  // and no exclude pattern.
  bool Allows(std::string_view address) const;
  // The host (lower case, port dropped) is one of the followed hosts or below one.
  bool FollowsHost(std::string_view host) const;
  // Counts the address's query against its path: false once the path has had its
  // max_query_variants queries (a query counted before stays allowed). The first
  // refusal for a path is reported. Any thread.
  bool AdmitQuery(std::string_view address);

 private:
  ScopeRules rules_;
  std::vector<std::regex> include_, exclude_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unordered_set<std::string>> queries_;  // host and path -> queries seen
  std::unordered_set<std::string> capped_;  // paths whose cap was reported
};

}  // namespace sg::crawler
