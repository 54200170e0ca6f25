// What the origin sees of a crawl: one request per address, over connections the
// workers keep, and the stored files as a fetch of their own would have left them.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/notifier.h"
#include "base/report.h"
#include "base/text.h"
#include "crawl_test_util.h"
#include "crawler/crawl_job.h"
#include "sandbox.h"
#include "site_server.h"
#include "store/path_map.h"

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

// A fetch held until the test lets it go.
class Gate {
 public:
  void Wait() const { open_.wait(); }
  void Open() {
    std::call_once(once_, [this] { promise_.set_value(); });
  }

 private:
  std::promise<void> promise_;
  std::shared_future<void> open_ = promise_.get_future().share();
  std::once_flag once_;
};

SiteResponse Gzipped(SiteResponse r) {
  r.gzip = true;
  return r;
}

TEST(CrawlRequestsTest, EachAddressIsRequestedOnceOverKeptConnectionsAndStoredAsServed) {
  const std::string png("\x89PNG\r\n\x1a\n\x00\x01http://x/", 18);
  const std::map<std::string, SiteResponse> pages = {
      {"/", {200,
             "<a href=\"/a.html\">a</a> <a href='b/c.html'>c</a> <link rel=stylesheet href=\"/s.css\">"
             "<img src=\"/i.png\"> <script src=\"/app.js\"></script> <a href=\"/g.html\">g</a>"
             "<a href=\"/r.html\">r</a> <a href=\"http://{HOST}/abs.html\">abs</a>\r\n"}},
      {"/a.html", {200, "<a href=\"/b/c.html\">c</a> <img src=\"/i.png\"> A"}},
      {"/b/c.html", {200, "<a href=\"../a.html\">a</a> C"}},
      {"/s.css", {200, "body { background: url(bg.png) }", "text/css"}},
      {"/bg.png", {200, png, "image/png"}},
      {"/i.png", {200, png, "image/png"}},
      {"/app.js", Gzipped({200, std::string(3000, ';') + "var x = 1;", "application/javascript"})},
      {"/g.html", Gzipped({200, "<a href=\"/a.html\">a</a>" + std::string(4000, ' ') + "G"})},
      {"/r.html", {302, "", "text/html", "/final.html"}},
      {"/final.html", {200, "FINAL"}},
      {"/abs.html", {200, "ABS"}},
  };
  SiteServer srv(pages, /*keep_alive=*/true);
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  RecordingNotifier notes;
  CrawlJob job(&notes);
  job.SetDelayMs(0);
  CrawlInputs in{srv.Url("/"), "3", "0"};
  test::Watchdog dog("crawl over kept connections");
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job));

  // Each address once: the scanner's bytes are what its save step stores.
  for (const auto& [path, response] : pages) EXPECT_EQ(srv.CountRequests(path), 1) << path;
  EXPECT_EQ(srv.Requests().size(), pages.size());
  // Six workers, one host: each keeps its connection rather than opening one per address.
  EXPECT_LE(srv.Connections(), 6);
  EXPECT_LT(srv.Connections(), static_cast<int>(pages.size()));
  // The compressed answers are stored decoded.
  EXPECT_EQ(srv.CompressedReplies(), 2);

  auto stored = [&](std::string path) {
    return fs::ReadWhole(StoreFullPath(site, "", path)).value_or("<missing>");
  };
  const std::string host = srv.Host();
  const std::map<std::string, std::string> expected = {
      {"/", "<a href=\"/a.html\">a</a> <a href='b/c.html'>c</a> <link rel=stylesheet href=\"/s.css\">"
            "<img src=\"/i.png\"> <script src=\"/app.js\"></script> <a href=\"/g.html\">g</a>"
            "<a href=\"/r.html\">r</a> <a href=\"/abs.html\">abs</a>\r\n"},
      {"/a.html", "<a href=\"/b/c.html\">c</a> <img src=\"/i.png\"> A"},
      {"/b/c.html", "<a href=\"../a.html\">a</a> C"},
      {"/s.css", "body { background: url(bg.png) }"},
      {"/bg.png", png},
      {"/i.png", png},
      {"/app.js", std::string(3000, ';') + "var x = 1;"},
      {"/g.html", "<a href=\"/a.html\">a</a>" + std::string(4000, ' ') + "G"},
      {"/r.html", "FINAL"},
      {"/abs.html", "ABS"},
  };
  for (const auto& [path, bytes] : expected) EXPECT_EQ(stored(path), bytes) << path;
  EXPECT_EQ(job.Progress().Snapshot().failed, 0u);
}

// Two pages held in flight, one by the scanner and one by the saver: whoever holds a page
// scans it and stores it, and nobody else asks the origin for it meanwhile.
TEST(CrawlRequestsTest, APageInFlightIsFetchedOnlyByTheWorkerThatHoldsIt) {
  Gate gate1, gate2;
  std::mutex mutex;
  std::vector<std::string> asked;
  auto count = [&](const std::string& a) {
    std::lock_guard<std::mutex> hold(mutex);
    return std::count(asked.begin(), asked.end(), a);
  };
  const std::string b1 = "http://www.example.com/b1.html", b2 = "http://www.example.com/b2.html";
  test::Sandbox box;
  StoreContext site = SiteFor(box, "www.example.com");
  RecordingNotifier notes;
  CrawlJob job(&notes);
  job.SetDelayMs(0);
  job.SetFetcher([&](std::string_view a) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      asked.emplace_back(a);
    }
    FetchResult r;
    r.status = FetchStatus::Ok;
    r.http_status = 200;
    if (a == b1) {
      gate1.Wait();
      r.body = "<a href=\"/c.html\">c</a>";
    } else if (a == b2) {
      gate2.Wait();
      r.body = "<a href=\"/d.html\">d</a>";
    } else {
      r.body = "leaf";
    }
    return r;
  });
  test::Watchdog dog("scanner behind a saver");
  CrawlInputs in{"http://www.example.com/", "1", "0"};
  job.ToggleCrawl(in, site);
  // A failed assertion lets the held fetches go before the crawl is stopped.
  std::shared_ptr<void> release(nullptr, [&](void*) {
    gate1.Open();
    gate2.Open();
    job.StopCrawl();
  });
  ASSERT_TRUE(test::WaitFor([&] { return job.Finished(); }));
  BatchInputs batch{"http://www.example.com/b{*}.html", "0", "2", false};
  job.AddBatchAddresses(batch);
  auto scan_claimed = [&](const std::string& url) {
    for (const CrawlEntry& e : job.Pages().Snapshot())
      if (e.url == url) return e.scan_claimed;
    return false;
  };
  // One worker holds each page; both are claimed for their scan with it.
  ASSERT_TRUE(test::WaitFor([&] { return count(b1) == 1 && count(b2) == 1; }));
  EXPECT_TRUE(scan_claimed(b1));
  EXPECT_TRUE(scan_claimed(b2));
  gate1.Open();
  gate2.Open();
  ASSERT_TRUE(test::TickUntilComplete(job));

  EXPECT_EQ(count(b1), 1);
  EXPECT_EQ(count(b2), 1);
  // Each scan read its page, stored or fetched: what the pages link was saved.
  for (std::string path : {"/c.html", "/d.html"})
    EXPECT_EQ(fs::ReadWhole(StoreFullPath(site, "", path)).value_or(""), "leaf") << path;
}

// Runs one crawl of srv from "/" to its end.
void CrawlToTheEnd(CrawlJob& job, const SiteServer& srv, const StoreContext& site, const char* threads = "3") {
  job.SetDelayMs(0);
  job.SetRetryDelayMs(1);
  CrawlInputs in{srv.Url("/"), threads, "0"};
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job));
}

// What a page loads to show itself is fetched, once, from its own host or another.
TEST(CrawlRequestsTest, EveryResourceAttributeIsFetchedOnce) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  SiteServer other({{"/s.css", {200, "a{background:url(deco.png)}", "text/css"}},
                    {"/deco.png", {200, png, "image/png"}},
                    {"/o.png", {200, png, "image/png"}}});
  const std::string o = "http://" + other.Host();
  std::map<std::string, SiteResponse> pages = {
      {"/", {200, "<object data=\"fig.svg\"></object><embed src=\"e.swf\"><body background=\"bg.gif\">"
                  "<video poster=\"p.jpg\"><source src=\"s.webm\"><track src=\"t.vtt\"></video><audio src=\"a.mp3\">"
                  "<input type=image src=\"btn.png\"><link rel=\"shortcut icon\" href=\"/favicon.ico\">"
                  "<link rel=preload as=font href=\"f.woff2\"><link rel=manifest href=\"app.webmanifest\">"
                  "<link rel=stylesheet href=\"" + o + "/s.css\"><img src=\"" + o + "/o.png\" srcset=\"x2.png 2x\">"
                  "<svg><image href=\"i.png\"/><use xlink:href=\"sp.svg#a\"/></svg>"}},
  };
  for (const char* path : {"/fig.svg", "/e.swf", "/bg.gif", "/p.jpg", "/s.webm", "/t.vtt", "/a.mp3", "/btn.png",
                           "/favicon.ico", "/f.woff2", "/app.webmanifest", "/x2.png", "/i.png", "/sp.svg"})
    pages.emplace(path, SiteResponse{200, png, "image/png"});
  SiteServer srv(pages);
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  RecordingNotifier notes;
  CrawlJob job(&notes);
  test::Watchdog dog("resource attributes");
  CrawlToTheEnd(job, srv, site);

  for (const auto& [path, response] : pages) EXPECT_EQ(srv.CountRequests(path), 1) << path;
  EXPECT_EQ(srv.Requests().size(), pages.size());
  for (const char* path : {"/s.css", "/deco.png", "/o.png"}) EXPECT_EQ(other.CountRequests(path), 1) << path;
  EXPECT_EQ(job.Progress().Snapshot().failed, 0u);
}

// An address linked both as a page and as a resource (a frame's page, an image that is
// also a link) is asked once and stored by whichever worker fetched it, query pages too.
TEST(CrawlRequestsTest, AnAddressThatIsPageAndResourceIsStoredOnce) {
  std::map<std::string, SiteResponse> pages = {{"/", {200, ""}}};
  std::string& front = pages["/"].body;
  for (int i = 1; i <= 6; ++i) {
    const std::string q = "q.php?x=" + std::to_string(i), p = "p" + std::to_string(i) + ".html";
    front += "<a href=\"" + q + "\">q</a><iframe src=\"" + q + "\"></iframe>";
    front += (i % 2 ? "<img src=\"" + p + "\"><a href=\"" + p + "\">p</a>"
                    : "<a href=\"" + p + "\">p</a><img src=\"" + p + "\">");
    pages.emplace("/" + q, SiteResponse{200, "Q" + std::to_string(i)});
    pages.emplace("/" + p, SiteResponse{200, "P" + std::to_string(i)});
  }
  SiteServer srv(pages);
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  RecordingNotifier notes;
  CrawlJob job(&notes);
  test::Watchdog dog("page and resource");
  CrawlToTheEnd(job, srv, site, "4");

  for (const auto& [path, response] : pages) EXPECT_EQ(srv.CountRequests(path), 1) << path;
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(fs::ReadWhole(site.site_folder + "/q.php_x=" + n).value_or("<missing>"), "Q" + n);
    std::string page = "/p" + n + ".html";
    EXPECT_EQ(fs::ReadWhole(StoreFullPath(site, "", page)).value_or("<missing>"), "P" + n);
  }
  EXPECT_EQ(job.Progress().Snapshot().failed, 0u);
}

// Stored pages hold another host's links as local paths ("/other.example/x"); none of
// them ever reaches the origin as a request, also from a sheet left by an earlier crawl.
TEST(CrawlRequestsTest, OtherHostsLinksAreNeverAskedOfTheOrigin) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  SiteServer other({{"/img/b.png", {200, png, "image/png"}}});
  std::map<std::string, SiteResponse> pages = {{"/s.css", {200, "unused", "text/css"}}};
  std::string start = "<link rel=stylesheet href=\"/s.css\">";
  for (int i = 0; i < 12; ++i) {
    std::string p = "/p" + std::to_string(i) + ".html";
    start += "<a href=\"" + p + "\">" + p + "</a>";
    // Three lines first: the store leaves the links of a page's first three lines alone.
    pages.emplace(p, SiteResponse{200, "<html>\r\n<head></head>\r\n<body>\r\n"
                                       "<a href=\"http://other.example/x\">x</a> <a href=\"http://other.example/XSLT/\">X</a>"
                                       " <a href=\"/p0.html\">home</a>\r\n"});
  }
  pages.emplace("/", SiteResponse{200, start});
  SiteServer srv(pages);
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  // The sheet as a stopped crawl stored it: its link to the other host rewritten.
  std::string sheet_path = "/s.css";
  const std::string sheet = StoreFullPath(site, "", sheet_path);
  ASSERT_TRUE(fs::MakeDirs(sheet.substr(0, sheet.find_last_of("/\\")))) << sheet;
  ASSERT_TRUE(fs::WriteWhole(sheet, "b{background:url(/" + other.Host() + "/img/b.png)}"));
  RecordingNotifier notes;
  CrawlJob job(&notes);
  test::Watchdog dog("other hosts' links");
  CrawlToTheEnd(job, srv, site, "4");

  for (const std::string& target : srv.Requests()) {
    EXPECT_FALSE(target.starts_with("/other.example")) << target;
    EXPECT_FALSE(target.starts_with("/127.0.0.1")) << target;
  }
  for (const auto& [path, response] : pages) EXPECT_EQ(srv.CountRequests(path), path == "/s.css" ? 0 : 1) << path;
  EXPECT_EQ(other.CountRequests("/img/b.png"), 1);
  std::string p3 = "/p3.html";
  EXPECT_NE(fs::ReadWhole(StoreFullPath(site, "", p3)).value_or("").find("\"/other.example/x\""), std::string::npos);
}

// One request per address, failures included: a 404 or 403 is asked once (also when a
// page and a resource name it), the start page once, and a 503 up to the retry limit;
// each is reported once.
TEST(CrawlRequestsTest, FailuresAreAskedOnceAndServerErrorsRetriedToTheLimit) {
  const std::map<std::string, SiteResponse> pages = {
      {"/", {200, "<a href=\"missing.html\">m</a><img src=\"missing.html\"><a href=\"/gone.html\">g</a>"
                  "<a href=\"busy.html\">b</a><img src=\"busy.html\"><a href=\"/\">home</a>"
                  "<a href=\"ok.html\">ok</a>"}},
      {"/gone.html", {403, "no"}},
      {"/busy.html", {503, "later"}},
      {"/ok.html", {200, "<a href=\"/missing.html\">m</a><a href=\"/busy.html\">b</a>"}},
  };
  for (int retries : {0, 2}) {
    SCOPED_TRACE("retries " + std::to_string(retries));
    SiteServer srv(pages);
    test::Sandbox box;
    StoreContext site = SiteFor(box, srv.Host());
    RecordingNotifier notes;
    RecordingReportSink reports;
    ScopedReportSink reporting(&reports);
    CrawlJob job(&notes);
    job.SetRetries(retries);
    test::Watchdog dog("failed fetches");
    CrawlToTheEnd(job, srv, site);

    EXPECT_EQ(srv.CountRequests("/"), 1);
    EXPECT_EQ(srv.CountRequests("/ok.html"), 1);
    EXPECT_EQ(srv.CountRequests("/missing.html"), 1);
    EXPECT_EQ(srv.CountRequests("/gone.html"), 1);
    EXPECT_EQ(srv.CountRequests("/busy.html"), retries + 1);
    // Each failed address is reported once, with its reason and how often it was asked.
    EXPECT_TRUE(reports.Contains("/busy.html: HTTP 503" + (retries > 0 ? " (after 3 tries)" : std::string())));
    for (const char* line : {"/missing.html: HTTP 404", "/gone.html: HTTP 403", "/busy.html: HTTP 503"}) {
      int n = 0;
      for (const auto& e : reports.Entries()) n += e.text.find(line) != std::string::npos ? 1 : 0;
      EXPECT_EQ(n, 1) << line;
    }
  }
}

}  // namespace
}  // namespace sg::crawler
