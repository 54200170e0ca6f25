// Links that try to reach outside the site folder write nothing there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "crawl_test_util.h"
#include "crawler/crawl_job.h"
#include "sandbox.h"
#include "store/path_map.h"
#include "store/site_store.h"

namespace sg::crawler {
namespace {

// Every address the crawl asks gets the same page back, so each of its links leads to this page
// again. The links try to leave the site folder through "..", percent-encoded dots, backslashes, a
// NUL byte and odd host parts, and the checks below look for any file written outside it.
TEST(HostilePageTest, NothingIsWrittenOutsideTheSiteFolder) {
  test::Sandbox box;
  // The process id makes the names unique to this run, so a stray file found below is not one left
  // by another run.
  const std::string escape_name = "sg-hostile-" + std::to_string(::getpid());
  std::string page =
      "<a href=\"../../../../" + escape_name + ".html\">1</a> <a href=\"/%2e%2e/%2e%2e/x.html\">2</a>"
      "<a href=\"/a/..\">3</a> <a href=\"/..\\..\\..\\" + escape_name + "w.html\">4</a>"
      "<a href=\"http://www.example.com/../../../../" + escape_name + "h.html\">5</a>"
      "<img src=\"http://other/../../" + escape_name + ".gif\" > <img src=\"http://../../../q.gif\" > "
      "<img src=\"..\\..\\..\\..\\" + escape_name + "b.gif\" > <img src=\"/nul" + std::string(1, '\0') + "x.gif\" > "
      "<img src=\"http://..%2f..%2f" + escape_name + "/z.gif\" > <img src=\"http://www.example.com/./../.\" > ";
  CrawlJob job;
  job.SetDelayMs(0);
  job.SetFetcher([&](std::string_view) {
    FetchResult r;
    r.status = FetchStatus::Ok;
    r.http_status = 200;
    r.body = page;
    return r;
  });
  StoreContext site;
  site.site_host = "www.example.com";
  site.site_folder = SiteFolderFor(box / "save" + "/", site.site_host);
  test::Watchdog dog("hostile crawl");
  CrawlInputs in{"http://www.example.com/news/index.html", "3", "3"};
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job));

  ASSERT_TRUE(std::filesystem::is_directory(box / "save/www.example.com"));
  for (const std::string& f : test::FilesBelow(box.Path()))
    EXPECT_EQ(f.rfind("save/www.example.com/", 0), 0u) << f;
  for (const char* suffix : {".html", "w.html", "h.html", ".gif", "b.gif"}) {
    // Both the system temp folder and the sandbox root are looked at, since they are the places a
    // link climbing out of the site folder could reach.
    EXPECT_FALSE(std::filesystem::exists("/tmp/" + escape_name + suffix));
    EXPECT_FALSE(std::filesystem::exists(box.Path() + "/" + escape_name + suffix));
  }
  // At least one file must have been saved, so an empty sandbox cannot pass the checks above.
  EXPECT_GT(job.Progress().Snapshot().saved, 0u);
}

TEST(HostilePageTest, APlantedSymbolicLinkIsNotFollowed) {
  test::Sandbox box;
  StoreContext site;
  site.site_host = "www.example.com";
  site.site_folder = SiteFolderFor(box / "save" + "/", site.site_host);
  std::filesystem::create_directories(box / "save/www.example.com");
  std::filesystem::create_directories(box / "outside");
  // "evil" inside the site folder points at the sibling folder "outside", so a page or image under
  // "/evil/" would land outside if the link were followed.
  std::filesystem::create_directory_symlink(box / "outside", box / "save/www.example.com/evil");
  CrawlJob job;
  job.SetDelayMs(0);
  job.SetFetcher([](std::string_view) {
    FetchResult r;
    r.status = FetchStatus::Ok;
    r.http_status = 200;
    r.body = "<a href=\"/evil/x.html\">x</a> <img src=\"/evil/sub/y.gif\" > ";
    return r;
  });
  test::Watchdog dog("symlink crawl");
  CrawlInputs in{"http://www.example.com/", "2", "0"};
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job));
  EXPECT_TRUE(std::filesystem::is_empty(box / "outside"));  // no file, no folder
  // The two links through "evil" are the crawl's two failures.
  EXPECT_EQ(job.Progress().Snapshot().failed, 2u);
}

// Checks the store's mapping directly, without a crawl: each address must map inside the folder
// and keep no ".." segment.
TEST(HostilePageTest, MappedPathsStayInsideTheFolder) {
  StoreContext site;
  site.site_host = "www.example.com";
  // The folder mixes "/" and "\\", and the prefix expects both to come out as "\\".
  site.site_folder = "/srv/save\\www.example.com";
  const std::string prefix = "\\srv\\save\\www.example.com\\";  // store paths are "\\"-separated
  const SiteStore store(site);
  for (const char* a : {"http://www.example.com/a/..", "http://www.example.com/../../x.html",
                        "http://..\\..\\/x.gif", "http://www.example.com/.", "http://x.com/..?a=1"}) {
    const StorePlace p = store.PlaceOfAddress(a);
    ASSERT_TRUE(p.ok) << a;
    for (const std::string& file : {p.base_on_disk, p.variant_on_disk}) {
      // Either place may be empty; an empty one is skipped.
      if (file.empty()) continue;
      EXPECT_EQ(file.rfind(prefix, 0), 0u) << a << " -> " << file;
      const std::string below = file.substr(prefix.size());
      // Wrapping the rest in "\\" on both sides lets one search catch ".." as the first, a middle
      // or the last segment: "a\\.." becomes "\\a\\..\\".
      EXPECT_EQ(("\\" + below + "\\").find("\\..\\"), std::string::npos) << a << " -> " << file;
    }
  }
  StoreContext none = site;
  none.site_folder.clear();
  EXPECT_FALSE(SiteStore(none).PlaceOfAddress("http://www.example.com/a.html").ok) << "no site folder holds nothing";
}

}  // namespace
}  // namespace sg::crawler
