// robots.txt (RFC 9309): which addresses of a host a crawler may fetch, read from the
// host's /robots.txt once per crawl.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_fetcher.h"

namespace sg::crawler {

// The rules of one host for one crawler.
class RobotsRules {
 public:
  RobotsRules() = default;  // everything allowed
  static RobotsRules DisallowAll();
  // The rules of the groups of text that name agent (a product token, compared without
  // case); when none does, those of the "*" groups; when there are none, no rules.
  static RobotsRules Parse(std::string_view text, std::string_view agent);
  // path: the path and query of an address as it is requested ("/a/b.html?x=1"). The
  // longest matching pattern decides, an Allow winning a tie; no match allows.
  bool Allows(std::string_view path) const;

 private:
  struct Rule {
    std::string pattern;  // percent-encoding normalised; '*' any bytes, a last '$' the end
    bool allow = false;
  };
  std::vector<Rule> rules_;
};

// The product token of a User-Agent value: its first word up to '/' ("sitegrab/0.1"
// gives "sitegrab").
std::string ProductToken(std::string_view user_agent);

// What the answer to a robots.txt request means for the crawl: a 2xx answer is read; a
// 4xx, too many redirects or no answer at all (no name, no connection) allows everything,
// so that the address's own fetch names the real failure; a 5xx disallows everything.
RobotsRules RobotsRulesOf(const FetchResult& answer, std::string_view agent);

// The rules of each host (scheme and authority) that a crawl takes. Any thread.
class RobotsGate {
 public:
  using Fetch = std::function<FetchResult(const std::string& address)>;
  explicit RobotsGate(std::string agent) : agent_(std::move(agent)) {}

  // Whether address may be fetched. The first question about a host fetches its
  // robots.txt with fetch; other threads asking about that host meanwhile wait for that
  // answer. /robots.txt itself is always allowed.
  bool Allows(const std::string& address, const Fetch& fetch);

 private:
  struct Host {
    bool ready = false;
    RobotsRules rules;
  };
  std::string agent_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::string, Host> hosts_;  // by "scheme://authority"
};

}  // namespace sg::crawler
