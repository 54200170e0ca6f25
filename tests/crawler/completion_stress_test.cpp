// The completion test under load: many small crawls of a loopback site whose pages link
// on in chains, and a page that is reached as a resource and as a page at once. Each
// crawl must complete only after every reachable address was fetched.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/fs.h"
#include "crawl_test_util.h"
#include "crawler/crawl_job.h"
#include "sandbox.h"
#include "site_server.h"

namespace sg::crawler {
namespace {

using test::SiteResponse;

TEST(CrawlRobustnessTest, ManyCrawlsCompleteOnlyAfterEveryReachablePage) {
  std::map<std::string, SiteResponse> site = {
      {"/", {200, "<a href=\"/c1.html\">c</a><link rel=preload href=\"/both.html\"><a href=\"/both.html\">b</a>"
                  "<img src=\"/i.png\"><a href=\"/d1.html\">d</a>"}},
      {"/both.html", {200, "<a href=\"/leaf.html\">the link of a page first fetched as a resource</a>"}},
      {"/leaf.html", {200, "LEAF"}},
      {"/i.png", {200, "PNG", "image/png"}},
  };
  // Two chains of pages, the last of each linking one more address.
  for (const char* chain : {"c", "d"}) {
    for (int n = 1; n <= 6; ++n) {
      const std::string next = n < 6 ? "<a href=\"/" + std::string(chain) + std::to_string(n + 1) + ".html\">n</a>"
                                     : "<img src=\"/" + std::string(chain) + "-end.png\">";
      site["/" + std::string(chain) + std::to_string(n) + ".html"] = {200, next};
    }
    site["/" + std::string(chain) + "-end.png"] = {200, "END", "image/png"};
  }
  test::SiteServer srv(site, /*keep_alive=*/true);
  test::Sandbox box;
  test::Watchdog dog("200 small crawls", std::chrono::seconds(280));
  const int kCrawls = 200;
  for (int run = 1; run <= kCrawls; ++run) {
    StoreContext ctx;
    ctx.site_host = srv.Host();
    ctx.site_folder = SiteFolderFor(box / ("save" + std::to_string(run) + "/"), srv.Host());
    CrawlJob job;
    job.SetDelayMs(0);
    CrawlInputs in{srv.Url("/"), "3", "0"};
    job.ToggleCrawl(in, ctx);
    TickResult tick = TickResult::Waiting;
    for (int i = 0; i < 3000 && tick != TickResult::Completed; ++i) {
      job.WaitUntilDone(std::chrono::milliseconds(100));
      tick = job.CompletionTick();
    }
    ASSERT_EQ(tick, TickResult::Completed) << "run " << run;
    for (const auto& [target, response] : site)
      ASSERT_EQ(srv.CountRequests(target), run) << "run " << run << ": " << target << " was not fetched once";
    ASSERT_EQ(test::ReadFile(fs::NativePath(ctx.site_folder) + "/leaf.html"), "LEAF") << "run " << run;
  }
}

}  // namespace
}  // namespace sg::crawler
