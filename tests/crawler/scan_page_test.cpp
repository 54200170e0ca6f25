// What one page adds to the crawl queues: quoting forms, address completion, the page
// and resource rules, depth, counting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "crawler/crawl_progress.h"
#include "crawler/link_scan.h"
#include "crawl_test_util.h"

namespace sg::crawler {
namespace {

// The site root has no final '/', so R + "/path" builds absolute addresses.
const std::string R = "http://www.example.com";

struct PageRow {
  std::string url;
  std::int32_t depth;
  bool scan_claimed;
};

// One scan of one page. By default the page is /news/index.html under a start of R + "/", so
// relative links resolve inside /news/. Cases override page, page_after and start positionally
// after the two expected lists.
struct ScanCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> pages;      // queued page urls, in order
  std::vector<std::string> resources;  // queued resource urls, in order
  std::string page = R + "/news/index.html";
  std::string page_after = "";  // expected page address after the scan (empty: unchanged)
  std::string start = R + "/";
};

// Lets gtest name a failing case by its name instead of dumping its bytes.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class ScanPageTest : public ::testing::TestWithParam<ScanCase> {};

// Snapshot keeps queue order, so comparing these vectors also checks the order of queuing.
std::vector<std::string> Urls(const CrawlQueue& q) {
  std::vector<std::string> out;
  for (const auto& e : q.Snapshot()) out.push_back(e.url);
  return out;
}

TEST_P(ScanPageTest, QueuesWhatThePageLinks) {
  const ScanCase& c = GetParam();
  CrawlQueue pages, resources;
  CrawlProgress progress;
  CrawlRoots roots = PrepareCrawlRoots(c.start);
  ScanTargets t{pages, resources, progress, roots, 0, nullptr};
  std::string page = c.page;
  ScanPage(t, page, 1, c.bytes);
  EXPECT_EQ(Urls(pages), c.pages);
  EXPECT_EQ(Urls(resources), c.resources);
  EXPECT_EQ(page, c.page_after.empty() ? c.page : c.page_after);
  EXPECT_EQ(progress.Snapshot().total, c.pages.size() + c.resources.size());
}

// Put after single-quoted or unquoted values, so a scan that wrongly runs on to the next double
// quote would take the wrong value.
const std::string kDq = "<p class=\"x\">";  // a double quote later in the page

// The cases are named by their name field. Notable traces include the following. In Duplicates,
// "b.html" and "/news/b.html" resolve alike and are queued once. An empty href, "#top" or "#f"
// queues the page itself with its query kept ("?x=2"), while "?q=1" replaces the query. GBK bytes
// are queued as percent-escaped UTF-8. A <base href> is queued as a page and also changes how
// later links resolve. Addresses that resolve off the start domain are dropped for pages but kept
// for resources.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanPageTest,
    ::testing::Values(
        ScanCase{"RootRelative", "<a href=\"/about.html\">", {R + "/about.html"}, {}},
        ScanCase{"Relative", "<a href=\"b.html\">", {R + "/news/b.html"}, {}},
        ScanCase{"SingleQuoted", "<a href='c.html'>" + kDq, {R + "/news/c.html"}, {}},
        ScanCase{"OnTheSiteRoot", "<a href=\"a.html\">", {R + "/a.html"}, {}, R, R + "/"},
        ScanCase{"UnquotedEndsAtGt", "<a href=d.html>x</a>" + kDq, {R + "/news/d.html"}, {}},
        // Unquoted and single-quoted values stand on their own: no double quote needs to follow.
        ScanCase{"UnquotedWithoutLaterQuote", "<a href=d.html>x</a><a href='e.html'>",
                 {R + "/news/d.html", R + "/news/e.html"}, {}},
        ScanCase{"Javascript", "<a href=\"javascript:void(0)\"><a href=\"javascript:;\">", {}, {}},
        ScanCase{"FragmentOnly", "<a href=\"#top\">", {R + "/news/index.html"}, {}},  // the page itself
        ScanCase{"FragmentCut", "<a href=\"b.html#part\"><a href=\"b.html#other\">", {R + "/news/b.html"}, {}},
        ScanCase{"EndsWithParenOrSemicolon", "<a href=\"go(1)\"><a href=\"x.html;\">", {}, {}},
        ScanCase{"OtherSiteDomainDropped", "<a href=\"http://www.other.com/x.html\">", {}, {}},
        ScanCase{"SameSiteDomainOtherHost", "<a href=\"http://img.example.com/y/\">", {"http://img.example.com/y/"}, {}},
        ScanCase{"UpperCaseScheme", "<a href=\"HTTP://WWW.example.com/u.html\">", {R + "/u.html"}, {}},
        ScanCase{"AttributeCase", "<a HREF=\"1.html\"><a Href=\"2.html\"><a hREF=\"3.html\">",
                 {R + "/news/1.html", R + "/news/2.html", R + "/news/3.html"}, {}},
        ScanCase{"LetterCaseDiffers", "<a href=\"B.html\"><a href=\"b.html\">",
                 {R + "/news/B.html", R + "/news/b.html"}, {}},
        ScanCase{"Duplicates", "<a href=\"b.html\"><a href=\"/news/b.html\"><img src=\"x.gif\"><img src=\"x.gif\">",
                 {R + "/news/b.html"}, {R + "/news/x.gif"}},
        ScanCase{"SrcForms", "<img src=\"/img/a.gif\"><script src=\"http://cdn.other.net/x.js\"></script>", {},
                 {R + "/img/a.gif", "http://cdn.other.net/x.js"}},
        // The value starts right after "=": an unquoted value keeps its first character,
        // a single-quoted one loses its closing quote.
        ScanCase{"SrcUnquoted", "<img src=a.gif> <p>", {}, {R + "/news/a.gif"}},
        ScanCase{"SrcSingleQuotedBeforeGt", "<script src='x.js'></script> <p>", {}, {R + "/news/x.js"}},
        ScanCase{"SrcSpaceEnds", "<img src=\"b.png\" alt=1>", {}, {R + "/news/b.png"}},
        ScanCase{"SrcCase", "<img SRC=\"1.gif\"><img Src=\"2.gif\"><img sRC=\"3.gif\">", {},
                 {R + "/news/1.gif", R + "/news/2.gif", R + "/news/3.gif"}},
        ScanCase{"SrcNeedsSpaceAndGt", "<img src=\"a.gif\"", {}, {}},
        ScanCase{"UnterminatedHref", "<a href=\"abc", {}, {}},
        ScanCase{"EmptyPage", "", {}, {}},
        ScanCase{"HrefOnSecondByteOfDoubleByteChar", "\x81href=\"x.html\"", {}, {}},
        ScanCase{"GbkValue", "<a href=\"\xD0\xC2\xCE\xC5.html\">", {R + "/news/%E6%96%B0%E9%97%BB.html"}, {}},
        ScanCase{"HttpsRoot", "<a href=\"/a.html\"><a href=\"b.html\">",
                 {"https://www.example.com/a.html", "https://www.example.com/b.html"}, {},
                 "https://www.example.com", "https://www.example.com/", "https://www.example.com/"},
        ScanCase{"DotDotResolved", "<a href=\"../up.html\">", {R + "/up.html"}, {}},
        // Address completion as a browser reads links (RFC 3986 section 5).
        ScanCase{"DotSegments", "<a href=\"../../x.html\"><a href=\"./y.html\"><a href=\"../../../../z.html\">"
                 "<a href=\"c/./d/../e.html\"><a href=\"%2e%2e/w.html\"><img src=\"../img/p.gif\">",
                 {R + "/x.html", R + "/a/b/y.html", R + "/z.html", R + "/a/b/c/e.html", R + "/a/w.html"},
                 {R + "/a/img/p.gif"}, R + "/a/b/page.html"},
        ScanCase{"QueryAndFragmentForms", "<a href=\"?q=1\"><a href=\"\"><a href=\"#f\"><a href=\"?q=1#f\">",
                 {R + "/news/index.html?q=1", R + "/news/index.html?x=2"}, {}, R + "/news/index.html?x=2"},
        ScanCase{"SchemeRelative", "<a href=\"//img.example.com/p/\"><img src=\"//cdn.other.net/x.gif\">",
                 {"https://img.example.com/p/"}, {"https://cdn.other.net/x.gif"}, "https://www.example.com/n/a.html"},
        ScanCase{"BaseHref", "<head><base href=\"/docs/v1/\"></head><a href=\"x.html\"><img src=\"../i.png\">",
                 {R + "/docs/v1/", R + "/docs/v1/x.html"}, {R + "/docs/i.png"}},
        ScanCase{"AbsoluteBaseHref", "<base target=_top href='http://www.example.com/b/'><a href=a.html>",
                 {R + "/b/", R + "/b/a.html"}, {}},
        ScanCase{"CharacterReferences",
                 "<a href=\"doku.php?id=start&amp;do=edit\"><a href=\"l.php?a=1&#38;b=2&#x26;c=3\">"
                 "<a href='q&quot;&apos;&lt;&gt;.html'><a href=\"&#20013;.html\"><a href=\"m.php?a=1&ampx=2\">",
                 {R + "/news/doku.php?id=start&do=edit", R + "/news/l.php?a=1&b=2&c=3",
                  R + "/news/q%22'%3C%3E.html", R + "/news/%E4%B8%AD.html", R + "/news/m.php?a=1&ampx=2"},
                 {}},
        ScanCase{"WholeAttributeNamesOnly",
                 "<a data-href=\"no.html\" href=\"yes.html\"><img data-src=\"no.gif\" xsrc=n2.gif src=\"yes.gif\">"
                 "<p>href=\"text.html\" is text, not a link</p>",
                 {R + "/news/yes.html"}, {R + "/news/yes.gif"}},
        ScanCase{"BlanksAroundEquals", "<a href = \"sp.html\"><img\nsrc\n=\nx.gif><img/src=/y.gif>",
                 {R + "/news/sp.html"}, {R + "/news/x.gif", R + "/y.gif"}},
        ScanCase{"UnquotedValuesWhole", "<a href=/x/y.html?a=1 title=t><img src=http://cdn.other.net/a.gif>",
                 {R + "/x/y.html?a=1"}, {"http://cdn.other.net/a.gif"}},
        ScanCase{"OtherSchemesDropped",
                 "<a href=\"JavaScript:go()\"><a href=\"mailto:a@b.c\"><a href=\"MAILTO:a@b.c\"><a href=\"tel:123\">"
                 "<a href=\"ftp://www.example.com/f\"><a href=\"file:///etc/passwd\"><a href=\"about:blank\">"
                 "<img src=\"data:image/png;base64,AAAA\"><img src=\" javascript:x\"><a href=\"http://\">",
                 {}, {}},
        // Mail addresses written without "mailto:" name no file; file names and paths with
        // an "@" stay links.
        ScanCase{"BareMailAddresses",
                 "<link rev=\"made\" href=\"pgsql-docs@lists.postgresql.org\"><a href=\" webmaster@example.com \">"
                 "<a href=\"info&#64;example.org\"><a href=kontakt@firma.pl><a href=\"a@b/c.html\">"
                 "<a href=\"me@localhost\"><a href=\"x@y.html\"><img src=\"user@2x.png\">"
                 "<img srcset=\"logo@1.5x.webp 2x\"><link rel=stylesheet href=\"a@print.css\">",
                 {R + "/news/a@b/c.html", R + "/news/me@localhost", R + "/news/x@y.html"},
                 {R + "/news/user@2x.png", R + "/news/logo@1.5x.webp", R + "/news/a@print.css"}},
        ScanCase{"SrcsetCandidates",
                 "<img srcset=\"a.png 1x, b.png 2x\" src=\"a.png\"><picture><source srcset=\"c.webp 100w,d.webp\">"
                 "</picture><img srcset=\"e,f.png,\"><div srcset=\"no.png\"></div>",
                 {}, {R + "/news/a.png", R + "/news/b.png", R + "/news/c.webp", R + "/news/d.webp",
                      R + "/news/e,f.png"}},
        // Everything a page loads to show itself is a resource, from any host; <link>
        // and SVG hrefs by what they name, <a> (HTML or SVG) and other rels stay pages.
        ScanCase{"ResourceAttributes",
                 "<object data=\"fig.svg\"></object><div data=\"no.png\"><embed src=\"e.swf\">"
                 "<body background=\"bg.gif\"><td background='/t.gif'>"
                 "<video poster=\"p.jpg\" src=\"v.mp4\"><source src=\"s.webm\"><track src=\"t.vtt\"></video>"
                 "<audio src=\"a.mp3\"><input type=image src=\"btn.png\">"
                 "<link rel=\"shortcut icon\" href=\"/favicon.ico\"><link rel=preload as=font href=f.woff2>"
                 "<link href=\"app.webmanifest\" rel=MANIFEST><link rel=stylesheet href=\"http://cdn.other.net/s.css\">"
                 "<link rel=alternate href=\"feed.xml\"><link rel=next href=\"http://cdn.other.net/p2.html\">"
                 "<svg><image href=\"i.png\"/><image xlink:href=\"x.png\"/><use xlink:href=\"sp.svg#a\"/>"
                 "<a xlink:href=\"svglink.html\">s</a></svg><img srcset=\"s1.png 1x\">",
                 {R + "/news/feed.xml", R + "/news/svglink.html"},
                 {R + "/news/fig.svg", R + "/news/e.swf", R + "/news/bg.gif", R + "/t.gif", R + "/news/p.jpg",
                  R + "/news/v.mp4", R + "/news/s.webm", R + "/news/t.vtt", R + "/news/a.mp3", R + "/news/btn.png",
                  R + "/favicon.ico", R + "/news/f.woff2", R + "/news/app.webmanifest", "http://cdn.other.net/s.css",
                  R + "/news/i.png", R + "/news/x.png", R + "/news/sp.svg", R + "/news/s1.png"}},
        ScanCase{"StyleBlockAndAttribute",
                 "<style type=\"text/css\">@import \"s1.css\"; @import url(/s2.css); .a{background:url( 'i.gif' )}"
                 " /* url(no.gif) */ .b:after{content:\"url(no2.gif)\"} .c{background:url(data:image/gif;x)}"
                 "</STYLE ><a href=\"a.html\"><div style=\"background:url(&quot;bg.png&quot;)\">",
                 {R + "/news/a.html"}, {R + "/news/s1.css", R + "/s2.css", R + "/news/i.gif", R + "/news/bg.png"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A child's depth is the parent's plus one, and it stays at 2147483647 there instead of
// overflowing. With a nonzero limit, a child deeper than the limit is queued already claimed for
// scanning, so it is saved but never scanned. Limit 0 sets no limit.
TEST(ScanPageDepth, LinksBeyondTheLimitAreSavedButNotScanned) {
  struct Row {
    std::int32_t limit, depth;
    bool child_scan_claimed;
  };
  // Limit 2: a parent at depth 1 gives a child at depth 2, which is scanned. A parent at 2 gives a
  // child at 3, which is not. Limit 0 never claims, even at depth 6 or at the maximum.
  for (Row row : {Row{2, 1, false}, Row{2, 2, true}, Row{2, 5, true}, Row{0, 5, false},
                  Row{1, 1000000000, true}, Row{0, 2147483647, false}}) {
    CrawlQueue pages, resources;
    CrawlProgress progress;
    CrawlRoots roots = PrepareCrawlRoots(R + "/");
    ScanTargets t{pages, resources, progress, roots, row.limit, nullptr};
    std::string page = R + "/news/index.html";
    ScanPage(t, page, row.depth, "<a href=\"b.html\"><img src=\"c.gif\">");
    auto e = pages.Snapshot();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].depth, row.depth == 2147483647 ? row.depth : row.depth + 1);
    EXPECT_EQ(e[0].scan_claimed, row.child_scan_claimed) << row.limit << " " << row.depth;
    // Only scanning is withheld. The entry remains open for a saver.
    EXPECT_FALSE(e[0].save_claimed);
  }
}

// The second page links the same seven addresses, all already queued, so it adds nothing and
// leaves the totals where the first scan put them.
TEST(ScanPageCounting, SameAddressOnTwoPagesCountsOnceByKind) {
  CrawlQueue pages, resources;
  CrawlProgress progress;
  CrawlRoots roots = PrepareCrawlRoots(R + "/");
  int woken = 0;
  ScanTargets t{pages, resources, progress, roots, 0, [&] { ++woken; }};
  std::string bytes =
      "<a href=\"/a.html\"><a href=\"/dir/\"><link href=\"/s.css\"><img src=\"/p.JPG\">"
      "<script src=\"/x.js\"></script><embed src=\"/m.swf\"><img src=\"/f.zip\">";
  std::string p1 = R + "/one.html", p2 = R + "/two.html";
  // The return value counts newly queued addresses: two pages and five resources.
  EXPECT_EQ(ScanPage(t, p1, 1, bytes), 7u);
  EXPECT_EQ(ScanPage(t, p2, 1, bytes), 0u);
  EXPECT_EQ(woken, 1);  // only a scan that queued something wakes the workers
  ProgressSnapshot s = progress.Snapshot();
  // Kind follows the file name, not the tag. "/p.JPG" counts as an image despite its case, and
  // "/f.zip" from an <img> counts as Other.
  EXPECT_EQ(s.Kind(Kind::Page), 2u);  // a.html and the directory /dir
  EXPECT_EQ(s.Kind(Kind::Css), 1u);
  EXPECT_EQ(s.Kind(Kind::Image), 1u);
  EXPECT_EQ(s.Kind(Kind::Js), 1u);
  EXPECT_EQ(s.Kind(Kind::Animation), 1u);
  EXPECT_EQ(s.Kind(Kind::Other), 1u);
  EXPECT_EQ(s.total, 7u);
  EXPECT_EQ(Urls(pages)[1], R + "/dir/");  // a directory page keeps its final "/"
}

// The href resolves to far more than kMaxAddressLength and is dropped. The data: source is dropped
// as well, so both queues stay empty.
TEST(ScanPageLimits, OverlongAddressesAreDropped) {
  CrawlQueue pages, resources;
  CrawlProgress progress;
  CrawlRoots roots = PrepareCrawlRoots(R + "/");
  ScanTargets t{pages, resources, progress, roots, 0, nullptr};
  std::string page = R + "/index.html";
  std::string huge(3 * kMaxAddressLength, 'a');
  ScanPage(t, page, 1, "<img src=\"data:image/png;base64," + huge + "\" ><a href=\"" + huge + "\">");
  EXPECT_EQ(pages.Size(), 0u);
  EXPECT_EQ(resources.Size(), 0u);
}

// site_root is the scheme and host with any port, and no path or query. start_domain drops the
// first host label, but "news.example.com.cn" keeps "example.com.cn", and a numeric address keeps
// its whole host and port. The row with a query and no path checks only the root.
TEST(CrawlRootsTest, SiteRootAndStartDomain) {
  struct Row {
    const char* start;
    const char* root;
    const char* domain;
  };
  for (Row r : {Row{"http://www.example.com/news/a.html", "http://www.example.com", "example.com"},
                Row{"http://www.example.com", "http://www.example.com", "example.com"},
                Row{"http://www.example.com?x=1", "http://www.example.com", nullptr},
                Row{"https://www.example.com/a", "https://www.example.com", "example.com"},
                Row{"http://127.0.0.1:8080/", "http://127.0.0.1:8080", "127.0.0.1:8080"},  // an address is its own site
                Row{"http://news.example.com.cn/a/b", "http://news.example.com.cn", "example.com.cn"}}) {
    CrawlRoots roots = PrepareCrawlRoots(r.start);
    EXPECT_EQ(roots.site_root, r.root) << r.start;
    if (r.domain) {
      EXPECT_EQ(roots.start_domain, r.domain) << r.start;
    }
  }
}

// The kind comes from the extension of the last path segment, compared without case and ignoring
// the query. A directory, a name without an extension, or a dot in an earlier segment
// ("v1.2/docs") gives Page. An unlisted extension gives Other.
TEST(KindOfTest, ByExtensionOfTheFileName) {
  struct Row {
    const char* address;
    Kind kind;
  };
  for (Row r : {Row{"http://h.com/", Kind::Page}, Row{"http://h.com/a", Kind::Page},
                Row{"http://h.com/v1.2/docs", Kind::Page}, Row{"http://h.com/a.ASPX", Kind::Page},
                Row{"http://h.com/list.php?id=1", Kind::Page}, Row{"http://h.com/a.Js", Kind::Js},
                Row{"http://h.com/s.css?v=2", Kind::Css}, Row{"http://h.com/p.jpeg", Kind::Image},
                Row{"http://h.com/m.flv", Kind::Animation}, Row{"http://h.com/f.zip", Kind::Other}}) {
    EXPECT_EQ(KindOf(r.address), r.kind) << r.address;
  }
  EXPECT_EQ(KindCaption(Kind::Page), G("网页"));
  EXPECT_EQ(KindCaption(Kind::Other), G("其它"));
}

}  // namespace
}  // namespace sg::crawler

namespace sg::crawler {
namespace {

// Pages built to make a naive scan search to the end once per attribute name. They must
// finish (the watchdog fails the run otherwise, counting the scan's CPU time, which a
// busy machine does not stretch) and find what the rules say.
TEST(ScanPageLimits, LongPagesWithFewTerminatorsFinish) {
  test::CpuWatchdog dog("scan of pathological pages", std::chrono::seconds(60));
  // With 400000 repeats each page runs to megabytes, for example 8 bytes × n ≈ 3.2 MB of
  // attributes. A scan that restarts its search per attribute would exhaust the CPU budget.
  const std::size_t n = 400000;
  struct Row {
    std::string bytes;
    std::size_t pages, resources;
  };
  std::string hrefs, srcs, gbk, css;
  // One tag with a huge number of attributes, a huge number of tags, a long run of
  // double-byte characters before the one link, and a style block whose url( never closes.
  hrefs = "<a ";
  // Every value is the unquoted "x'", ended by the space, so all resolve to one address and queue
  // a single page. The tag then ends with a stray double quote.
  for (std::size_t i = 0; i < n; ++i) hrefs += "href=x' ";
  hrefs += ">\"";
  // 400000 identical sources give one resource after duplicates are dropped.
  for (std::size_t i = 0; i < n; ++i) srcs += "<img src=x>";
  srcs += " ";
  // The count of 0x81 bytes is even, so the double-byte pairs end before '<' and the one link is
  // still found.
  gbk.assign(4 * n, '\x81');  // pairs of double-byte characters, then one link
  gbk += "<a href=\"a.html\">";
  css = "<style>";
  for (std::size_t i = 0; i < n; ++i) css += "url(x /*";
  css += "</style><img src=y.gif>";
  for (const Row& row : {Row{hrefs, 1, 0}, Row{srcs, 0, 1}, Row{gbk, 1, 0}, Row{css, 0, 1}}) {
    CrawlQueue pages, resources;
    CrawlProgress progress;
    CrawlRoots roots = PrepareCrawlRoots(R + "/");
    ScanTargets t{pages, resources, progress, roots, 0, nullptr};
    std::string page = R + "/index.html";
    ScanPage(t, page, 1, row.bytes);
    EXPECT_EQ(pages.Size(), row.pages);
    EXPECT_EQ(resources.Size(), row.resources);
  }
}

}  // namespace
}  // namespace sg::crawler

namespace sg::crawler {
namespace {

// The queue's own contract: order kept, exact byte matching, claims in order, long
// addresses, and a clear that starts afresh; the same whether its bytes stay in memory,
// move to the temporary file at once, or part way.
class CrawlQueueTest : public ::testing::TestWithParam<std::size_t> {};

// The parameter is the byte count held in memory before entries spill to the temporary file.
TEST_P(CrawlQueueTest, KeepsOrderAndMatchesBytesExactly) {
  CrawlQueue q(GetParam());
  std::vector<std::string> urls;
  for (int i = 0; i < 5000; ++i) urls.push_back("http://h.com/p" + std::to_string(i) + ".html");
  urls.push_back(std::string(100000, 'x'));  // longer than a block's share
  urls.push_back("");
  urls.push_back("http://h.com/P0.html");  // differs only in letter case
  urls.push_back(std::string("a\0b", 3));
  // Every value is accepted once, and exact repeats are refused. These include the empty string,
  // an embedded NUL, a 100000-byte address, and an address differing only in letter case.
  for (const auto& u : urls) EXPECT_TRUE(q.AppendIfNew(CrawlEntry{u, false, false, 2}));
  for (const auto& u : urls) EXPECT_FALSE(q.AppendIfNew(CrawlEntry{u, false, false, 2}));
  // Matching covers the whole byte string. A prefix ("a" of "a\0b") or an added trailing '/' is
  // not found.
  EXPECT_TRUE(q.Contains(std::string("a\0b", 3)));
  EXPECT_FALSE(q.Contains("a"));
  EXPECT_FALSE(q.Contains("http://h.com/p0.html/"));
  auto snap = q.Snapshot();
  ASSERT_EQ(snap.size(), urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(snap[i].url, urls[i]);

  int claims = 0;
  // The first claim of any kind reports is_first. The callback runs once for each successful
  // claim, hence 3 below.
  auto first = q.ClaimForSave([&] { ++claims; });
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_first);
  EXPECT_TRUE(first->scan_too);  // still unscanned: its saver scans it
  // The scan claim passes over urls[0], which is already claimed for saving, and takes urls[1].
  auto scan = q.ClaimForScan([&] { ++claims; });
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->url, urls[1]);
  auto second = q.ClaimForSave([&] { ++claims; });  // urls[1] is its scanner's to save
  EXPECT_EQ(second->url, urls[2]);
  EXPECT_EQ(claims, 3);
  // More than 5000 entries remain unclaimed.
  EXPECT_TRUE(q.HasUnclaimed(false));

  // Clear empties both the entries and duplicate detection, and claiming on an empty queue returns
  // nothing.
  q.Clear();
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_FALSE(q.Contains(urls[0]));
  EXPECT_FALSE(q.ClaimForSave([] {}));
  EXPECT_TRUE(q.AppendIfNew(CrawlEntry{urls[0], false, false, 1}));
  // Queued already claimed for scanning, so a later save claim of it has no scan to do.
  EXPECT_TRUE(q.AppendIfNew(CrawlEntry{urls[1], true, false, 3}));  // beyond the depth limit
  // The first claim after Clear reports is_first again.
  EXPECT_TRUE(q.ClaimForScan([] {})->is_first);
  EXPECT_FALSE(q.ClaimForSave([] {})->scan_too);
}

// The same test runs with the default limit, with 0 (spilling from the first entry), and with
// 50000 (spilling part way through the 5000 addresses).
INSTANTIATE_TEST_SUITE_P(SpillPoints, CrawlQueueTest,
                         ::testing::Values(SpillBytes::kDefaultMemoryLimit, std::size_t{0}, std::size_t{50000}));

}  // namespace
}  // namespace sg::crawler
