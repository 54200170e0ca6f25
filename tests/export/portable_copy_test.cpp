// The portable export of a small stored site: every link of every page and style sheet,
// resolved as a file:// address, names a file of the export; pages of addresses with a
// query are .html files; the stored copy stays as it was.
#include "export/portable_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "base/fs.h"
#include "base/text.h"
#include "crawler/link_resolve.h"
#include "sandbox.h"
#include "store/site_store.h"

namespace sg::portable {
namespace {

namespace stdfs = std::filesystem;

std::map<std::string, std::string> Tree(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[stdfs::relative(e.path(), folder).string()] = *fs::ReadWhole(e.path().string());
  return out;
}

std::string PercentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Every href, src and url() of the export's pages and style sheets that is not an
// address of the web, resolved as a browser resolves it from file://; the ones that do
// not name a file of the export, as "page -> link".
std::vector<std::string> BrokenLinks(const std::string& root) {
  static const std::regex link(R"re((?:href|src)\s*=\s*["']([^"']*)["']|url\(\s*["']?([^"')]+))re",
                               std::regex::icase);
  std::vector<std::string> broken;
  for (const auto& [name, body] : Tree(root)) {
    if (!name.ends_with(".html") && !name.ends_with(".css")) continue;
    for (std::sregex_iterator m(body.begin(), body.end(), link), end; m != end; ++m) {
      std::string value = (*m)[1].matched ? (*m)[1].str() : (*m)[2].str();
      if (value.empty() || value[0] == '#' || std::regex_search(value, std::regex("^[a-z]+:", std::regex::icase)))
        continue;
      if (crawler::IsBareMailAddress(value)) continue;  // a mail address names no file
      value = value.substr(0, value.find_first_of("?#"));
      const stdfs::path target = (stdfs::path(root) / name).parent_path() / PercentDecoded(value);
      if (!stdfs::is_regular_file(target.lexically_normal())) broken.push_back(name + " -> " + value);
    }
  }
  return broken;
}

class PortableCopyTest : public ::testing::Test {
 protected:
  PortableCopyTest() {
    ctx.site_host = "www.example.com";
    ctx.site_folder = Utf8ToGbk(box / "www.example.com");
    ctx.indexed = true;  // as a crawl keeps it: the copy's index is not exported
    fs::MakeDirs(ctx.site_folder);
    EXPECT_TRUE(fs::WriteWhole(ctx.site_folder + "/url.txt", "www.example.com"));
  }
  // Stores a response as a crawl does (links rewritten on the way in).
  void Store(const std::string& host, const std::string& path, const std::string& type, std::string body) {
    SiteStore store(ctx);
    StoreResponse r;
    r.host = host;
    r.path = path;
    r.content_type = type;
    r.origin = StoreOrigin::Crawl;
    ASSERT_TRUE(store.Save(r, body).Saved()) << path;
  }
  test::Sandbox box;
  StoreContext ctx;
};

TEST_F(PortableCopyTest, EveryLinkOpensFromFileAndQueryPagesAreHtml) {
  const std::string page = "<!DOCTYPE html>\n<html><head><title>t</title>\n<meta charset=\"utf-8\">\n";
  Store("www.example.com", "/", "text/html",
        page + R"~(<link rel="stylesheet" href="http://www.example.com/style.css"></head><body>
<a href="/list.php?id=5">five</a> <a href="list.php?id=6&amp;x=1#end">six</a>
<a href="/docs/">docs</a> <a href="docs">docs too</a> <a href="./docs/a.html">a</a>
<img src="http://cdn.example.net/img/logo.png" srcset="/img/bg.png 2x">
<a href="/not-stored.html">gone</a> <a href="my page.html">raw space</a> <a href="#top">top</a> <a href="mailto:a@b.c">mail</a> <a href="docs@lists.example.org">list</a>
<div style="background:url(/img/bg.png)"></div></body></html>)~");
  // The second as a server sends a name it does not know: its bytes tell it is a page.
  for (const auto& [q, type] : {std::pair{"id=5", "text/html"}, std::pair{"id=6&x=1", "application/octet-stream"}})
    Store("www.example.com", std::string("/list.php?") + q, type,
          page + R"~(</head><body><a href="/">home</a> <a href="?id=5">first</a> <a href="docs/a.html">a</a></body></html>)~");
  Store("www.example.com", "/load.php?only=styles", "text/css; charset=utf-8", "p { color: red }");
  Store("www.example.com", "/style.css", "text/css",
        "@import \"more.css\";\nbody { background: url(img/bg.png) } h1 { background: url('/img/h1.png') }");
  Store("www.example.com", "/more.css", "text/css", "a { background: url(\"http://www.example.com/img/bg.png\") }");
  Store("www.example.com", "/img/bg.png", "image/png", "PNG-bg");
  Store("www.example.com", "/my%20page.html", "text/html", page + "</head><body>sent with its space escaped</body></html>");
  Store("www.example.com", "/img/h1.png", "image/png", "PNG-h1");
  Store("www.example.com", "/docs/", "text/html",
        page + R"~(</head><body><a href="../">up</a> <a href="a.html">a</a> <a href="/load.php?only=styles">s</a></body></html>)~");
  Store("www.example.com", "/docs/a.html", "text/html",
        page + R"~(</head><body><a href="/docs/">docs</a> <img src="/cdn.example.net/img/logo.png"></body></html>)~");
  Store("cdn.example.net", "/img/logo.png", "image/png", "PNG-logo");
  Store("cdn.example.net", "/img/page.html", "text/html", page + R"~(</head><body><a href="logo.png">l</a></body></html>)~");
  const auto stored = Tree(box / "www.example.com");

  const ExportResult r = ExportSite({ctx.site_folder, Utf8ToGbk(box / "out"), false});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(Tree(box / "www.example.com"), stored) << "the stored copy changed";
  EXPECT_EQ(BrokenLinks(box / "out"), std::vector<std::string>{});
  EXPECT_EQ(r.links_live, 1u) << "only /not-stored.html is left to the live site";

  const auto out = Tree(box / "out");
  for (const char* name : {"list.php_id=5.html", "list.php_id=6&x=1.html", "load.php_only=styles.css",
                           "cdn.example.net/img/logo.png", "docs/index.html"})
    EXPECT_TRUE(out.count(name)) << name;
  for (const char* own : {"url.txt", "list.php_id=5", ".sitegrab/index.sqlite"}) EXPECT_FALSE(out.count(own)) << own;
  const std::string& index = out.at("index.html");
  // Kept byte for byte around the links; each link to the file that answers it.
  EXPECT_EQ(index.substr(0, page.size()), page);
  for (const char* link : {R"~(href="list.php_id=5.html")~", R"~(href="list.php_id=6%26x=1.html#end")~",
                           R"~(href="docs/index.html")~", R"~(src="cdn.example.net/img/logo.png")~",
                           R"~(href="http://www.example.com/not-stored.html")~", R"~(href="#top")~",
                           R"~(href="mailto:a@b.c")~", R"~(href="docs@lists.example.org")~"})
    EXPECT_NE(index.find(link), std::string::npos) << link << "\n" << index;
  EXPECT_NE(out.at("list.php_id=6&x=1.html").find(R"~(href="list.php_id=5.html")~"), std::string::npos);
  EXPECT_NE(out.at("docs/a.html").find(R"~(src="../cdn.example.net/img/logo.png")~"), std::string::npos);
  EXPECT_EQ(out.at("list.php_id=5.html").find("<?php"), std::string::npos);
}

TEST_F(PortableCopyTest, RefusesADestinationInsideTheCopyOrInUse) {
  Store("www.example.com", "/", "text/html", "<p>x</p>");
  fs::MakeDirs(Utf8ToGbk(box / "used"));
  ASSERT_TRUE(fs::WriteWhole(Utf8ToGbk(box / "used/file"), "x"));
  for (const std::string& dest : {box / "www.example.com/export", box / "used", box / "missing/parent/out"}) {
    const ExportResult r = ExportSite({ctx.site_folder, Utf8ToGbk(dest), false});
    EXPECT_FALSE(r.ok) << dest;
    EXPECT_FALSE(r.error.empty()) << dest;
  }
  EXPECT_FALSE(fs::Exists(Utf8ToGbk(box / "www.example.com/export")));
}

TEST_F(PortableCopyTest, ZipHoldsTheExportBelowTheSiteFolderName) {
  if (!CanZip()) GTEST_SKIP() << "built without libzip";
  Store("www.example.com", "/", "text/html", "<a href=\"/a.php?b=1\">b</a>");
  Store("www.example.com", "/a.php?b=1", "text/html", "<!DOCTYPE html><p>b</p>");
  const ExportResult r = ExportSite({ctx.site_folder, Utf8ToGbk(box / "site.zip"), true});
  ASSERT_TRUE(r.ok) << r.error;
  const auto zip = fs::ReadWhole(Utf8ToGbk(box / "site.zip"));
  ASSERT_TRUE(zip);
  EXPECT_EQ(zip->substr(0, 2), "PK");
  EXPECT_NE(zip->find("www.example.com/a.php_b=1.html"), std::string::npos);
  EXPECT_NE(zip->find("www.example.com/index.html"), std::string::npos);
  // Only the archive is left beside it.
  EXPECT_EQ(fs::ListDir(Utf8ToGbk(box.Path())).size(), 2u);
}

}  // namespace
}  // namespace sg::portable
