// One set of addresses through the store's three users: a capture stores them, a crawl
// stores them, and the preview finds them again in either copy. The two copies must be
// the same tree, byte for byte, and the preview must answer every address from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/fs.h"
#include "base/text.h"
#include "crawl_test_util.h"
#include "crawler/crawl_job.h"
#include "net/request_target.h"
#include "preview/handler.h"
#include "sandbox.h"
#include "store/capture_store.h"
#include "store/content.h"

namespace sg::crawler {
namespace {

struct Row {
  std::string link;     // as the start page links it
  std::string path;     // the request path the capture proxy sees
  std::string lookup;   // what the browser asks the preview for
  std::string body;     // what the origin answers
  std::string stored;   // what the copy keeps (links rewritten)
  bool resource = false;
};

std::vector<Row> Rows() {
  const std::string han = G("中");
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += han;  // 200 bytes here, 300 once a UTF-8 name
  long_name += ".html";
  return {
      {"a.html", "/a.html", "/a.html", "A", "A"},
      {"dir/", "/dir/", "/dir/index.html", "DIR", "DIR"},
      {"list.php?id=1", "/list.php?id=1", "/list.php?id=1", "ONE", "ONE"},
      {"list.php?id=2", "/list.php?id=2", "/list.php?id=2", "TWO", "TWO"},
      {"page.html", "/page.html", "/page.html", "<a href=\"http://www.example.com/a.html\">x</a>",
       "<a href=\"/a.html\">x</a>"},
      {"./a:b.html", "/a:b.html", "/a:b.html", "COLON", "COLON"},
      // The GBK page links the raw name; browser and crawler ask for its UTF-8 escapes.
      {long_name, WireAddressOfTyped("/" + long_name), WireAddressOfTyped("/" + long_name), "LONG", "LONG"},
      {"deep/" + long_name, WireAddressOfTyped("/deep/" + long_name), "/deep/" + long_name, "DEEP", "DEEP"},
  };
}

std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    out[std::filesystem::relative(e.path(), root).string()] = bytes.str();
  }
  return out;
}

std::string StartPage(const std::vector<Row>& rows) {
  std::string page;
  for (const Row& r : rows) page += "<a href=\"" + r.link + "\">x</a>\n";
  return page;
}

void Capture(const StoreContext& site, const std::vector<Row>& rows) {
  SaveCapturedResponse(site, site.site_host, "/", StartPage(rows), "text/html", "");
  // No referring page: a capture repairs the page that linked a shortened name, a crawl
  // has none to repair, and the trees are compared for their names.
  for (const Row& r : rows) SaveCapturedResponse(site, site.site_host, r.path, r.body, "text/html", "");
}

void Crawl(const StoreContext& site, const std::vector<Row>& rows) {
  std::map<std::string, std::string> origin;
  origin["/"] = StartPage(rows);
  for (const Row& r : rows) origin[r.path] = r.body;
  CrawlJob job;
  job.SetDelayMs(0);
  job.SetFetcher([&](std::string_view address) {
    FetchResult r;
    std::string path(address.substr(std::string_view("http://www.example.com").size()));
    auto it = origin.find(path);
    r.status = FetchStatus::Ok;
    r.http_status = it == origin.end() ? 404 : 200;
    if (it != origin.end()) r.body = it->second;
    r.final_address = std::string(address);
    return r;
  });
  test::Watchdog dog("store users crawl");
  CrawlInputs in{"http://www.example.com/", "1", "2"};
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job));
  EXPECT_EQ(job.Progress().Snapshot().failed, 0u);
}

// What the preview answers for every row from the copy in site's folder.
void ExpectPreviewFindsEveryRow(const StoreContext& site, const std::vector<Row>& rows, const std::string& who) {
  preview::PreviewSite values;
  values.store = site;
  values.site_domain = "example.com";
  values.online_browse = false;
  preview::SiteValues holder(values);
  preview::PreviewHandler handler(preview::PreviewProfile::Sitegrab(), holder.Provider(),
                                  [](const std::string&) { return FetchResult{}; });
  for (const Row& r : rows) {
    auto reply = handler.Handle("GET " + r.lookup + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(reply) << r.lookup;
    EXPECT_EQ(reply->body, r.stored) << GbkToUtf8(r.lookup) << " in the " << who << "'s copy, limit "
                                     << site.limits.limit;
  }
}

TEST(StoreUsers, CaptureCrawlAndPreviewAgreeOnEveryName) {
  // The default limits shorten the long names whole; wide limits leave them to the
  // fitting of single names, which a Linux name of 300 bytes needs.
  for (const PathLimits limits : {PathLimits{}, PathLimits{4000, 3968}}) {
    test::Sandbox box;
    const std::vector<Row> rows = Rows();
    // Both copies go to the same folder in turn: a shortened name depends on the folder.
    StoreContext site;
    site.site_host = "www.example.com";
    site.site_folder = SiteFolderFor(box / "save" + "/", site.site_host);
    site.limits = limits;
    const std::string folder = box / "save/www.example.com";

    Capture(site, rows);
    ExpectPreviewFindsEveryRow(site, rows, "capture");
    const auto capture_tree = TreeOf(folder);
    std::filesystem::rename(folder, box / "captured");
    Crawl(site, rows);
    ExpectPreviewFindsEveryRow(site, rows, "crawl");
    const auto crawl_tree = TreeOf(folder);

    // Which query of list.php became the base file depends on which a crawl thread
    // stored first; the preview answered both above. The rest is compared byte for byte.
    auto without_queries = [](std::map<std::string, std::string> tree) {
      std::size_t pages = 0;
      for (auto it = tree.begin(); it != tree.end();) {
        if (it->first.rfind("list.php", 0) != 0) {
          ++it;
          continue;
        }
        ++pages;
        it = tree.erase(it);
      }
      EXPECT_EQ(pages, 3u) << "the base file and a variant for each query";
      return tree;
    };
    EXPECT_EQ(without_queries(capture_tree), without_queries(crawl_tree)) << "limit " << limits.limit;
    EXPECT_GE(capture_tree.size(), rows.size()) << "limit " << limits.limit;
    for (const auto& [name, bytes] : capture_tree) {
      for (const auto& part : std::filesystem::path(name)) EXPECT_LE(part.string().size(), 255u) << name;
    }
  }
}

// A crawl has no referring page to repair: a page that links a long (shortened) address
// keeps its link, and the crawl asks the origin for nothing it did not link. The site's
// www. host and its bare host are one place in the store, so a query linked under both is
// saved once, with one dispatch line for each query.
TEST(StoreUsers, ACrawlTouchesNoLinkingPageAndSavesEachPlaceOnce) {
  test::Sandbox box;
  const std::string long_path = "/long/" + std::string(240, 'a') + ".html";
  const std::string start = "<a href=\"" + long_path + "\">l</a> <a href=\"/q.php?x=1\">1</a>"
                            " <a href=\"http://www.example.com/q.php?x=1\">1</a> <a href=\"/q.php?x=2\">2</a>";
  const std::map<std::string, std::string> origin = {
      {"/", start}, {long_path, "LONG"}, {"/q.php?x=1", "ONE"}, {"/q.php?x=2", "TWO"}};
  std::vector<std::string> asked;
  std::mutex asked_mutex;
  CrawlJob job;
  job.SetDelayMs(0);
  job.SetFetcher([&](std::string_view address) {
    FetchResult r;
    std::string_view path = address.substr(address.find('/', 8));
    {
      std::lock_guard<std::mutex> hold(asked_mutex);
      asked.emplace_back(path);
    }
    auto it = origin.find(std::string(path));
    if (it == origin.end()) return r;  // nothing there: a failed fetch
    r.status = FetchStatus::Ok;
    r.http_status = 200;
    r.body = it->second;
    r.final_address = std::string(address);
    return r;
  });
  StoreContext site;
  site.site_host = "example.com";
  site.site_folder = SiteFolderFor(box / "save" + "/", site.site_host);
  test::Watchdog dog("long address crawl");
  CrawlInputs in{"http://example.com/", "2", "2"};
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job));

  for (const std::string& path : asked) EXPECT_TRUE(origin.count(path)) << "a request for " << path;
  const auto tree = TreeOf(box / "save/example.com");
  EXPECT_EQ(tree.at("index.html"), RewriteLinks(start, site.site_host));
  const std::string& base = tree.at("q.php");
  std::size_t lines = 0;
  for (std::size_t at = base.find("<?php"); at != std::string::npos; at = base.find("<?php", at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << base;  // one for each query
  EXPECT_EQ(tree.size(), 5u);    // index.html, the long page, q.php and a variant for each query
}

}  // namespace
}  // namespace sg::crawler
