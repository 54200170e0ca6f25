// One set of addresses through the store's three users: a capture stores them, a crawl
// stores them, and the preview finds them again in either copy. The two copies must be
// the same tree, byte for byte, and the preview must answer every address from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/fs.h"
#include "base/text.h"
#include "crawl_test_util.h"
#include "crawler/crawl_job.h"
#include "preview/handler.h"
#include "sandbox.h"
#include "store/capture_store.h"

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
      {long_name, "/" + long_name, "/" + long_name, "LONG", "LONG"},
      {"deep/" + long_name, "/deep/" + long_name, "/deep/" + long_name, "DEEP", "DEEP"},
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
  for (const Row& r : rows)
    SaveCapturedResponse(site, site.site_host, r.path, r.body, "text/html", "http://www.example.com/");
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
                                  [](const std::string&) { return std::string(); });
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

    EXPECT_EQ(capture_tree, crawl_tree) << "limit " << limits.limit;
    EXPECT_GE(capture_tree.size(), rows.size()) << "limit " << limits.limit;
    for (const auto& [name, bytes] : capture_tree) {
      for (const auto& part : std::filesystem::path(name)) EXPECT_LE(part.string().size(), 255u) << name;
    }
  }
}

}  // namespace
}  // namespace sg::crawler
