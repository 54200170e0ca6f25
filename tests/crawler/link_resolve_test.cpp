// Reading one link as a browser does: character references, RFC 3986 resolution, the
// schemes that are never fetched, and the addresses style sheets and srcset values name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crawler/crawl_progress.h"
#include "crawler/css_links.h"
#include "crawler/link_resolve.h"
#include "crawler/link_scan.h"

namespace sg::crawler {
namespace {

TEST(ResolveReferenceTest, ResolvesAsBrowsersDo) {
  const std::string base = "http://www.example.com/a/b/c.html?x=1";
  const std::string H = "http://www.example.com";
  struct Row {
    const char* reference;
    std::string expected;  // empty: dropped
  };
  // Worked cases: "g/.." against the folder "/a/b/" gives "/a/b/", and "../../../../d.html" climbs
  // past the root and stops at "/d.html". Percent-encoded dots in either case are dot segments,
  // while "%2e%2" and ".h" are not. Fragments are always removed, and blanks and line breaks are
  // stripped. Spaces, quotes and angle brackets are percent-encoded, and the scheme and host are
  // lower-cased. Other schemes and an empty host give "".
  const Row rows[] = {
      {"", H + "/a/b/c.html?x=1"},
      {"#f", H + "/a/b/c.html?x=1"},
      {"?q", H + "/a/b/c.html?q"},
      {"?", H + "/a/b/c.html?"},
      {"d.html", H + "/a/b/d.html"},
      {"./d.html", H + "/a/b/d.html"},
      {"../d.html", H + "/a/d.html"},
      {"../../../../d.html", H + "/d.html"},
      {"g/.", H + "/a/b/g/"},
      {"g/..", H + "/a/b/"},
      {"..", H + "/a/"},
      {".", H + "/a/b/"},
      {"%2e%2E/d.html", H + "/a/d.html"},
      {".%2e/d.html#x", H + "/a/d.html"},
      {"%2E./d.html", H + "/a/d.html"},
      {"g/%2E/h/%2e%2/i.html", H + "/a/b/g/h/%2e%2/i.html"},
      {"g/.h/..i/j.html", H + "/a/b/g/.h/..i/j.html"},
      {"/x/../y.html", H + "/y.html"},
      {"//Other.COM/p/../q", "http://other.com/q"},
      {"//other.com", "http://other.com/"},
      {"HTTPS://WWW.Example.com", "https://www.example.com/"},
      {"https://h.com/a/./b/../c?d=../e#f", "https://h.com/a/c?d=../e"},
      {"http:d.html", H + "/a/b/d.html"},
      {"http:\\\\h.com\\x\\y.html", "http://h.com/x/y.html"},
      {"..\\..\\x.html", H + "/x.html"},
      {" \n d\ne.html\t ", H + "/a/b/de.html"},
      {"a b\"<>.html?q=a b", H + "/a/b/a%20b%22%3C%3E.html?q=a%20b"},
      {"\xD6\x5C.html", H + "/a/b/%E8%AC%80.html"},  // a double-byte character ending in 5C stays whole
      {"javascript:void(0)", ""},
      {"JAVASCRIPT:x", ""},
      {"mailto:a@b.c", ""},
      {"data:image/png;base64,AAAA", ""},
      {"file:///etc/passwd", ""},
      {"ftp://h.com/x", ""},
      {"tel:123", ""},
      {"about:blank", ""},
      {"http://", ""},
      {"//", ""},
  };
  // The reference is quoted in the message so that empty and blank rows can be told apart.
  for (const Row& r : rows) EXPECT_EQ(ResolveReference(base, r.reference), r.expected) << '"' << r.reference << '"';

  // Bases without a path or without a scheme.
  EXPECT_EQ(ResolveReference("http://h.com", "a.html"), "http://h.com/a.html");
  // A base without a path gets "/" before the reference's query replaces its own.
  EXPECT_EQ(ResolveReference("http://h.com?x=1", "?y=2"), "http://h.com/?y=2");
  // A base without a scheme is read as http.
  EXPECT_EQ(ResolveReference("www.example.com/x/y", "z.html"), "http://www.example.com/x/z.html");
  // A scheme-relative reference takes the base's scheme, here https.
  EXPECT_EQ(ResolveReference("https://h.com/a/", "//c.net/i.gif"), "https://c.net/i.gif");
}

// True when only a query or fragment follows the host, with or without a scheme or port. False
// once any "/" follows it, a lone "/" included.
TEST(ResolveReferenceTest, LacksPath) {
  for (const char* a : {"http://h.com", "https://h.com?x", "h.com", "localhost:8080", "http://h.com#f"})
    EXPECT_TRUE(LacksPath(a)) << a;
  for (const char* a : {"http://h.com/", "http://h.com/a?x", "h.com/a", "localhost:8080/"}) EXPECT_FALSE(LacksPath(a)) << a;
}

TEST(CharacterReferenceTest, DecodesAsInAnAttribute) {
  struct Row {
    const char* in;
    const char* out;
    // Rows take a GBK page unless they name UTF-8, as only the last one does.
    TextEncoding page = TextEncoding::Gbk;
  };
  constexpr TextEncoding kUtf8 = TextEncoding::Utf8;
  // "&amp" at the end decodes, but "&ampx" and "&amp=" stay, because a reference without its
  // semicolon is kept when a letter, digit or "=" follows. "&copy;" and empty numeric references
  // stay as written, while "&nbsp;" decodes. Characters outside ASCII come out percent-encoded,
  // and zero, surrogate and overflowing numbers all give the same three escaped bytes.
  for (Row r : {Row{"a&amp;b", "a&b"}, Row{"&#38;&#x26;&#X26", "&&&"}, Row{"&quot;&apos;&lt;&gt;", "\"'<>"},
                Row{"x&amp", "x&"}, Row{"a=1&ampx=2", "a=1&ampx=2"}, Row{"a&amp=", "a&amp="},
                Row{"&apos", "&apos"}, Row{"&copy;", "&copy;"}, Row{"&&amp;", "&&"}, Row{"&#;&#x;", "&#;&#x;"},
                Row{"&#20013;", "%E4%B8%AD"}, Row{"&nbsp;", "%C2%A0"}, Row{"&#0;", "%EF%BF%BD"},
                Row{"&#99999999999999;", "%EF%BF%BD"}, Row{"&#xD800;", "%EF%BF%BD"}, Row{"&#128512;", "%F0%9F%98%80"},
                Row{"\xD6\xD0&amp;", "\xD6\xD0&"}, Row{"plain", "plain"}, Row{"", ""},
                // A GBK page's query carries its characters in GBK, and what GBK lacks as
                // the escaped reference; the path and the fragment carry UTF-8.
                Row{"&#20013;?q=&#20013;&euro;&#x20AC;#&#20013;", "%E4%B8%AD?q=%D6%D0&euro;%80#%E4%B8%AD"},
                Row{"a&#63;b=&#128512;&nbsp;&#0;", "a?b=%26%23128512%3B%26%23160%3B%26%2365533%3B"},
                Row{"?q=&#20013;&nbsp;", "?q=%E4%B8%AD%C2%A0", kUtf8}}) {
    EXPECT_EQ(DecodeCharacterReferences(r.in, r.page), r.out) << r.in;
  }
}

// CssReferences returns the raw addresses of url() and @import in order, unresolved. Nothing comes
// from comments, strings or names merely ending in "url". Backslash escapes are undone, and an
// unquoted url holding a quote is dropped whole. An empty url yields nothing, a url cut off at the
// end is still taken, and an unterminated string ends at its line break. Data addresses are kept
// here and dropped only on resolution.
TEST(CssReferencesTest, FindsUrlsAndImports) {
  struct Row {
    const char* css;
    std::vector<std::string> refs;
  };
  const Row rows[] = {
      {"a{background:url(a.png)}", {"a.png"}},
      {"a{background:URL( \"b.png\" ) no-repeat}", {"b.png"}},
      {"a{b:url('c.png')}", {"c.png"}},
      {"@import \"d.css\";@import 'e.css' screen;@IMPORT url(f.css);", {"d.css", "e.css", "f.css"}},
      {"@import\n  url( \"g.css\" )\tprint;", {"g.css"}},
      {"/* url(no.png) @import \"no.css\"; */ a{content:\"url(no2.png)\"} b{x:myurl(no3.png)}", {}},
      {"a{b:url(x\\ y.png)} c{d:url(\"q\\\"r.png\")} e{f:url(\\31 .png)}", {"x y.png", "q\"r.png", "1.png"}},
      {"a{b:url(bad\"q.png)} c{d:url(ok.png)}", {"ok.png"}},
      {"a{b:url()} c{d:url( )} e{f:url(\"\")}", {}},
      {"a{b:url(\xD6\\.png)}", {"\xD6\\.png"}},  // a double-byte character ending in 5C is no escape
      {"a{b:url(open.png", {"open.png"}},
      {"\"unterminated\n a{b:url(after.png)}", {"after.png"}},
      {"a{b:url(data:image/png;base64,AA)}", {"data:image/png;base64,AA"}},  // dropped when resolved
  };
  for (const Row& r : rows) EXPECT_EQ(CssReferences(r.css), r.refs) << r.css;
}

// Candidates split at a comma only where one ends a candidate, so "a.png,b.png" stays one address.
// Descriptors after blanks are dropped, commas inside their parentheses do not split, and empty or
// comma-only input yields nothing.
TEST(CssReferencesTest, SrcsetCandidates) {
  struct Row {
    const char* srcset;
    std::vector<std::string> urls;
  };
  const Row rows[] = {
      {"a.png", {"a.png"}},
      {"a.png 1x, b.png 2x", {"a.png", "b.png"}},
      {" a.png 100w,b.png 200w ,  c.png", {"a.png", "b.png", "c.png"}},
      {"a.png,b.png", {"a.png,b.png"}},
      {"a.png, b.png,", {"a.png", "b.png"}},
      {"a.png (x, y) 1x, b.png", {"a.png", "b.png"}},
      {"", {}},
      {" , ,", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(SrcsetCandidates(r.srcset), r.urls) << r.srcset;
}

TEST(ScanStyleSheetTest, QueuesResourcesAgainstTheSheetsOwnAddress) {
  CrawlQueue pages, resources;
  CrawlProgress progress;
  CrawlRoots roots = PrepareCrawlRoots("http://www.example.com/");
  int woken = 0;
  // The callback counts wake-ups, so the test can see how often the scan signals new work.
  ScanTargets t{pages, resources, progress, roots, 0, [&] { ++woken; }};
  std::string css =
      "@import \"more.css\"; a{background:url(../img/a.png)} b{background:url(/root.gif)}"
      " c{background:url(data:image/gif;base64,R0lG)} d{background:url(../img/a.png#x)}"
      " e{behavior:url(javascript:x)} f{src:url(//fonts.other.org/f.woff)}";
  EXPECT_EQ(ScanStyleSheet(t, "http://cdn.other.net/css/site.css", css), 4u);
  std::vector<std::string> urls;
  for (const auto& e : resources.Snapshot()) urls.push_back(e.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://cdn.other.net/css/more.css", "http://cdn.other.net/img/a.png",
                                            "http://cdn.other.net/root.gif", "http://fonts.other.org/f.woff"}));
  // Everything a sheet names is a resource; none of it is queued as a page.
  EXPECT_EQ(pages.Size(), 0u);
  EXPECT_EQ(progress.Snapshot().Kind(Kind::Css), 1u);
  // One wake-up for the whole sheet, not one per queued address.
  EXPECT_EQ(woken, 1);

  // A sheet is known by a text/css type with parameters, or, with no type, by a ".css" extension
  // in any case before a query.
  EXPECT_TRUE(IsStyleSheet("http://h.com/x", "text/css; charset=gbk"));
  EXPECT_TRUE(IsStyleSheet("http://h.com/s.CSS?v=2", ""));
  EXPECT_FALSE(IsStyleSheet("http://h.com/a.html", "text/html"));
}

// What the store wrote for another host's link is read as that host's address again.
TEST(UndoStoredHostPathTest, OtherHostsPathsBecomeTheirAddresses) {
  // Only a leading "/" with a host-like first segment that is followed by "/" becomes an http
  // address. The rows after the marker show what keeps a path as the site's own: a numeric last
  // label, a script name, no "/" after it, a one-letter label, a leading hyphen, a bad port, a
  // leading "//" or no leading "/".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/xmlsoft.org/XSLT/", "http://xmlsoft.org/XSLT/"},
      {"/cdn.example.net/img/a.png?v=1", "http://cdn.example.net/img/a.png?v=1"},
      {"/127.0.0.1:8080/x.png", "http://127.0.0.1:8080/x.png"},
      {"/Media.Example.COM/", "http://Media.Example.COM/"},
      // Paths of the site itself stay.
      {"/img/a.png", "/img/a.png"},
      {"/v1.2/a.png", "/v1.2/a.png"},             // a numeric last label is a version
      {"/index.php/Main_Page", "/index.php/Main_Page"},  // path info after a script
      {"/docs.html", "/docs.html"},               // no "/" after it: a file
      {"/a.b/../c", "/a.b/../c"},                 // "b" is one letter
      {"/-x.com/a", "/-x.com/a"},
      {"/x.com:80a/a", "/x.com:80a/a"},
      {"//cdn.example.net/a", "//cdn.example.net/a"},
      {"img/a.png", "img/a.png"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(UndoStoredHostPath(in), out) << in;
}

}  // namespace
}  // namespace sg::crawler
