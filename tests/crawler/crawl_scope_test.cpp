// What a crawl takes: patterns on path and query, hosts followed as the site, the cap on
// one path's queries, and the limits of files and bytes that stop it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/notifier.h"
#include "base/report.h"
#include "crawl_test_util.h"
#include "crawler/crawl_job.h"
#include "crawler/crawl_scope.h"
#include "sandbox.h"
#include "site_server.h"
#include "store/store_context.h"

namespace sg::crawler {
namespace {

// Builds a scope for a test from rules. Rules that Make refuses fail the current test with Make's
// error text, and a default CrawlScope is returned so the caller's expectations still run.
CrawlScope ScopeOf(const ScopeRules& rules) {
  std::string error;
  auto scope = CrawlScope::Make(rules, error);
  EXPECT_TRUE(scope) << error;
  return scope ? *scope : CrawlScope();
}

// The first four brace groups of ScopeRules hold include globs, exclude globs, include regexes and
// exclude regexes, as the rows use them. Regexes see the path together with its query. For
// example, the pattern \.(png|gif)$ matches /i/x.gif but misses /i/x.gif?v=2, because the query
// follows the extension.
TEST(CrawlScopeTest, PatternsMatchPathAndQuery) {
  struct Row {
    const char* name;
    ScopeRules rules;
    const char* address;
    bool allowed;
  };
  const Row rows[] = {
      {"no patterns", {}, "http://h/any?x=1", true},
      {"include glob hit", {{"/docs/*"}, {}, {}, {}, {}}, "http://h/docs/a/b.html", true},
      {"include glob miss", {{"/docs/*"}, {}, {}, {}, {}}, "http://h/blog/a.html", false},
      {"star crosses slashes", {{"*.pdf"}, {}, {}, {}, {}}, "http://h/a/b/c.pdf", true},
      {"exclude glob on the query", {{}, {"*action=edit*"}, {}, {}, {}}, "http://h/w.php?title=X&action=edit", false},
      {"exclude glob keeps others", {{}, {"*action=edit*"}, {}, {}, {}}, "http://h/w.php?title=X", true},
      {"exclude wins over include", {{"/wiki/*"}, {"/wiki/Special:*"}, {}, {}, {}}, "http://h/wiki/Special:Log", false},
      {"fragment ignored", {{}, {"*#*"}, {}, {}, {}}, "http://h/a.html#top", true},
      {"no path is /", {{"/"}, {}, {}, {}, {}}, "http://h", true},
      {"include regex searched", {{}, {}, {"\\.(png|gif)$"}, {}, {}}, "http://h/i/x.gif", true},
      {"include regex miss", {{}, {}, {"\\.(png|gif)$"}, {}, {}}, "http://h/i/x.gif?v=2", false},
      {"glob or regex includes", {{"/a/*"}, {}, {"^/b/"}, {}, {}}, "http://h/b/x", true},
      {"exclude regex", {{}, {}, {}, {"[?&]oldid=\\d+"}, {}}, "http://h/w?oldid=12", false},
      // Chinese patterns match the readable form of an escaped address, GBK queries too;
      // escaped patterns still match the form sent.
      {"readable include", {{"/中*"}, {}, {}, {}, {}}, "http://h/%E4%B8%AD%E6%96%87.html", true},
      {"readable exclude on a GBK query", {{}, {"*=中文*"}, {}, {}, {}}, "http://h/q.php?w=%D6%D0%CE%C4", false},
      {"readable regex", {{}, {}, {"^/中"}, {}, {}}, "http://h/%E4%B8%AD/x", true},
      {"escaped include", {{"*%E4%B8%AD*"}, {}, {}, {}, {}}, "http://h/%E4%B8%AD.html", true},
      {"readable miss", {{"/文*"}, {}, {}, {}, {}}, "http://h/%E4%B8%AD.html", false},
  };
  // Every row builds its own scope, so rows share no state. The row name is streamed into the
  // failure message to tell which row failed.
  for (const Row& row : rows) EXPECT_EQ(ScopeOf(row.rules).Allows(row.address), row.allowed) << row.name;
}

// Only the second pattern is invalid. Make must return false, and its error must quote that
// pattern's own text rather than only say that some pattern failed.
TEST(CrawlScopeTest, BadRegexIsRefusedWithItsText) {
  ScopeRules rules;
  rules.exclude_regexes = {"ok", "(unclosed"};
  std::string error;
  EXPECT_FALSE(CrawlScope::Make(rules, error));
  EXPECT_NE(error.find("(unclosed"), std::string::npos) << error;
}

TEST(CrawlScopeTest, FollowedHostsTakeTheirSubdomainsOnly) {
  ScopeRules rules;
  rules.domains = {"Example.net", ".cdn.org"};
  const CrawlScope scope = ScopeOf(rules);
  struct Row {
    const char* address;
    bool followed;
  };
  for (const Row& row : {Row{"http://example.net/a", true}, Row{"https://www.example.net:8443/a", true},
                         Row{"http://user@EXAMPLE.NET/", true}, Row{"http://img.cdn.org/x", true},
                         Row{"http://badexample.net/a", false}, Row{"http://example.net.evil.com/", false},
                         Row{"http://other.org/", false}})
    EXPECT_EQ(scope.FollowsHost(row.address), row.followed) << row.address;
}

// With a cap of 2, distinct queries are counted per host and path. Queries d=1 and d=2 are
// admitted, and d=3 and d=4 are refused. A repeat of d=1 is admitted because it was already
// counted. An address without a query is not counted, and another path or another host keeps a
// count of its own. While `reporting` is in scope, reports go to `reports`, which must hold
// exactly one entry naming h/cal.php even though two queries were refused.
TEST(CrawlScopeTest, QueriesOfOnePathStopAtTheCap) {
  ScopeRules rules;
  rules.max_query_variants = 2;
  CrawlScope scope = ScopeOf(rules);
  RecordingReportSink reports;
  ScopedReportSink reporting(&reports);
  EXPECT_TRUE(scope.AdmitQuery("http://h/cal.php?d=1"));
  EXPECT_TRUE(scope.AdmitQuery("http://h/cal.php?d=2"));
  EXPECT_FALSE(scope.AdmitQuery("http://h/cal.php?d=3"));
  EXPECT_FALSE(scope.AdmitQuery("http://h/cal.php?d=4"));
  EXPECT_TRUE(scope.AdmitQuery("http://h/cal.php?d=1"));  // counted before
  EXPECT_TRUE(scope.AdmitQuery("http://h/cal.php"));      // no query
  EXPECT_TRUE(scope.AdmitQuery("http://h/other.php?d=3"));
  EXPECT_TRUE(scope.AdmitQuery("http://g/cal.php?d=3"));  // another host's path
  EXPECT_EQ(reports.Entries().size(), 1u) << "the cap is said once per path";
  EXPECT_TRUE(reports.Contains("h/cal.php"));
}

// A small site with a page of every sort, and a second host that it links.
class SmallSite {
 public:
  // other_ is declared before srv_, so it is constructed first and its port exists for the link in
  // srv_'s root page. The root page links every other page: three cal.php queries, a wiki page, a
  // PDF, an image and the second host's page. Three bodies of 1000 bytes each feed the byte-quota
  // test.
  SmallSite()
      : other_({{"/other.html", {200, "other"}}}),
        srv_({{"/", {200, "<a href=\"a.html\">a</a><a href=\"b.pdf\">b</a><a href=\"wiki/Special:Log\">s</a>"
                            "<a href=\"cal.php?d=1\">1</a><a href=\"cal.php?d=2\">2</a><a href=\"cal.php?d=3\">3</a>"
                            "<img src=\"i.gif\"><a href=\"http://localhost:" +
                                std::to_string(other_.Port()) + "/other.html\">o</a>"}},
              {"/a.html", {200, std::string(1000, 'a')}},
              {"/b.pdf", {200, std::string(1000, 'b'), "application/pdf"}},
              {"/wiki/Special:Log", {200, "log"}},
              {"/cal.php?d=1", {200, "1"}},
              {"/cal.php?d=2", {200, "2"}},
              {"/cal.php?d=3", {200, "3"}},
              {"/i.gif", {200, std::string(1000, 'g'), "image/gif"}}}) {}

  // Runs the crawl until it completes or stops; the requests both hosts got.
  std::set<std::string> Crawl(CrawlJob& job) {
    // The store context names the site by srv_'s host and keeps its folder inside the sandbox,
    // which belongs to this SmallSite.
    StoreContext site;
    site.site_host = srv_.Host();
    site.site_folder = SiteFolderFor(box_ / "save/", site.site_host);
    // No delay between requests and no retries of failed ones keep each crawl short.
    job.SetDelayMs(0);
    job.SetRetries(0);
    CrawlInputs in{srv_.Url("/"), "2", "0"};
    // Aborts the whole test run if the crawl outlasts the default 120-second limit instead of
    // letting it hang.
    test::Watchdog dog("scoped crawl");
    job.ToggleCrawl(in, site);
    // Waits up to 60 seconds for the tick to leave Waiting, which covers both a completed crawl
    // and one stopped by a limit.
    EXPECT_TRUE(test::WaitFor([&] { return job.CompletionTick() != TickResult::Waiting; }));
    std::set<std::string> asked;
    for (const std::string& r : srv_.Requests()) asked.insert(r);
    // The second host's requests get the prefix "other" so that they stay apart from the same
    // paths asked of srv_.
    for (const std::string& r : other_.Requests()) asked.insert("other" + r);
    return asked;
  }

 private:
  test::Sandbox box_;
  test::SiteServer other_;
  test::SiteServer srv_;
};

// Each row gets a fresh SmallSite and CrawlJob, so no request or count carries over between rows.
// For example, in "query cap" the variants rule holds a cap of 2, so only /cal.php?d=3 goes
// unasked. In "followed host" the set gains other/other.html, and no other row reaches the second
// host.
TEST(ScopedCrawlTest, ScopeDecidesWhatIsFetched) {
  const std::set<std::string> all = {"/", "/a.html", "/b.pdf", "/wiki/Special:Log", "/cal.php?d=1",
                                     "/cal.php?d=2", "/cal.php?d=3", "/i.gif"};
  // Returns every page of the site except those listed in drop.
  auto without = [&](std::set<std::string> drop) {
    std::set<std::string> out;
    for (const std::string& a : all)
      if (!drop.count(a)) out.insert(a);
    return out;
  };
  struct Row {
    const char* name;
    ScopeRules rules;
    std::set<std::string> asked;
  };
  ScopeRules domains;
  domains.domains = {"localhost"};
  ScopeRules variants;
  variants.max_query_variants = 2;
  const Row rows[] = {
      {"exclude glob", {{}, {"/wiki/Special:*", "*.pdf"}, {}, {}, {}}, without({"/wiki/Special:Log", "/b.pdf"})},
      // The start address is taken although no pattern includes it.
      {"include glob", {{"*.html"}, {}, {}, {}, {}}, {"/", "/a.html"}},
      {"exclude regex on the query", {{}, {}, {}, {"d=[23]$"}, {}}, without({"/cal.php?d=2", "/cal.php?d=3"})},
      {"include regex", {{}, {}, {"\\.(gif|pdf)$"}, {}, {}}, {"/", "/b.pdf", "/i.gif"}},
      {"query cap", variants, without({"/cal.php?d=3"})},
      {"followed host", domains, [&] {
         auto s = all;
         s.insert("other/other.html");
         return s;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SmallSite site;
    CrawlJob job;
    // For this row, reports go to a recording sink that the test never reads.
    RecordingReportSink quiet;
    ScopedReportSink reporting(&quiet);
    job.SetScope(ScopeOf(row.rules));
    std::set<std::string> asked = site.Crawl(job);
    EXPECT_EQ(asked, row.asked);
  }
}

// The file limit must leave exactly 3 files saved. The quota row sets saved to 0, so it skips that
// check. It must instead end with at least 1500 bytes and less than 1000 bytes over, meaning the
// crawl stopped at the first file that crossed the quota. Both rows must save fewer than the
// site's 8 pages.
TEST(ScopedCrawlTest, LimitsOfFilesAndBytesStopTheCrawlWithAReason) {
  struct Row {
    const char* name;
    std::uint64_t max_files, max_bytes;
    std::uint64_t saved;
    const char* reason;
  };
  // Three bodies of 1000 bytes and small pages: a quota of 1500 stops at the file that
  // passes it; the file limit is exact.
  for (const Row& row : {Row{"max files", 3, 0, 3, "file limit reached: 3 files"},
                         Row{"quota", 0, 1500, 0, " saved of 1500, the crawl stopped"}}) {
    SCOPED_TRACE(row.name);
    RecordingNotifier notes;
    RecordingReportSink quiet;
    ScopedReportSink reporting(&quiet);
    CrawlJob job(&notes);
    // A limit of zero appears to leave that kind of limit off, since each row sets only one of the
    // two.
    job.SetLimits(row.max_files, row.max_bytes);
    SmallSite site;
    site.Crawl(job);
    EXPECT_TRUE(job.LimitReached());
    // The stop reason is searched for a fragment and not compared whole. For the quota row, this
    // means the saved byte count in front of the fragment can vary.
    EXPECT_NE(job.StopReason().find(row.reason), std::string::npos) << job.StopReason();
    const ProgressSnapshot p = job.Progress().Snapshot();
    if (row.saved > 0) {
      EXPECT_EQ(p.saved, row.saved);
    }
    if (row.max_bytes > 0) {
      EXPECT_GE(p.bytes, row.max_bytes);
      EXPECT_LT(p.bytes - row.max_bytes, 1000u) << "stopped at the file that passed the quota";
    }
    EXPECT_LT(p.saved, 8u);
  }
}

}  // namespace
}  // namespace sg::crawler
