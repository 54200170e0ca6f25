// sitegrab's preview server over real loopback connections: redirects, replies, query
// variants, notices, decoding and the online fallback.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "preview/replies.h"
#include "preview/site_scheme.h"
#include "preview_fixture.h"
#include "store/capture_store.h"

namespace sg::test {
namespace {

using preview::PreviewSite;

class PreviewServerTest : public PreviewFixture {};

TEST_F(PreviewServerTest, RootAndFolderRequestsRedirectToTheirIndexPage) {
  struct Case {
    std::vector<std::string> files;
    std::string target;
    std::string location;  // below the base address
  } cases[] = {
      {{"index.html"}, "/", "index.html"},
      {{"default.htm"}, "/", "default.htm"},
      {{"default.html", "default.htm"}, "/", "default.htm"},
      {{"index.html", "index.htm", "default.htm"}, "/", "index.htm"},
      {{"index.html"}, "//", "index.html"},  // the preview address of a site without a path
      {{"news/index.html"}, "/news", "news/index.html"},
      {{"news/index.html"}, "/news/", "news/index.html"},
  };
  Start();
  for (const auto& c : cases) {
    fs::DeleteTree(Utf8ToGbk(folder_));
    fs::MakeDirs(Utf8ToGbk(folder_));
    for (const auto& f : c.files) Put(f, "x");
    Exchanged r = Get(c.target);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.bytes, Redirect(Base() + c.location)) << c.target;
  }
  EXPECT_EQ(Base(), "http://127.0.0.1:" + std::to_string(server_->BoundPort()) + "/");
}

TEST_F(PreviewServerTest, FolderRedirectsAreAsciiAndOnlyForFoldersWithAnIndexFile) {
  struct Case {
    std::vector<std::string> files;  // below the site folder (UTF-8 here, GBK names on disk)
    std::string target;
    std::string location;  // below the base address; empty: no redirect
  } cases[] = {
      {{"目录/index.html"}, "/%C4%BF%C2%BC", "%C4%BF%C2%BC/index.html"},  // the GBK name, as escapes
      {{"a b/index.html"}, "/a%20b", "a%20b/index.html"},
      {{"中文页.html"}, "/%D6%D0%CE%C4%D2%B3.html", ""},                  // a page, not a folder
      {{"empty/x.css"}, "/empty", ""},                                     // a folder without index.html
      {{"odd/index.html/x.html"}, "/odd", ""},                             // index.html that is a folder
      {{"index.html/x.html", "default.htm"}, "/", "default.htm"},
  };
  Start();
  for (const auto& c : cases) {
    fs::DeleteTree(Utf8ToGbk(folder_));
    fs::MakeDirs(Utf8ToGbk(folder_));
    for (const auto& f : c.files) Put(Utf8ToGbk(f), "x");
    Exchanged r = Get(c.target);
    for (unsigned char b : r.bytes.substr(0, r.bytes.find("\r\n\r\n")))
      EXPECT_LT(b, 0x80) << "raw byte in the head of the reply to " << c.target;
    if (c.location.empty())
      EXPECT_EQ(r.bytes.find("301"), std::string::npos) << c.target << "\n" << r.bytes;
    else
      EXPECT_EQ(r.bytes, Redirect(Base() + c.location)) << c.target;
  }
}

TEST_F(PreviewServerTest, FileIsSentWithTypeWithoutSpaceAndItsLength) {
  const std::string css = "body { color: red }\r\n";
  Put("a.css", css);
  Put("dir/page.html", "<p>x</p>");
  Start();
  EXPECT_EQ(Get("/a.css").bytes, Ok("text/css", css));
  EXPECT_EQ(Get("/dir/page.html").bytes, Ok("text/html", "<p>x</p>"));
}

TEST_F(PreviewServerTest, QueryVariantIsServedWithServerCodeRemoved) {
  Put("list.asp", "<%if x then%>BASE");
  Put("list.asp_id=5", "A<% secret %>B");
  Start();
  EXPECT_EQ(Get("/list.asp?id=5").bytes, Ok("text/html", "AB"));
  // A query never stored is not the base file's page: offline it gets the notice.
  EXPECT_EQ(Get("/list.asp?id=6").bytes, Notice("404 Not Found", preview::NotDownloadedNotice()));
  EXPECT_EQ(Get("/list.asp").bytes, Ok("text/html", "BASE"));
  // With ProcessPageParameters off the query gives no variant.
  values_.Update([](PreviewSite& s) { s.store.process_page_parameters = false; });
  EXPECT_EQ(Get("/list.asp?id=5").bytes, Ok("text/html", "BASE"));
  EXPECT_TRUE(Fetched().empty());
}

TEST_F(PreviewServerTest, PlaceholderIsServedWhenTheLiveSiteIsUnreachable) {
  const int closed = ClosedPort();
  values_.Update([&](PreviewSite& s) {
    s.online_browse = true;
    s.store.site_host = "127.0.0.1:" + std::to_string(closed);
  });
  Start();
  const std::string placeholder = G("这是一个动态文件");
  EXPECT_EQ(Get("/list.asp?id=5").bytes, Ok("text/html", placeholder));
  EXPECT_EQ(Read("list.asp"), placeholder);
  EXPECT_FALSE(Has("list.asp_id=5"));  // a failed download stores no variant
  ASSERT_EQ(Fetched().size(), 1u);
  EXPECT_EQ(Fetched()[0], "http://127.0.0.1:" + std::to_string(closed) + "/list.asp?id=5");
  // A plain file that cannot be downloaded: the browser is told the live site failed.
  Exchanged r = Get("/missing.html");
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(r.bytes, Notice("502 Bad Gateway", preview::NotDownloadedNotice()));
  EXPECT_FALSE(Has("missing.html"));
}

TEST_F(PreviewServerTest, ForeignDomainNoticeOnlyWithTheOption) {
  Put("www.other.example.net/x.js", "var a;");
  Put("cdn.example.io/x.js", "var b;");
  Start();
  const std::string foreign = G(
      " <fieldset style='border:#FF9933 solid; background-color:#FFFFCC; font-size:12px; padding:5px;'><legend>"
      "<strong>澄岚整站服务器提示</strong></legend> \r\n<p>此域名并非您需要下载的域名。因此放弃下载。如果需要下载请取消选项。"
      "</p>\r\n</fieldset>\r\n");
  EXPECT_EQ(Get("/www.other.example.net/x.js").bytes, Ok("application/x-javascript", "var a;"));
  values_.Update([](PreviewSite& s) { s.only_this_domain = true; });
  EXPECT_EQ(Get("/www.other.example.net/x.js").bytes, Notice("403 Forbidden", foreign));
  // No row of the suffix list ends this host, so it is never refused.
  EXPECT_EQ(Get("/cdn.example.io/x.js").bytes, Ok("application/x-javascript", "var b;"));
  // The site's own domain passes.
  Put("img.example.com/a.gif", "GIF");
  EXPECT_EQ(Get("/img.example.com/a.gif").bytes, Ok("image/gif", "GIF"));
}

TEST_F(PreviewServerTest, MissingFileWithOnlineOffGetsTheNoticeAndNothingIsFetched) {
  Start();
  const std::string notice = G(
      " <fieldset style='border:#FF9933 solid; background-color:#FFFFCC; font-size:12px; padding:5px;'><legend>"
      "<strong>澄岚整站服务器提示</strong></legend> \r\n<p>此页面没有被下载。\u3000且当前没有使用\u201c在线浏览\u201d，"
      "因此程序不会自动下载此页面。如果您需要此页面选中在线浏览即可。</p>\r\n</fieldset>\r\n");
  const std::string reply = Notice("404 Not Found", notice);
  EXPECT_EQ(Get("/missing.html").bytes, reply);
  EXPECT_EQ(Get("/www.other.com/x.png").bytes, reply);
  EXPECT_EQ(Get("/list.php?a=1").bytes, reply);
  Put("empty.html", "");
  EXPECT_EQ(Get("/empty.html").bytes, reply);
  EXPECT_TRUE(Fetched().empty());
}

TEST_F(PreviewServerTest, TargetsAreDecodedBeforeTheLookup) {
  Put("caf\xC3\xA9.html", "cafe");     // the two bytes C3 A9 as the name holds them
  Put("a b.html", "space");
  Put("%zz.html", "percent");
  Start();
  EXPECT_EQ(Get("/caf%C3%A9.html").bytes, Ok("text/html", "cafe"));
  EXPECT_EQ(Get("/a+b.html").bytes, Ok("text/html", "space"));
  EXPECT_EQ(Get("/a%20b.html").bytes, Ok("text/html", "space"));
  EXPECT_EQ(Get("/%zz.html").bytes, Ok("text/html", "percent"));
}

// The crawler and the capture store keep an address as the browser sent it; such a copy
// is served back to the same requests, while a decoded name, when stored, goes first.
TEST_F(PreviewServerTest, FilesStoredUnderTheNameAsSentAreFound) {
  Put("generator/Unix%20Makefiles.html", "as sent");
  Put("both%20forms.html", "as sent");
  Put("both forms.html", "decoded");
  Put("doku.php", "BASE");
  Put("doku.php_id=wiki%3Asyntax", "SYNTAX");
  Start();
  EXPECT_EQ(Get("/generator/Unix%20Makefiles.html").bytes, Ok("text/html", "as sent"));
  EXPECT_EQ(Get("/both%20forms.html").bytes, Ok("text/html", "decoded"));
  EXPECT_EQ(Get("/doku.php?id=wiki%3Asyntax").bytes, Ok("text/html", "SYNTAX"));
  EXPECT_EQ(Get("/doku.php").bytes, Ok("text/html", "BASE"));
  // An escaped dot-dot stays a name inside the folder; nothing above it is reached.
  EXPECT_EQ(Get("/%2e%2e/%2e%2e/etc/passwd").bytes.rfind("HTTP/1.1 404", 0), 0u);
}

TEST_F(PreviewServerTest, OnlineDownloadIsStoredPreparedAndServedFromDiskNextTime) {
  TinyOrigin origin;
  const std::string page = "<html>\r\n<head>\r\n<title>t</title>\r\n<a href=\"http://" + origin.Host() +
                           "/b.html\">b</a> <img src=\"http://img.example.net/c.gif\">";
  const std::string stored = "<html>\r\n<head>\r\n<title>t</title>\r\n<a href=\"/b.html\">b</a> "
                             "<img src=\"/img.example.net/c.gif\">";
  origin.Set("/news/a.html", page);
  origin.Set("/list.asp?id=7", "V<%x%>7");
  values_.Update([&](PreviewSite& s) {
    s.online_browse = true;
    s.store.site_host = origin.Host();
  });
  Start();
  EXPECT_EQ(Get("/news/a.html").bytes, Ok("text/html", stored));
  EXPECT_EQ(Read("news/a.html"), stored);
  EXPECT_EQ(Get("/news/a.html").bytes, Ok("text/html", stored));
  EXPECT_EQ(origin.Requests(), std::vector<std::string>{"/news/a.html"});

  // A query page: placeholder base with its dispatch line, the variant beside it.
  EXPECT_EQ(Get("/list.asp?id=7").bytes, Ok("text/html", "V7"));
  EXPECT_EQ(Read("list.asp_id=7"), "V<%x%>7");
  EXPECT_NE(Read("list.asp").find("id=7"), std::string::npos);
  EXPECT_EQ(Get("/list.asp?id=7").bytes, Ok("text/html", "V7"));
  EXPECT_EQ(origin.Requests().size(), 2u);
}

TEST_F(PreviewServerTest, ADownloadThatCannotBeStoredIsSentAndReported) {
  TinyOrigin origin;
  origin.Set("/news/a.html", "PAGE");
  values_.Update([&](PreviewSite& s) {
    s.online_browse = true;
    s.store.site_host = origin.Host();
  });
  Start();
  // A file size limit below the page's size fails its write as a full disk would.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 2;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const std::string answer = Get("/news/a.html").bytes;
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(answer, Ok("text/html", "PAGE"));
  EXPECT_TRUE(reports_.Contains("cannot write " + folder_ + "/news/a.html: File too large"));
}

TEST_F(PreviewServerTest, DownloadsGoOnlyToTheSiteHostOrAPlainHostInTheFirstSegment) {
  TinyOrigin origin;
  origin.SetFallback("LIVE");
  values_.Update([&](PreviewSite& s) {
    s.online_browse = true;
    s.store.site_host = origin.Host();
  });
  Start();
  const std::string site = "http://" + origin.Host() + "/";
  // A host-like first segment that is not a listed domain goes to the site host.
  EXPECT_EQ(Get("/169.254.169.254/latest/x.html").bytes, Ok("text/html", "LIVE"));
  EXPECT_EQ(Get("/127.0.0.1:22/x.html").bytes, Ok("text/html", "LIVE"));
  // A plain listed host is asked itself (the recorder answers it with nothing).
  const std::string failed = Notice("502 Bad Gateway", preview::NotDownloadedNotice());
  EXPECT_EQ(Get("/www.other.com/x.html").bytes, failed);
  // A first segment that only looks like a domain is refused: nothing is fetched.
  EXPECT_EQ(Get("/127.0.0.1:" + std::to_string(origin.Port()) + "%23.com/x.html").bytes, failed);
  EXPECT_EQ(Get("/a.com@127.0.0.1:" + std::to_string(origin.Port()) + "#x.com/x.html").bytes, failed);
  EXPECT_EQ(Fetched(), (std::vector<std::string>{site + "169.254.169.254/latest/x.html", site + "127.0.0.1:22/x.html",
                                                 "http://www.other.com/x.html"}));
  EXPECT_EQ(Refusals().size(), 2u);
  // Spaces and other bytes that cannot stand in an address are escaped on the way out.
  EXPECT_EQ(Get("/a+b%23c.html").bytes, Ok("text/html", "LIVE"));
  EXPECT_EQ(origin.Requests().back(), "/a%20b%23c.html");
}

}  // namespace
}  // namespace sg::test

namespace sg::test {
namespace {

// A segment too long for a Linux file name is stored under a fitted name; the preview
// server finds it where the capture store put it.
TEST_F(PreviewServerTest, PageWithOverlongSegmentIsServedFromWhereCaptureStoredIt) {
  StoreContext ctx;
  ctx.site_host = "www.example.com";
  ctx.site_folder = Utf8ToGbk(folder_);
  // 90 double-byte characters: 180 GBK bytes (the whole path stays under the length
  // limit), 270 bytes once converted to UTF-8.
  std::string name;
  for (int i = 0; i < 90; ++i) name += G("中");
  const std::string path = "/" + name + ".html";
  ASSERT_LE(ctx.site_folder.size() + path.size(), ctx.limits.limit);
  SaveCapturedResponse(ctx, "www.example.com", path, "<p>long</p>", "text/html", "");
  Start();
  EXPECT_EQ(Get(path).bytes, Ok("text/html", "<p>long</p>"));
}

}  // namespace
}  // namespace sg::test

namespace sg::test {
namespace {

TEST_F(PreviewServerTest, AnHttpsSiteIsFilledInOverHttps) {
  values_.Update([&](PreviewSite& s) {
    s.online_browse = true;
    s.https = true;
  });
  Start();
  Get("/missing/page.html");
  Get("/www.other.com/x.html");  // another host named in the path keeps plain http
  EXPECT_EQ(Fetched(), (std::vector<std::string>{"https://www.example.com/missing/page.html",
                                                 "http://www.other.com/x.html"}));
}

TEST(SiteScheme, KeptBesideUrlTxtAndHttpWithoutIt) {
  Sandbox box;
  const std::string folder = box.Path();
  EXPECT_FALSE(preview::SiteFolderSaysHttps(folder));  // an older copy: http
  EXPECT_TRUE(preview::RecordSiteScheme(folder, false));
  EXPECT_FALSE(fs::Exists(folder + "/" + preview::kSiteSchemeFile));  // http copies get no file
  EXPECT_TRUE(preview::RecordSiteScheme(folder, true));
  EXPECT_TRUE(preview::SiteFolderSaysHttps(folder));
  EXPECT_TRUE(preview::RecordSiteScheme(folder, false));
  EXPECT_FALSE(preview::SiteFolderSaysHttps(folder));
  for (const char* text : {"https\n", "https\r\n", "https "}) {
    ASSERT_TRUE(fs::WriteWhole(folder + "/" + preview::kSiteSchemeFile, text));
    EXPECT_TRUE(preview::SiteFolderSaysHttps(folder)) << text;
  }
  for (const char* text : {"", "http", "HTTPS", "https://x"}) {
    ASSERT_TRUE(fs::WriteWhole(folder + "/" + preview::kSiteSchemeFile, text));
    EXPECT_FALSE(preview::SiteFolderSaysHttps(folder)) << text;
  }
}

}  // namespace
}  // namespace sg::test
