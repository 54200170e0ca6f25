// Whole crawls against a small origin on loopback: what is saved where, what is
// scanned, in which order, and how a crawl stops and starts again.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>

#include "base/fs.h"
#include "base/notifier.h"
#include "base/text.h"
#include "crawl_test_util.h"
#include "crawler/crawl_job.h"
#include "sandbox.h"
#include "site_server.h"
#include "store/path_map.h"
#include "store/query_variant.h"

namespace sg::crawler {
namespace {

using test::SiteResponse;
using test::SiteServer;

StoreContext SiteFor(const test::Sandbox& box, const std::string& host, const std::string& sub = "save") {
  StoreContext site;
  site.site_host = host;
  site.site_folder = SiteFolderFor(box / sub + "/", host);
  return site;
}

// The file that the capture proxy and the preview server use for a path of the site's own host.
std::string StoredFile(const StoreContext& site, std::string path) { return StoreFullPath(site, "", path); }

std::ptrdiff_t IndexOf(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) - v.begin();
}

TEST(CrawlJobTest, SavesPagesWithinTheDepthAndTheirResources) {
  const std::string gif("GIF89a\x00\x01http://x/\xff", 18);
  SiteServer srv({
      {"/", {200,
             "<a href=\"/a.html\">a</a> <a href='b/c.html'>c</a> <p class=\"x\"> <a href=\"/deep1.html\">d</a>"
             "<a href=\"/missing.html\">m</a> <a href=\"http://{HOST}/abs.html\">abs</a>"
             "<a href=\"/empty.html\">e</a> <img src=\"/img/x.gif\" > <script src=\"http://{HOST}/js/app.js\">"
             "</script>\r\n"}},
      {"/a.html", {200, "A"}},
      {"/b/c.html", {200, "C"}},
      {"/abs.html", {200, "ABS"}},
      {"/empty.html", {200, ""}},
      {"/deep1.html", {200, "<a href=\"deep2.html\">2</a>"}},
      {"/deep2.html", {200, "<a href=\"deep3.html\">3</a>"}},
      {"/deep3.html", {200, "never"}},
      {"/img/x.gif", {200, gif, "image/gif"}},
      {"/js/app.js", {200, "var u = 'http://{HOST}/x';", "application/x-javascript"}},
  });
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  RecordingNotifier notes;
  CrawlJob job(&notes);
  job.SetDelayMs(0);
  CrawlInputs in{srv.Url("/"), "3", "2"};
  test::Watchdog dog("depth crawl");
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job));
  EXPECT_EQ(notes.Texts(), std::vector<std::string>{G("下载完成！")});
  EXPECT_EQ(notes.Messages()[0].caption, G("信息："));

  for (const char* p : {"/", "/a.html", "/b/c.html", "/abs.html", "/deep1.html", "/deep2.html", "/empty.html"})
    EXPECT_TRUE(fs::IsRegularFile(StoredFile(site, p))) << p;
  // Beyond the depth: deep2 is saved but not scanned, so deep3 is never asked for.
  EXPECT_EQ(srv.CountRequests("/deep3.html"), 0);
  EXPECT_FALSE(fs::Exists(StoredFile(site, "/deep3.html")));
  // A failed fetch writes nothing; an empty 200 body is an empty file.
  EXPECT_FALSE(fs::Exists(StoredFile(site, "/missing.html")));
  EXPECT_EQ(fs::ReadWhole(StoredFile(site, "/empty.html")).value_or("x"), "");
  // Resources are stored as fetched; pages go through the link rewrite.
  EXPECT_EQ(fs::ReadWhole(StoredFile(site, "/img/x.gif")).value_or(""), gif);
  EXPECT_EQ(fs::ReadWhole(StoredFile(site, "/js/app.js")).value_or(""), "var u = 'http://" + srv.Host() + "/x';");
  std::string index = fs::ReadWhole(StoredFile(site, "/")).value_or("");
  EXPECT_NE(index.find("<script src=\"/js/app.js\">"), std::string::npos) << index;

  ProgressSnapshot p = job.Progress().Snapshot();
  EXPECT_EQ(p.total, 9u);  // 7 pages and 2 resources; the start address is not counted
  EXPECT_EQ(p.position, p.total + 1);
  EXPECT_EQ(p.saved, 9u);
  EXPECT_EQ(p.failed, 1u);
  EXPECT_EQ(p.Kind(Kind::Page), 7u);
  EXPECT_EQ(p.Kind(Kind::Image), 1u);
  EXPECT_EQ(p.Kind(Kind::Js), 1u);
  EXPECT_FALSE(job.Running());
  EXPECT_EQ(job.WorkerCount(), 0u);
  EXPECT_FALSE(job.TimerEnabled());
}

TEST(CrawlJobTest, ResourcesGoBeforePagesAndQueriesBecomeVariants) {
  SiteServer srv({
      {"/", {200, "<a href=\"/b.html\">b</a> <img src=\"/r1.gif\" > <img src=\"/r2.gif\" > <img src=\"/r3.gif\" >"}},
      {"/b.html", {200, "<a href=\"list.php?id=1\"></a><a href=\"list.php?id=2\"></a><a href=\"list.php?id=3\">"}},
      {"/r1.gif", {200, "1", "image/gif"}},
      {"/r2.gif", {200, "2", "image/gif"}},
      {"/r3.gif", {200, "3", "image/gif"}},
      {"/list.php?id=1", {200, "L1"}},
      {"/list.php?id=2", {200, "L2"}},
      {"/list.php?id=3", {200, "L3"}},
  });
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  RecordingNotifier notes;
  CrawlJob job(&notes);
  job.SetDelayMs(0);
  // One saver: the query pages (beyond the depth, so only savers take them) are saved
  // in queue order, and only once no resource waits.
  CrawlInputs in{srv.Url("/"), "1", "2"};
  test::Watchdog dog("variant crawl");
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job));

  auto log = srv.Requests();
  auto last_resource = std::max({IndexOf(log, "/r1.gif"), IndexOf(log, "/r2.gif"), IndexOf(log, "/r3.gif")});
  ASSERT_LT(last_resource, static_cast<std::ptrdiff_t>(log.size()));
  EXPECT_LT(last_resource, IndexOf(log, "/list.php?id=1"));

  std::string folder = site.site_folder;
  std::string base = fs::ReadWhole(StoredFile(site, "/list.php")).value_or("");
  // The first query's page is the base file and its own variant too.
  EXPECT_EQ(base, PhpDispatchLine("id=3", "list.php_id=3") + PhpDispatchLine("id=2", "list.php_id=2") +
                      PhpDispatchLine("id=1", "list.php_id=1") + "L1");
  EXPECT_EQ(fs::ReadWhole(folder + "/list.php_id=1").value_or(""), "L1");
  EXPECT_EQ(fs::ReadWhole(folder + "/list.php_id=2").value_or(""), "L2");
  EXPECT_EQ(fs::ReadWhole(folder + "/list.php_id=3").value_or(""), "L3");
}

TEST(CrawlJobTest, QueriesSavedAtOnceKeepEveryDispatchLine) {
  std::map<std::string, SiteResponse> site_map;
  std::string start;
  for (int i = 1; i <= 12; ++i) {
    start += "<a href=\"show.asp?id=" + std::to_string(i) + "\">";
    site_map["/show.asp?id=" + std::to_string(i)] = {200, "S" + std::to_string(i)};
  }
  site_map["/"] = {200, start};
  SiteServer srv(site_map);
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  CrawlJob job;
  job.SetDelayMs(0);
  CrawlInputs in{srv.Url("/"), "6", "1"};  // the query pages lie beyond the depth: six savers take them
  test::Watchdog dog("concurrent variants");
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job));
  // One query's page is the base file; every query is a variant with its line, that one too.
  std::string base = fs::ReadWhole(StoredFile(site, "/show.asp")).value_or("");
  EXPECT_EQ(ReadDispatchLines(base).size(), 12u) << base;
  int in_base = 0;
  for (int i = 1; i <= 12; ++i) {
    std::string q = "id=" + std::to_string(i);
    EXPECT_EQ(fs::ReadWhole(site.site_folder + "/show.asp_" + q).value_or(""), "S" + std::to_string(i));
    EXPECT_NE(base.find(AspDispatchLine(q, "show.asp_" + q)), std::string::npos) << q << "\n" << base;
    if (EndsWith(base, "%>S" + std::to_string(i))) ++in_base;
  }
  EXPECT_EQ(in_base, 1);
}

// Answers every address at once without a network; records what was asked.
struct FakeOrigin {
  std::mutex mutex;
  std::vector<std::string> asked;
  std::function<FetchResult(std::string_view)> answer;
  CrawlJob::Fetcher Fetcher() {
    return [this](std::string_view a) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        asked.emplace_back(a);
      }
      return answer(a);
    };
  }
};

TEST(CrawlJobTest, StartAndImmediateStopLeavesNothingRunning) {
  test::Sandbox box;
  StoreContext site = SiteFor(box, "www.example.com");
  FakeOrigin origin;
  origin.answer = [](std::string_view) { return FetchResult{}; };  // every fetch fails
  CrawlJob job;
  job.SetFetcher(origin.Fetcher());
  test::Watchdog dog("start/stop loop");
  for (int round = 0; round < 20; ++round) {
    CrawlInputs in{"http://www.example.com\\news\\\\a.html", "", "0"};
    job.ToggleCrawl(in, site);
    EXPECT_TRUE(job.Running());
    EXPECT_EQ(in.threads, "20");  // not a positive number
    EXPECT_EQ(in.depth, "");      // no limit
    EXPECT_EQ(in.address, "http://www.example.com/news/a.html");
    EXPECT_EQ(job.WorkerCount(), 40u);
    auto pages = job.Pages().Snapshot();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].url, in.address);
    EXPECT_EQ(pages[0].depth, 1);
    job.ToggleCrawl(in, site);
    EXPECT_FALSE(job.Running());
    EXPECT_EQ(job.WorkerCount(), 0u);
    EXPECT_EQ(job.Pages().Size(), 0u);
    EXPECT_EQ(job.Resources().Size(), 0u);
  }
  EXPECT_EQ(job.Progress().Snapshot().total, 0u);  // the start address is never counted

  // Out-of-range boxes are held to what the system can run.
  CrawlInputs big{"http://www.example.com/", "100000", "99999999999"};
  job.ToggleCrawl(big, site);
  EXPECT_EQ(big.threads, "256");
  EXPECT_EQ(job.WorkerCount(), 512u);
  EXPECT_EQ(job.DepthLimit(), 2147483647);
  job.ToggleCrawl(big, site);
  EXPECT_EQ(job.WorkerCount(), 0u);
}

TEST(CrawlJobTest, StopDuringACrawlLeavesOnlyWholeFiles) {
  std::map<std::string, SiteResponse> pages;
  std::string filler(20000, 'x');
  for (int i = 0; i < 300; ++i) {
    std::string body = "<p>" + filler + "</p>";
    for (int k = 1; k <= 3; ++k) body += "<a href=\"p" + std::to_string((i * 3 + k) % 300) + ".html\">";
    pages["/p" + std::to_string(i) + ".html"] = {200, body};
  }
  SiteServer srv(pages);
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  CrawlJob job;
  job.SetDelayMs(0);
  CrawlInputs in{srv.Url("/p0.html"), "4", "0"};
  test::Watchdog dog("stop during crawl");
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::WaitFor([&] { return job.Progress().Snapshot().saved >= 5; }));
  job.StopCrawl();
  EXPECT_FALSE(job.Running());
  EXPECT_EQ(job.WorkerCount(), 0u);
  EXPECT_EQ(job.Pages().Size(), 0u);
  // Every file is a page as served, whole: no temporary or cut file is left behind.
  std::string root = fs::NativePath(site.site_folder);
  for (const std::string& f : test::FilesBelow(root)) {
    auto it = pages.find("/" + f);
    ASSERT_NE(it, pages.end()) << f;
    EXPECT_EQ(test::ReadFile(root + "/" + f), it->second.body) << f;
  }
}

TEST(CrawlJobTest, CompletionNeedsTheStartPageAndCompletesOnTheFirstTickThatFindsTheWorkDone) {
  std::promise<void> start_gate, batch_gate;
  std::shared_future<void> start_open = start_gate.get_future().share();
  std::shared_future<void> batch_open = batch_gate.get_future().share();
  FakeOrigin origin;
  origin.answer = [&](std::string_view a) {
    FetchResult r;
    r.status = FetchStatus::Ok;
    r.http_status = 200;
    if (a == "http://www.example.com/") {
      start_open.wait();
      r.body = "<a href=\"/a.html\">a</a>";
    } else if (a.find("/b") != std::string_view::npos) {
      batch_open.wait();
    }
    return r;
  };
  test::Sandbox box;
  StoreContext site = SiteFor(box, "www.example.com");
  RecordingNotifier notes;
  CrawlJob job(&notes);
  job.SetDelayMs(0);
  job.SetFetcher(origin.Fetcher());
  test::Watchdog dog("completion ticks");
  CrawlInputs in{"http://www.example.com/", "2", "0"};
  job.ToggleCrawl(in, site);

  // Nothing is queued yet, but the start page is not scanned: these ticks do not count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(job.CompletionTick(), TickResult::Waiting);
  // Queued before the start page is let through, so the work is not done until the
  // batch is saved too.
  BatchInputs batch{"http://www.example.com/b{*}.html", "0", "3", false};
  job.AddBatchAddresses(batch);
  start_gate.set_value();
  EXPECT_FALSE(job.WaitUntilDone(std::chrono::milliseconds(50)));  // the batch is held back
  EXPECT_FALSE(job.Finished());
  EXPECT_EQ(job.CompletionTick(), TickResult::Waiting);
  batch_gate.set_value();
  // The workers wake the wait as the last of them lets go: no tick period lies between
  // the last save and the completion.
  while (!job.WaitUntilDone(std::chrono::seconds(1))) {
  }
  EXPECT_TRUE(job.Finished());
  EXPECT_EQ(job.Progress().Snapshot().position, job.Progress().Snapshot().total + 1);
  EXPECT_EQ(job.CompletionTick(), TickResult::Completed);  // the first tick that finds it done
  EXPECT_EQ(notes.Texts().back(), G("下载完成！"));
  EXPECT_EQ(job.CompletionTick(), TickResult::Off);
}

TEST(CrawlJobTest, ASiteAlreadyInTheFolderWritesNothingAndCompletes) {
  SiteServer srv({{"/", {200, "<a href=\"/a.html\">a</a> <img src=\"/i.png\" > "}},
                  {"/a.html", {200, "A"}},
                  {"/i.png", {200, "PNG", "image/png"}}});
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  test::Watchdog dog("crawl over a saved site");
  for (int round = 0; round < 2; ++round) {
    RecordingNotifier notes;
    CrawlJob job(&notes);
    job.SetDelayMs(0);
    CrawlInputs in{srv.Url("/"), "2", "0"};
    job.ToggleCrawl(in, site);
    ASSERT_TRUE(test::TickUntilComplete(job));
    ProgressSnapshot p = job.Progress().Snapshot();
    EXPECT_EQ(p.position, 3u);  // every address still takes a save step
    EXPECT_EQ(p.saved, round == 0 ? 3u : 0u);
    EXPECT_EQ(p.skipped, round == 0 ? 0u : 3u);
  }
  EXPECT_EQ(srv.CountRequests("/i.png"), 1);  // a saved resource is not fetched again
}

// Runs one crawl of srv from path with the given depth box and waits for it to complete.
void CrawlToTheEnd(SiteServer& srv, const StoreContext& site, const std::string& path, const std::string& depth) {
  CrawlJob job;
  job.SetDelayMs(0);
  CrawlInputs in{srv.Url(path), "3", depth};
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job)) << path;
}

TEST(CrawlJobLinks, NestedPagesWithDotDotLinksEndAndAreStoredOnce) {
  // Every page links up, down and sideways with "../" and "./"; each one names the same
  // script and style sheet relatively. Unresolved, these links grow without end.
  const std::string nav =
      "<a href=\"../index.html\">up</a> <a href=\"./index.html\">here</a> <a href=\"../../../../index.html\">top</a>"
      "<a href='../b/index.html'>b</a> <a href=../a/x/index.html>ax</a>";
  SiteServer srv({
      {"/index.html", {200, "<a href=\"a/index.html\">a</a> <a href=\"b/index.html\">b</a> <script src=\"js/app.js\">"
                            "</script>"}},
      {"/a/index.html", {200, nav + "<script src=\"../js/app.js\"></script>"}},
      {"/b/index.html", {200, nav + "<script src=\"../js/app.js\"></script> <a href=\"../a/x/../x/index.html\">"}},
      {"/a/x/index.html", {200, nav + "<script src=\"../../js/app.js\"></script> <img src=\"./../../a/../i.gif\">"}},
      {"/js/app.js", {200, "var a;", "application/javascript"}},
      {"/i.gif", {200, "GIF", "image/gif"}},
  });
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  test::Watchdog dog("dot-dot crawl");
  CrawlToTheEnd(srv, site, "/index.html", "0");  // no depth limit

  std::string root = fs::NativePath(site.site_folder);
  EXPECT_EQ(test::FilesBelow(root), (std::vector<std::string>{"a/index.html", "a/x/index.html", "b/index.html",
                                                               "i.gif", "index.html", "js/app.js"}));
  for (const std::string& target : srv.Requests()) {
    EXPECT_EQ(target.find(".."), std::string::npos) << target;
    EXPECT_LE(srv.CountRequests(target), 2) << target;  // scanned and saved, no more
  }
  EXPECT_EQ(srv.CountRequests("/js/app.js"), 1);
  EXPECT_EQ(srv.CountRequests("/i.gif"), 1);
}

TEST(CrawlJobLinks, CharacterReferencesInQueryLinksAreDecoded) {
  SiteServer srv({
      {"/index.html", {200, "<a href=\"/doku.php?id=start&amp;do=edit\">e</a> <a href='doku.php?id=wiki:syntax&#38;rev=2'>"
                            "s</a> <a href=doku.php?id=a&#x26;b=1>a</a>"}},
      {"/doku.php?id=start&do=edit", {200, "EDIT"}},
      {"/doku.php?id=wiki:syntax&rev=2", {200, "SYNTAX"}},
      {"/doku.php?id=a&b=1", {200, "A"}},
  });
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  test::Watchdog dog("query crawl");
  CrawlToTheEnd(srv, site, "/index.html", "0");
  for (const char* target : {"/doku.php?id=start&do=edit", "/doku.php?id=wiki:syntax&rev=2", "/doku.php?id=a&b=1"})
    EXPECT_GE(srv.CountRequests(target), 1) << target;
  for (const std::string& target : srv.Requests()) EXPECT_EQ(target.find("&amp;"), std::string::npos) << target;
  // Whichever query is saved first becomes the base file (after the dispatch lines);
  // every query lies in its variant file under its sanitised name.
  std::string folder = site.site_folder;
  const std::string base = fs::ReadWhole(folder + "/doku.php").value_or("");
  int in_base = 0;
  for (auto [name, body] : {std::pair{"doku.php_id=start&do=edit", "EDIT"}, std::pair{"doku.php_id=wiki_syntax&rev=2", "SYNTAX"},
                            std::pair{"doku.php_id=a&b=1", "A"}}) {
    EXPECT_EQ(fs::ReadWhole(folder + "/" + name).value_or("<missing>"), body) << name;
    if (EndsWith(base, std::string("?>") + body)) ++in_base;
  }
  EXPECT_EQ(in_base, 1) << base;
}

// A mail address is never asked for, with or without its "mailto:", and the stored page
// keeps it as the site wrote it; file names with an "@" are fetched.
TEST(CrawlJobLinks, MailAddressesAreNotAskedAndStayAsWritten) {
  const std::string page =
      "<html><head><link rev=\"made\" href=\"docs@lists.example.org\"></head><body>"
      "<a href=\"mailto:webmaster@example.org?subject=hi\">m</a> <a href=\"webmaster@example.org\">w</a>"
      "<img src=\"logo@2x.png\"> <a href=\"a@b/c.html\">c</a></body></html>";
  SiteServer srv({{"/index.html", {200, page}},
                  {"/logo@2x.png", {200, "PNG", "image/png"}},
                  {"/a@b/c.html", {200, "<p>c</p>"}}});
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  test::Watchdog dog("mail address crawl");
  CrawlToTheEnd(srv, site, "/index.html", "0");
  for (const std::string& target : srv.Requests()) {
    EXPECT_EQ(target.find("example.org"), std::string::npos) << target;
    EXPECT_EQ(target.find("mailto"), std::string::npos) << target;
  }
  EXPECT_EQ(srv.CountRequests("/logo@2x.png"), 1);
  EXPECT_EQ(srv.CountRequests("/a@b/c.html"), 1);
  EXPECT_EQ(fs::ReadWhole(StoredFile(site, "/index.html")).value_or("<missing>"), page);
}

TEST(CrawlJobLinks, StyleSheetsAndWhatTheyNameAreFetched) {
  const std::string png = "\x89PNG";
  std::map<std::string, SiteResponse> pages = {
      {"/", {200, "<link rel=stylesheet href=\"/css/a.css\"><style>.s{background:url(img/block.png)}</style>"
                  "<div style=\"background-image:url('img/attr.png')\"></div>"
                  "<img srcset=\"img/1x.png 1x, img/2x.png 2x\" src=\"img/src.png\">"
                  "<picture><source srcset=\"img/p.webp\"></picture>"}},
      {"/css/a.css", {200, "@import \"b.css\";\nbody{background:url(../img/a.png)}", "text/css"}},
      {"/css/b.css", {200, "@import url(\"sub/c.css\");.y{background:url( \"../img/b.png\" )}"
                         ".d{background:url(data:image/png;base64,AAAA)}", "text/css"}},
      {"/css/sub/c.css", {200, ".z{background:url(../../img/c.png)}", "text/plain"}},  // known by its name
  };
  const std::vector<std::string> images = {"block.png", "attr.png", "1x.png", "2x.png", "src.png", "p.webp",
                                           "a.png",     "b.png",    "c.png"};
  for (const std::string& i : images) pages["/img/" + i] = {200, png, "image/png"};
  // Depth 1: the sheet linked from the start page lies beyond the limit and is only
  // saved, never scanned as a page; no limit: a scanner reads it.
  for (const char* depth : {"1", "0"}) {
    SiteServer srv(pages);
    test::Sandbox box;
    StoreContext site = SiteFor(box, srv.Host());
    test::Watchdog dog("style sheet crawl");
    CrawlToTheEnd(srv, site, "/", depth);
    for (const char* sheet : {"/css/a.css", "/css/b.css", "/css/sub/c.css"})
      EXPECT_TRUE(fs::IsRegularFile(StoredFile(site, sheet))) << sheet << " depth " << depth;
    for (const std::string& i : images) {
      EXPECT_EQ(fs::ReadWhole(StoredFile(site, "/img/" + i)).value_or(""), png) << i << " depth " << depth;
      EXPECT_EQ(srv.CountRequests("/img/" + i), 1) << i;
    }
    for (const std::string& target : srv.Requests()) EXPECT_EQ(target.find("data:"), std::string::npos) << target;
  }
}

TEST(CrawlJobLinks, RedirectedAndDirectoryPagesResolveAndStoreWhereTheyAre) {
  SiteServer srv({
      {"/", {200, "<a href=\"/docs\">docs</a> <a href=\"v1.2/\">v1.2</a> <a href=\"/old.html\">old</a>"}},
      {"/docs", {301, "", "text/html", "/docs/"}},
      {"/docs/", {200, "<a href=\"a.html\">a</a> <img src=\"i.png\">"}},
      {"/docs/a.html", {200, "A"}},
      {"/docs/i.png", {200, "PNG", "image/png"}},
      {"/old.html", {302, "", "text/html", "/new/place.html"}},
      {"/new/place.html", {200, "<a href=\"next.html\">n</a> <img src=\"../img/n.gif\">"}},
      {"/new/next.html", {200, "N"}},
      {"/img/n.gif", {200, "GIF", "image/gif"}},
      {"/v1.2/", {200, "<a href=\"p.html\">p</a>"}},
      {"/v1.2/p.html", {200, "P"}},
  });
  test::Sandbox box;
  StoreContext site = SiteFor(box, srv.Host());
  test::Watchdog dog("redirect crawl");
  CrawlToTheEnd(srv, site, "/", "0");
  // Links on a redirected page resolve against where the redirect ended.
  for (const char* target : {"/docs/a.html", "/docs/i.png", "/new/next.html", "/img/n.gif"})
    EXPECT_GE(srv.CountRequests(target), 1) << target;
  for (const char* target : {"/a.html", "/i.png", "/next.html", "/../img/n.gif"})
    EXPECT_EQ(srv.CountRequests(target), 0) << target;
  // A directory page is its folder's index.html, beside the pages below it.
  std::string root = fs::NativePath(site.site_folder);
  EXPECT_EQ(test::FilesBelow(root), (std::vector<std::string>{"docs/a.html", "docs/i.png", "docs/index.html",
                                                               "img/n.gif", "index.html", "new/next.html",
                                                               "old.html", "v1.2/index.html", "v1.2/p.html"}));
}

class FakePowerOff : public sysint::PowerControl {
 public:
  bool PowerOff() override {
    ++calls;
    return true;
  }
  int calls = 0;
};

TEST(CrawlJobTest, SecondCrawlInTheSameObjectCompletesAndPowersOffAgain) {
  SiteServer srv({
      {"/", {200, "<a href=\"/a.html\">a</a> <img src=\"/i.png\" > "}},
      {"/a.html", {200, "<a href=\"/\">home</a>"}},
      {"/i.png", {200, "PNG", "image/png"}},
  });
  test::Sandbox box;
  RecordingNotifier notes;
  FakePowerOff power;
  CrawlJob job(&notes, &power);
  job.SetDelayMs(0);
  job.SetPowerOffWhenDone(true);
  test::Watchdog dog("second crawl");

  StoreContext first = SiteFor(box, srv.Host(), "one");
  CrawlInputs in{srv.Url("/"), "2", "0"};
  job.ToggleCrawl(in, first);
  ASSERT_TRUE(test::TickUntilComplete(job));
  EXPECT_EQ(power.calls, 1);
  EXPECT_TRUE(notes.Texts().empty());  // powering off replaces the message
  std::uint64_t total = job.Progress().Snapshot().total;
  EXPECT_EQ(total, 2u);  // a.html and i.png; the "/" linked from a.html is the start page itself

  // The same object runs a second crawl into another folder: it completes on its own
  // timer, powers off again, and counts from zero.
  StoreContext second = SiteFor(box, srv.Host(), "two");
  job.ToggleCrawl(in, second);
  EXPECT_TRUE(job.TimerEnabled());
  ASSERT_TRUE(test::TickUntilComplete(job));
  EXPECT_FALSE(job.Running());
  EXPECT_EQ(power.calls, 2);
  for (const char* p : {"/", "/a.html", "/i.png"}) EXPECT_TRUE(fs::IsRegularFile(StoredFile(second, p))) << p;
  const ProgressSnapshot again = job.Progress().Snapshot();
  EXPECT_EQ(again.total, total);
  EXPECT_EQ(again.position, total + 1);  // the start page's save step besides the counted ones
  EXPECT_EQ(again.Kind(Kind::Image), 1u);
}

}  // namespace
}  // namespace sg::crawler
