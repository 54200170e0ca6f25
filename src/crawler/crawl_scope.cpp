/*
 * Decides which addresses a crawl may take. Make normalises the followed domains and compiles the
 * regular expressions, and fails on the first pattern that is not one. Allows tests the include
 * and exclude patterns against an address's path and query, in both its escaped and its readable
 * form. FollowsHost matches hosts on a dot boundary. AdmitQuery counts the distinct queries of
 * each host and path under a mutex, which the copy operations lock on both sides.
 */
#include "crawler/crawl_scope.h"

#include <fnmatch.h>

#include "base/report.h"
#include "base/text.h"
#include "net/authority.h"
#include "store/readable_name.h"

namespace sg::crawler {

namespace {

bool AnyGlob(const std::vector<std::string>& globs, const std::string& text) {
  for (const std::string& g : globs)
    if (::fnmatch(g.c_str(), text.c_str(), 0) == 0) return true;
  return false;
}

bool AnyRegex(const std::vector<std::regex>& regexes, const std::string& text) {
  // regex_search finds a match anywhere in the text; a pattern must use ^ and $ to match the whole
  // of it.
  for (const std::regex& r : regexes)
    if (std::regex_search(text, r)) return true;
  return false;
}

bool Compile(const std::vector<std::string>& patterns, std::vector<std::regex>& out, std::string& error) {
  for (const std::string& p : patterns) {
    try {
      out.emplace_back(p, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error& e) {
      error = "'" + p + "' is not a regular expression: " + e.what();
      return false;
    }
  }
  return true;
}

// The host of an absolute address, lower case, without user part or port.
std::string HostOf(std::string_view address) { return ToLowerAscii(HostOfAddress(address)); }

}  // namespace

std::optional<CrawlScope> CrawlScope::Make(const ScopeRules& rules, std::string& error) {
  CrawlScope scope;
  scope.rules_ = rules;
  for (std::string& d : scope.rules_.domains) {
    d = ToLowerAscii(d);
    while (!d.empty() && d.front() == '.') d.erase(0, 1);
  }
  if (!Compile(rules.include_regexes, scope.include_, error) || !Compile(rules.exclude_regexes, scope.exclude_, error))
    return std::nullopt;
  return scope;
}

// Written out because a std::mutex cannot be copied; the copy takes the other scope's rules,
// patterns and query counts.
CrawlScope::CrawlScope(const CrawlScope& other) { *this = other; }

CrawlScope& CrawlScope::operator=(const CrawlScope& other) {
  if (this == &other) return *this;
  rules_ = other.rules_;
  include_ = other.include_;
  exclude_ = other.exclude_;
  // scoped_lock takes both mutexes without a fixed order, so two copies made in opposite
  // directions cannot deadlock.
  std::scoped_lock hold(mutex_, other.mutex_);
  queries_ = other.queries_;
  capped_ = other.capped_;
  return *this;
}

std::string CrawlScope::PathAndQuery(std::string_view address) {
  std::size_t start = address.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::size_t path = address.find_first_of("/?#", start);
  if (path == std::string_view::npos) return "/";
  std::string out(address.substr(path));
  if (std::size_t hash = out.find('#'); hash != std::string::npos) out.erase(hash);
  if (out.empty() || out.front() != '/') out.insert(0, "/");
  return out;
}

bool CrawlScope::Allows(std::string_view address) const {
  const bool has_include = !rules_.include_globs.empty() || !include_.empty();
  const bool has_exclude = !rules_.exclude_globs.empty() || !exclude_.empty();
  // With no patterns at all, every address passes and no conversion is done.
  if (!has_include && !has_exclude) return true;
  // Addresses travel escaped ("/%E4%B8%AD.html"), patterns are written as the user reads
  // them ("/中*"): either form matching is a match.
  const std::string target = PathAndQuery(address);
  // The readable form is converted to UTF-8 because the patterns are typed in UTF-8.
  const std::string readable = GbkToUtf8(ReadableRequestPath(target));
  auto matches = [&](const std::vector<std::string>& globs, const std::vector<std::regex>& regexes) {
    return AnyGlob(globs, target) || AnyRegex(regexes, target) ||
           (readable != target && (AnyGlob(globs, readable) || AnyRegex(regexes, readable)));
  };
  // An address that matches both an include and an exclude pattern is refused.
  if (has_include && !matches(rules_.include_globs, include_)) return false;
  return !matches(rules_.exclude_globs, exclude_);
}

bool CrawlScope::FollowsHost(std::string_view host_in) const {
  if (rules_.domains.empty()) return false;
  std::string host = HostOf(host_in);
  for (const std::string& d : rules_.domains) {
    if (d.empty()) continue;
    if (host == d) return true;
    if (host.size() > d.size() && host.compare(host.size() - d.size(), d.size(), d) == 0 &&
        host[host.size() - d.size() - 1] == '.')
      return true;
  }
  return false;
}

bool CrawlScope::AdmitQuery(std::string_view address) {
  if (rules_.max_query_variants == 0) return true;
  std::string target = PathAndQuery(address);
  std::size_t q = target.find('?');
  // An address without a query is always admitted.
  if (q == std::string::npos) return true;
  std::string query = target.substr(q + 1);
  target.erase(q);
  target.insert(0, HostOf(address));
  bool first_refusal = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    std::unordered_set<std::string>& seen = queries_[target];
    // A query counted before stays admitted even after the cap is reached.
    if (seen.count(query)) return true;
    if (seen.size() < rules_.max_query_variants) {
      seen.insert(std::move(query));
      return true;
    }
    // capped_ remembers the paths already warned about, so each path is warned about only once,
    // and the warning is given after the lock is released.
    first_refusal = capped_.insert(target).second;
  }
  if (first_refusal)
    ReportWarning("more than " + std::to_string(rules_.max_query_variants) + " queries of " + target +
                  ": the others are left out");
  return false;
}

}  // namespace sg::crawler
