// The batch tab: numbered page addresses added to the page queue.
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/notifier.h"
#include "base/text.h"
#include "crawl_test_util.h"
#include "crawler/crawl_job.h"
#include "sandbox.h"
#include "site_server.h"
#include "store/path_map.h"

namespace sg::crawler {
namespace {

// Collects the queue's addresses in queue order, the form the expectations compare against.
std::vector<std::string> Urls(CrawlQueue& q) {
  std::vector<std::string> out;
  for (const auto& e : q.Snapshot()) out.push_back(e.url);
  return out;
}

TEST(BatchAddressesTest, QueuesTheSeriesOnceAndReportsBadRanges) {
  RecordingNotifier notes;
  CrawlJob job(&notes);
  BatchInputs in{"www.example.com/news/{*}.html", "1", "5", true};
  job.AddBatchAddresses(in);
  EXPECT_EQ(in.address_template, "http://www.example.com/news/{*}.html");  // the box shows the scheme
  const std::vector<std::string> series = {
      "http://www.example.com/news/1.html", "http://www.example.com/news/2.html", "http://www.example.com/news/3.html",
      "http://www.example.com/news/4.html", "http://www.example.com/news/5.html"};
  EXPECT_EQ(Urls(job.Pages()), series);
  for (const auto& e : job.Pages().Snapshot()) {
    EXPECT_EQ(e.depth, CrawlJob::kBatchNoScanDepth);
    EXPECT_FALSE(e.scan_claimed);
    EXPECT_FALSE(e.save_claimed);
  }
  EXPECT_EQ(job.Progress().Snapshot().Kind(Kind::Page), 5u);

  job.AddBatchAddresses(in);  // the same series again: nothing new, still done
  EXPECT_EQ(Urls(job.Pages()), series);
  EXPECT_EQ(job.Progress().Snapshot().total, 5u);

  // Start " -2" and end "0abc" are read as -2 and 0. Every {*} takes the same number, so -2 gives
  // "p-2--2.jpg". Three entries (-2, -1, 0) land at indices 5 to 7. With the last flag false they
  // get depth 1, and the .jpg addresses count as images.
  BatchInputs plain{"http://www.example.com/p{*}-{*}.jpg", " -2", "0abc", false};
  job.AddBatchAddresses(plain);
  auto all = job.Pages().Snapshot();
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[5].url, "http://www.example.com/p-2--2.jpg");
  EXPECT_EQ(all[7].url, "http://www.example.com/p0-0.jpg");
  EXPECT_EQ(all[7].depth, 1);
  EXPECT_EQ(job.Progress().Snapshot().Kind(Kind::Image), 3u);

  const std::string done = G("执行完毕"), bad = G("开始或结束 输入不正确");
  EXPECT_EQ(notes.Texts(), (std::vector<std::string>{done, done, done}));
  struct Range {
    const char* start;
    const char* end;
  };
  // Each range is rejected with the bad-input notice: start after end, non-numbers, an empty box,
  // a very long span, and the full 64-bit range. None of them adds to the queue, which stays at
  // eight entries.
  for (Range r : {Range{"6", "5"}, Range{"7", "3"}, Range{"abc", "x"}, Range{"", "3"}, Range{"1", ""},
                  Range{"0", "99999999999"}, Range{"-9223372036854775808", "9223372036854775807"}}) {
    BatchInputs b{"http://www.example.com/{*}", r.start, r.end, true};
    job.AddBatchAddresses(b);
    EXPECT_EQ(notes.Texts().back(), bad) << r.start << ".." << r.end;
  }
  EXPECT_EQ(job.Pages().Size(), 8u);
}

// The batch is added while a crawl with depth limit 2 is already running. Generated page 2 is
// fetched and its link x.html is stored, but the link inside x.html is not followed.
TEST(BatchAddressesTest, GeneratedPagesAreCrawledAndTheirLinksNotScanned) {
  test::SiteServer srv({
      {"/", {200, "start"}},
      {"/news/2.html", {200, "<a href=\"x.html\">x</a>"}},
      {"/news/x.html", {200, "<a href=\"y.html\">y</a>"}},
      {"/news/y.html", {200, "y"}},
  });
  test::Sandbox box;
  StoreContext site;
  site.site_host = srv.Host();
  site.site_folder = SiteFolderFor(box.Path() + "/", srv.Host());
  RecordingNotifier notes;
  CrawlJob job(&notes);
  job.SetDelayMs(0);
  test::Watchdog dog("batch crawl");
  CrawlInputs in{srv.Url("/"), "2", "2"};
  job.ToggleCrawl(in, site);
  BatchInputs b{srv.Host() + "/news/{*}.html", "1", "2", true};
  job.AddBatchAddresses(b);
  ASSERT_TRUE(test::TickUntilComplete(job));
  std::string path = "/news/x.html";
  EXPECT_TRUE(fs::IsRegularFile(StoreFullPath(site, "", path)));
  EXPECT_EQ(srv.CountRequests("/news/y.html"), 0);  // x lies beyond any positive depth limit
  EXPECT_EQ(notes.Texts().front(), G("执行完毕"));
}

// Batch pages added before any crawl wait in the queue. ToggleCrawl then puts its start address
// ahead of them, and the crawl counts them as its own.
TEST(BatchAddressesTest, PagesAddedBeforeTheStartWaitForIt) {
  test::SiteServer srv({{"/", {200, "start"}}, {"/p1.html", {200, "1"}}, {"/p2.html", {200, "2"}}});
  test::Sandbox box;
  StoreContext site;
  site.site_host = srv.Host();
  site.site_folder = SiteFolderFor(box.Path() + "/", srv.Host());
  RecordingNotifier notes;
  CrawlJob job(&notes);
  job.SetDelayMs(0);
  test::Watchdog dog("batch before the start");
  BatchInputs b{srv.Host() + "/p{*}.html", "1", "2", true};
  job.AddBatchAddresses(b);
  EXPECT_EQ(notes.Texts(), std::vector<std::string>{G("执行完毕")});
  CrawlInputs in{srv.Url("/"), "2", "2"};
  job.ToggleCrawl(in, site);
  // The start address leads; the waiting pages follow it and are counted by this crawl.
  EXPECT_EQ(Urls(job.Pages()), (std::vector<std::string>{srv.Url("/"), srv.Url("/p1.html"), srv.Url("/p2.html")}));
  ASSERT_TRUE(test::TickUntilComplete(job));
  // Each waiting page is fetched exactly once and stored under its own path.
  for (std::string path : {"/p1.html", "/p2.html"}) {
    EXPECT_EQ(srv.CountRequests(path), 1) << path;
    EXPECT_TRUE(fs::IsRegularFile(StoreFullPath(site, "", path))) << path;
  }
  const ProgressSnapshot p = job.Progress().Snapshot();
  EXPECT_EQ(p.total, 2u);
  EXPECT_EQ(p.position, 3u);
}

}  // namespace
}  // namespace sg::crawler
