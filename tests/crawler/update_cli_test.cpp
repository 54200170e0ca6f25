// The copy's index as `sitegrab crawl` keeps it: an update with conditional requests, and
// a crawl killed or interrupted and started again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "base/fs.h"
#include "crawl_cli_fixture.h"
#include "crawl_test_util.h"
#include "site_server.h"
#include "store/site_index.h"

namespace sg::crawler {
namespace {

std::int64_t MtimeNs(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

class IndexCli : public CrawlCli {
 protected:
  std::string Site(const test::SiteServer& srv) const {
    return box_ / ("save/127.0.0.1_" + std::to_string(srv.Port()));
  }
  CliRun Crawl(const test::SiteServer& srv, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {srv.Url("/"), "--delay-ms", "0", "--retries", "0", "--threads", "2",
                                     "--save-folder", box_ / "save"};
    args.insert(args.end(), more.begin(), more.end());
    return Wait(Start(args));
  }
  // Every row names a file with its digest, and every file of the copy (but the log and
  // the serving files the crawl puts beside it) has a row.
  void ExpectIndexMatchesFiles(const std::string& site) {
    auto index = SiteIndex::Existing(site);
    ASSERT_NE(index, nullptr);
    std::set<std::string> rowed;
    for (const IndexRow& row : index->Rows()) {
      std::string file = row.file;
      std::replace(file.begin(), file.end(), '\\', '/');
      rowed.insert(file);
      auto bytes = fs::ReadWhole(site + "/" + file);
      ASSERT_TRUE(bytes) << "row without its file: " << file;
      EXPECT_EQ(row.sha256, SiteIndex::DigestOf(*bytes)) << file;
      EXPECT_EQ(row.origin, "crawl") << file;
    }
    for (const std::string& f : test::FilesBelow(site)) {
      if (f.rfind("p", 0) != 0 && f != "index.html") continue;  // the crawl's own files
      EXPECT_EQ(rowed.count(f), 1u) << "file without a row: " << f;
    }
  }
};

TEST_F(IndexCli, AnUpdateAsksWithTheValidatorsAndReportsWhatChanged) {
  const char* lm = "Tue, 01 Dec 2026 10:00:00 GMT";
  test::SiteResponse home{200, "<a href=\"/a.html\">a</a><a href=\"/b.html\">b</a><a href=\"/gone.html\">g</a>"
                               "<img src=\"/i.gif\"><a href=\"/list.php?p=1\">1</a><a href=\"/list.php?p=2\">2</a>"};
  home.etag = "\"home1\"";
  test::SiteResponse a{200, "<p>a one</p>"}, b{200, "<p>b</p>"}, gone{200, "<p>gone</p>"};
  a.etag = "\"a1\"";
  b.last_modified = lm;  // a validator of the other kind
  gone.etag = "\"g1\"";
  test::SiteResponse gif{200, "GIF89a", "image/gif"};
  gif.etag = "\"i1\"";
  // A dynamic page: each query is a variant of its own, asked again in an update.
  test::SiteResponse p1{200, "<p>list one</p>"}, p2{200, "<p>list two</p>"};
  p1.etag = "\"l1\"";
  p2.etag = "\"l2\"";
  test::SiteServer srv({{"/", home}, {"/a.html", a}, {"/b.html", b}, {"/gone.html", gone}, {"/i.gif", gif},
                        {"/list.php?p=1", p1}, {"/list.php?p=2", p2}});
  test::Watchdog dog("sitegrab crawl --update");
  CliRun first = Crawl(srv);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string site = Site(srv);
  {
    auto row = SiteIndex::Existing(site)->ByAddress(srv.Url("/a.html"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->etag, "\"a1\"");
    EXPECT_EQ(row->status, 200);
    EXPECT_EQ(SiteIndex::Existing(site)->ByAddress(srv.Url("/b.html"))->last_modified, lm);
  }
  std::map<std::string, std::int64_t> times;
  for (const char* f : {"index.html", "a.html", "b.html", "gone.html", "i.gif"}) times[f] = MtimeNs(site + "/" + f);

  // Nothing changed: every stored address goes out conditional, and no file is written.
  // The start page is asked once: the 304 to its conditional request also says that it
  // leads nowhere else. robots.txt is no stored address.
  const std::size_t before = srv.Heads().size();
  const int start_before = srv.CountRequests("/");
  CliRun same = Crawl(srv, {"--update"});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("update: unchanged 7  changed 0  new 0  removed 0  failed 0"), std::string::npos) << same.out;
  const std::vector<std::string> heads = srv.Heads();
  bool start_asked = false;  // with its validators
  for (std::size_t i = before; i < heads.size(); ++i) {
    std::string lower = heads[i];
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind("get /robots.txt ", 0) == 0) continue;
    if (lower.rfind("get / ", 0) == 0 && lower.find("if-none-match: \"home1\"") != std::string::npos) start_asked = true;
    if (lower.find("if-none-match:") == std::string::npos && lower.find("if-modified-since:") == std::string::npos)
      ADD_FAILURE() << "asked without validators: " << heads[i];
  }
  EXPECT_TRUE(start_asked);
  EXPECT_EQ(srv.CountRequests("/") - start_before, 1);
  EXPECT_EQ(srv.CountRequests("/list.php?p=1"), 2);
  const std::string base_before = test::ReadFile(site + "/list.php");
  for (const auto& [f, t] : times) EXPECT_EQ(MtimeNs(site + "/" + f), t) << f;

  // One page changed, one is new, one is gone.
  a = {200, "<p>a two</p><a href=\"/c.html\">c</a>"};
  a.etag = "\"a2\"";
  srv.Set("/a.html", a);
  srv.Set("/c.html", test::SiteResponse{200, "<p>c</p>"});
  srv.Set("/gone.html", std::nullopt);
  p2 = {200, "<p>list two, changed</p>"};
  p2.etag = "\"l2b\"";
  srv.Set("/list.php?p=2", p2);
  CliRun update = Crawl(srv, {"--update", "--keep-old"});
  EXPECT_EQ(update.status, 0) << update.err;
  EXPECT_NE(update.out.find("update: unchanged 4  changed 2  new 1  removed 1  failed 0"), std::string::npos)
      << update.out;
  EXPECT_EQ(test::ReadFile(site + "/a.html"), "<p>a two</p><a href=\"/c.html\">c</a>");
  EXPECT_EQ(test::ReadFile(site + "/a.html.orig"), "<p>a one</p>");
  EXPECT_EQ(test::ReadFile(site + "/c.html"), "<p>c</p>");
  EXPECT_EQ(test::ReadFile(site + "/gone.html"), "<p>gone</p>");  // reported, and kept
  EXPECT_EQ(MtimeNs(site + "/b.html"), times["b.html"]);
  EXPECT_EQ(SiteIndex::Existing(site)->ByAddress(srv.Url("/a.html"))->etag, "\"a2\"");
  // The changed query has its new bytes in its own file; the base file and its lines stay.
  EXPECT_EQ(test::ReadFile(site + "/list.php"), base_before);
  int variants = 0;
  for (const IndexRow& row : SiteIndex::Existing(site)->Rows()) {
    if (row.address != srv.Url("/list.php?p=2") || row.file == "list.php") continue;
    ++variants;
    EXPECT_EQ(test::ReadFile(site + "/" + row.file), "<p>list two, changed</p>") << row.file;
    EXPECT_EQ(row.etag, "\"l2b\"");
  }
  EXPECT_EQ(variants, 1);
}

std::map<std::string, test::SiteResponse> ChainSite(int pages) {
  std::map<std::string, test::SiteResponse> site;
  site["/"] = {200, "<a href=\"/p0.html\">0</a>"};
  for (int i = 0; i < pages; ++i) {
    std::string body = "<p>" + std::string(2000, 'a' + i % 26) + "</p>";
    for (int k = 1; k <= 2; ++k) body += "<a href=\"p" + std::to_string((i * 2 + k) % pages) + ".html\">";
    site["/p" + std::to_string(i) + ".html"] = {200, body};
  }
  return site;
}

// A kill between writing a page and its row leaves the file without a row; the next
// crawl finds the file present, leaves it as it is, and gives it its row.
TEST_F(IndexCli, AFileLeftWithoutItsRowGetsOneFromTheNextCrawl) {
  test::SiteServer srv(ChainSite(6));
  ASSERT_EQ(Crawl(srv).status, 0);
  const std::string site = Site(srv);
  const std::string page = site + "/p3.html";
  const std::optional<std::string> bytes = fs::ReadWhole(page);
  ASSERT_TRUE(bytes);
  std::filesystem::remove(page);
  {
    // Opening the index drops the row of the file that has gone.
    auto index = SiteIndex::Existing(site);
    ASSERT_NE(index, nullptr);
    ASSERT_FALSE(index->ByFile("p3.html"));
  }
  ASSERT_TRUE(fs::WriteWhole(page, *bytes));
  CliRun again = Crawl(srv);
  ASSERT_EQ(again.status, 0) << again.err;
  ExpectIndexMatchesFiles(site);
}

// Killed without warning, the crawl leaves files and rows that agree once it is started
// again; stopped by Ctrl-C, it goes on from its saved queue and asks for no saved page twice.
TEST_F(IndexCli, AKilledOrInterruptedCrawlGoesOnFromItsIndex) {
  test::SiteServer srv(ChainSite(300));
  // A busy machine slows the crawls down; only a crawl that stops asking is a hang.
  auto asked = [&srv] { return srv.Requests().size(); };
  test::StallWatchdog dog("sitegrab crawl killed and resumed", asked);
  for (int signal : {SIGKILL, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string save = box_ / ("save" + std::to_string(signal));
    const std::string site = save + "/127.0.0.1_" + std::to_string(srv.Port());
    const std::size_t before = srv.Requests().size();
    std::vector<std::string> args = {srv.Url("/"), "--threads", "3", "--delay-ms", "20", "--retries", "0",
                                     "--save-folder", save};
    pid_t pid = Start(args);
    ASSERT_TRUE(test::WaitWhileProgressing(
        [&] { return std::filesystem::is_directory(site) && test::FilesBelow(site).size() >= 60; }, asked));
    kill(pid, signal);
    Wait(pid);
    const std::vector<std::string> first_run = srv.Requests();
    std::set<std::string> saved;
    for (const std::string& f : test::FilesBelow(site))
      if (f.rfind("p", 0) == 0) saved.insert("/" + f);
    ASSERT_LT(saved.size(), 300u);

    CliRun again = Wait(Start(args));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(test::FilesBelow(site).size() >= 300u, true);
    ExpectIndexMatchesFiles(site);
    if (signal == SIGINT) {
      EXPECT_NE(again.err.find("saved queue"), std::string::npos) << again.err;
      // The second run asks for no page that the first one saved.
      const std::vector<std::string> all = srv.Requests();
      for (std::size_t i = first_run.size(); i < all.size(); ++i)
        EXPECT_EQ(saved.count(all[i]), 0u) << "asked again: " << all[i];
    }
    (void)before;
  }
}

}  // namespace
}  // namespace sg::crawler
