// Sites that try to stop a crawl or to make it ask twice: names that clash between a
// file and a folder, addresses too long for one file name, and the count of requests
// the origin sees.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "crawl_test_util.h"
#include "crawler/crawl_job.h"
#include "sandbox.h"
#include "site_server.h"
#include "store/site_store.h"

namespace sg::crawler {
namespace {

using test::SiteResponse;
using test::SiteServer;

StoreContext SiteFor(const test::Sandbox& box, const std::string& host) {
  StoreContext site;
  site.site_host = host;
  site.site_folder = SiteFolderFor(box / "save/", host);
  return site;
}

// Crawls the server's site from "/" to its end; false when it did not complete.
bool CrawlToTheEnd(CrawlJob& job, const SiteServer& srv, const StoreContext& site, const char* threads = "4") {
  job.SetDelayMs(0);
  CrawlInputs in{srv.Url("/"), threads, "0"};
  job.ToggleCrawl(in, site);
  return test::TickUntilComplete(job);
}

TEST(HostileSiteTest, NamesThatClashBetweenFileAndFolderAreStoredAndTheCrawlGoesOn) {
  // "f.html" linked before 25 addresses below it, and "g.html" after 25 below it: each
  // clash costs nothing, and the 50 ordinary pages linked after them are all fetched.
  std::map<std::string, SiteResponse> site;
  std::string root = "<a href=\"/clash/f.html\">f</a>";
  for (int n = 1; n <= 25; ++n) {
    const std::string below = "/clash/f.html/" + std::to_string(n);
    root += "<a href=\"" + below + "\">x</a>";
    site[below] = {200, "F" + std::to_string(n)};
  }
  for (int n = 1; n <= 25; ++n) {
    const std::string below = "/rev/g.html/" + std::to_string(n);
    root += "<a href=\"" + below + "\">x</a>";
    site[below] = {200, "G" + std::to_string(n)};
  }
  root += "<a href=\"/rev/g.html\">g</a>";
  for (int n = 1; n <= 50; ++n) {
    const std::string page = "/p/" + std::to_string(n) + ".html";
    root += "<a href=\"" + page + "\">p</a>";
    site[page] = {200, "P" + std::to_string(n)};
  }
  site["/"] = {200, root};
  site["/clash/f.html"] = {200, "<p>page f</p>"};
  site["/rev/g.html"] = {200, "<p>page g</p>"};
  SiteServer srv(site);
  test::Sandbox box;
  const StoreContext ctx = SiteFor(box, srv.Host());
  test::Watchdog dog("crawl of a site with clashing names");
  CrawlJob job;
  ASSERT_TRUE(CrawlToTheEnd(job, srv, ctx));
  EXPECT_EQ(job.StopReason(), "");

  const std::string folder = box / ("save/" + std::string("127.0.0.1_") + std::to_string(srv.Port()));
  for (int n = 1; n <= 50; ++n)
    EXPECT_EQ(test::ReadFile(folder + "/p/" + std::to_string(n) + ".html"), "P" + std::to_string(n)) << n;
  for (int n = 1; n <= 25; ++n) {
    EXPECT_EQ(test::ReadFile(folder + "/clash/f.html/" + std::to_string(n) + "/index.html"), "F" + std::to_string(n));
    EXPECT_EQ(test::ReadFile(folder + "/rev/g.html/" + std::to_string(n) + "/index.html"), "G" + std::to_string(n));
  }
  // Whichever came first, the page whose name is a folder is that folder's index.html,
  // where its address maps from now on.
  EXPECT_EQ(test::ReadFile(folder + "/clash/f.html/index.html"), "<p>page f</p>");
  EXPECT_EQ(test::ReadFile(folder + "/rev/g.html/index.html"), "<p>page g</p>");
  const SiteStore store(ctx);
  EXPECT_EQ(fs::NativePath(store.PlaceOfAddress(srv.Url("/clash/f.html")).base_on_disk),
            folder + "/clash/f.html/index.html");
  EXPECT_EQ(job.Progress().Snapshot().failed, 0u);
  for (const std::string& target : srv.Requests()) EXPECT_EQ(srv.CountRequests(target), 1) << target;
}

// The origin's count of requests: the start address asked once, though the caller asked
// it to learn where it redirects before the crawl began, and every other address once,
// the query pages and addresses too long for one file name included.
TEST(HostileSiteTest, EachAddressIsAskedOnceWhateverItsLength) {
  std::map<std::string, SiteResponse> site;
  // A growing-query trap: each page links the next with a longer query, far past the
  // length at which a stored name is shortened.
  const int kTrap = 40;
  for (int n = 1; n <= kTrap; ++n) {
    std::string next = n < kTrap ? "<a href=\"/trap.php?q=" + std::string((n + 1) * 12, 'x') + "\">next</a>" : "";
    site["/trap.php?q=" + std::string(n * 12, 'x')] = {200, "<a href=\"/d\">home</a>" + next + "T" + std::to_string(n)};
    site["/deep/" + std::string(n * 10, 'y') + ".html"] = {200, "<a href=\"/d/\">home</a>L" + std::to_string(n)};
  }
  std::string home = "<a href=\"/d\">self</a><a href=\"/trap.php?q=" + std::string(12, 'x') + "\">trap</a>";
  for (int n = 1; n <= kTrap; ++n) home += "<a href=\"/deep/" + std::string(n * 10, 'y') + ".html\">l</a>";
  site["/d"] = {301, "", "text/html", "/d/"};
  site["/d/"] = {200, home + "<a href=\"/list.php?a=1&amp;b=2\">q</a><img src=\"/list.php?a=1&b=2\">"};
  site["/list.php?a=1&b=2"] = {200, "<a href=\"/list.php?b=2&a=1\">other order</a>Q"};
  site["/list.php?b=2&a=1"] = {200, "Q2"};
  SiteServer srv(site);
  test::Sandbox box;
  const StoreContext ctx = SiteFor(box, srv.Host());
  test::Watchdog dog("crawl of a growing-query trap");
  CrawlJob job;
  job.SetDelayMs(0);
  // As the command line does: the start address is asked first, to learn where it ends.
  const FetchResult head = job.FetchStartPage(srv.Url("/d"));
  ASSERT_EQ(head.final_address, srv.Url("/d/"));
  CrawlInputs in{head.final_address, "4", "0"};
  job.ToggleCrawl(in, ctx);
  ASSERT_TRUE(test::TickUntilComplete(job));

  EXPECT_EQ(srv.CountRequests("/d"), 1);
  EXPECT_EQ(srv.CountRequests("/d/"), 1);
  int asked = 0;
  for (const auto& [target, response] : site) {
    EXPECT_EQ(srv.CountRequests(target), 1) << target;
    ++asked;
  }
  EXPECT_EQ(srv.Requests().size(), static_cast<std::size_t>(asked)) << "nothing asked but the site's addresses";
  EXPECT_EQ(job.Progress().Snapshot().failed, 0u);
}

}  // namespace
}  // namespace sg::crawler
