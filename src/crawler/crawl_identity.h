// How a crawl presents itself to the sites it copies and how gently it asks: its
// User-Agent, extra headers, cookies, proxy, bandwidth and robots.txt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/options.h"

namespace sg::crawler {

// "sitegrab/VERSION", the version of this build.
inline std::string DefaultCrawlUserAgent() { return std::string("sitegrab/") + ProgramVersion(); }

struct CrawlIdentity {
  std::string user_agent = DefaultCrawlUserAgent();
  std::vector<std::string> headers;  // "Name: value", sent with every request of the crawl
  // A Netscape cookies.txt (native path) whose cookies the crawl starts with; empty: none.
  // Cookies the sites set are kept for the rest of the crawl either way.
  std::string cookie_file;
  // "http://host:port"; empty: the proxy the environment names (http_proxy, https_proxy,
  // no_proxy), if any.
  std::string proxy;
  // The crawl's received bytes per second, all workers together; 0: no limit.
  std::uint64_t max_bytes_per_second = 0;
  bool robots = true;  // honour each host's robots.txt
};

}  // namespace sg::crawler
