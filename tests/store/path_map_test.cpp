/*
 * Tests how a requested host and path become a file under the site folder, with backslash
 * separators. The end-to-end mapping is checked against one shared table, then each helper on its
 * own. Several helpers take the caller's path by reference and rewrite its separators, so each
 * test also checks that string after the call. Double-byte characters whose second byte is 0x5C
 * are checked to stay whole. The URL helpers and the long-path shortening are checked separately.
 */
#include "store/path_map.h"

#include <gtest/gtest.h>

#include "base/md5.h"
#include "base/text.h"

namespace sg {
namespace {

// The mapping table: request host and path -> file below the site folder (and the
// query variant file, when the page gets one).
struct MappingRow {
  const char* host;
  const char* path;
  const char* stored;
  const char* variant;
};
// A last segment with no dot becomes a folder holding index.html ("/download", "/v1.2/docs"). A
// query never reaches the stored name. A port's ':' becomes '_' in the host folder.
const MappingRow kMappings[] = {
    {"www.example.com", "/", "index.html", nullptr},
    {"www.example.com", "/index.html", "index.html", nullptr},
    {"www.example.com", "/news", "news\\index.html", nullptr},
    {"www.example.com", "/news/", "news\\index.html", nullptr},
    {"www.example.com", "/news/2013/a.html", "news\\2013\\a.html", nullptr},
    {"www.example.com", "/v1.2/docs", "v1.2\\docs\\index.html", nullptr},
    {"www.example.com", "/list.asp?id=5&p=2", "list.asp", "list.asp_id=5&p=2"},
    {"www.example.com", "/show.php?url=http://x.y/z", "show.php", "show.php_url=http___x.y_z"},
    {"www.example.com", "/img/logo.png?v=3", "img\\logo.png", nullptr},
    {"www.example.com", "/dir/page?x=1", "dir\\page\\index.html", "dir\\page\\index.html_x=1"},
    {"img.example.net", "/a/b.jpg", "img.example.net\\a\\b.jpg", nullptr},
    {"example.com", "/a.html", "example.com\\a.html", nullptr},
    {"www.example.com", "/%E4%B8%AD.html", "%E4%B8%AD.html", nullptr},
    {"www.example.com", "/download", "download\\index.html", nullptr},
    {"img.example.net:8080", "/a.png", "img.example.net_8080\\a.png", nullptr},
};

TEST(StoreFullPath, MapsTheTableOfAddresses) {
  StoreContext ctx;
  ctx.site_host = "www.example.com";
  ctx.site_folder = "C:\\save\\www.example.com";
  for (const auto& row : kMappings) {
    // An empty host stands for the site's own host, so only other hosts get a first folder of
    // their own below the site folder.
    bool own = std::string_view(row.host) == ctx.site_host;
    std::string path = row.path;
    EXPECT_EQ(StoreFullPath(ctx, own ? "" : row.host, path), std::string("C:\\save\\www.example.com\\") + row.stored)
        << row.host << row.path;
  }
}

TEST(StoreDirectoryPath, IsTheFolderOfTheStoredFile) {
  StoreContext ctx;
  ctx.site_host = "www.example.com";
  // The mixed "/\\" in the folder shows that both separator kinds, and a doubled run, end up as
  // single backslashes in the result.
  ctx.site_folder = "/home/u/Desktop/\\www.example.com";
  std::string path = "/news/2013/a.html";
  EXPECT_EQ(StoreDirectoryPath(ctx, "", path), "\\home\\u\\Desktop\\www.example.com\\news\\2013\\");
  // The caller's path is rewritten to backslashes in place as a side effect.
  EXPECT_EQ(path, "\\news\\2013\\a.html");
  path = "/";
  EXPECT_EQ(StoreDirectoryPath(ctx, "", path), "\\home\\u\\Desktop\\www.example.com\\");
  path = "/a/b.jpg";
  EXPECT_EQ(StoreDirectoryPath(ctx, "img.example.net", path), "\\home\\u\\Desktop\\www.example.com\\img.example.net\\a\\");
}

TEST(DirectoryPart, GivesTheBackslashDirectoryAndRewritesTheCallersPath) {
  struct Row {
    std::string path;
    std::string directory;
    std::string path_after;
  };
  // A last segment without a dot counts as a folder, and the query is cut off before segments are
  // counted. So "/" and "/list.asp?..." both give a doubled backslash, while "/dir/page?x=1" gives
  // "\\dir\\page\\". Slashes inside the query still turn into backslashes in the caller's path.
  const Row rows[] = {
      {"/", "\\\\", "\\"},
      {"/news", "\\news\\", "\\news"},
      {"/news/", "\\news\\\\", "\\news\\"},
      {"/news/2013/a.html", "\\news\\2013\\", "\\news\\2013\\a.html"},
      {"/v1.2/docs", "\\v1.2\\docs\\", "\\v1.2\\docs"},
      {"/list.asp?id=5&p=2", "\\\\", "\\list.asp?id=5&p=2"},
      {"/dir/page?x=1", "\\dir\\page\\", "\\dir\\page?x=1"},
      {"/show.php?url=http://x.y/z", "\\\\", "\\show.php?url=http:\\\\x.y\\z"},
      {"/a/b.c/list.asp?u=/x/", "\\a\\b.c\\\\", "\\a\\b.c\\list.asp?u=\\x\\"},
      {"a.html", "", "a.html"},
      {"page?x=1", "page\\", "page?x=1"},
      {"", "", ""},
  };
  for (const auto& r : rows) {
    std::string path = r.path;
    EXPECT_EQ(DirectoryPart(path), r.directory) << r.path;
    EXPECT_EQ(path, r.path_after) << r.path;
  }
}

TEST(FileNamePart, GivesTheNameOrIndexHtmlAndRewritesToSlashes) {
  struct Row {
    std::string path;
    std::string name;
    std::string path_after;
  };
  // The name is the segment after the last slash, before any query. It is index.html when that
  // segment has no dot or the path has no slash at all. Backslashes in the caller's path become
  // slashes.
  const Row rows[] = {
      {"/", "index.html", "/"},
      {"/index.html", "index.html", "/index.html"},
      {"/news", "index.html", "/news"},
      {"/news/", "index.html", "/news/"},
      {"\\news\\2013\\a.html", "a.html", "/news/2013/a.html"},
      {"/list.asp?id=5&p=2", "list.asp", "/list.asp?id=5&p=2"},
      {"/show.php?url=http://x.y/z", "show.php", "/show.php?url=http://x.y/z"},
      {"/dir/page?x=1", "index.html", "/dir/page?x=1"},
      {"list.asp?id=1", "list.asp", "list.asp?id=1"},
      {"a.html", "index.html", "a.html"},  // no slash at all
      {"/download", "index.html", "/download"},
      {"/a/http://b.html", "b.html", "/a/http://b.html"},
  };
  for (const auto& r : rows) {
    std::string path = r.path;
    EXPECT_EQ(FileNamePart(path), r.name) << r.path;
    EXPECT_EQ(path, r.path_after) << r.path;
  }
}

TEST(FileNamePart, KeepsDoubleByteCharactersWhole) {
  // 0x95 0x5C is one character whose second byte looks like a backslash.
  std::string path = "/dir/\x95\x5C.html";
  EXPECT_EQ(FileNamePart(path), "\x95\x5C.html");
  EXPECT_EQ(path, "/dir/\x95\x5C.html");
  std::string back = "\\dir\\\x95\x5C.html";
  // The same trail byte does not end a directory segment either.
  EXPECT_EQ(DirectoryPart(back), "\\dir\\");
}

// The extension is what follows the last dot. A slash after that dot gives none, a trailing dot
// gives none, and a name with no dot at all comes back whole, as "abc" shows.
TEST(ExtensionOf, Cases) {
  EXPECT_EQ(ExtensionOf("a.html"), "html");
  EXPECT_EQ(ExtensionOf("x.tar.gz"), "gz");
  EXPECT_EQ(ExtensionOf("a.b/c"), "");
  EXPECT_EQ(ExtensionOf("dir/c"), "");
  EXPECT_EQ(ExtensionOf("abc"), "abc");
  EXPECT_EQ(ExtensionOf("a."), "");
}

// Only these eleven lower-case endings count; "Js" and "PNG" do not.
TEST(IsStaticExtension, ExactListCaseSensitive) {
  for (const char* e : {"png", "jpg", "gif", "bmp", "jpeg", "swf", "flv", "mp4", "js", "css", "xml"})
    EXPECT_TRUE(IsStaticExtension(e)) << e;
  for (const char* e : {"PNG", "html", "asp", "", "json", "Js"}) EXPECT_FALSE(IsStaticExtension(e)) << e;
}

TEST(EffectiveQuery, EmptyForStaticTypesAndPathsWithoutQuery) {
  struct Row {
    const char* path;
    const char* query;
  };
  // Everything after the first '?' is the query, so "q=a?b" keeps its second '?'. A static
  // extension such as png or js drops the query entirely.
  const Row rows[] = {
      {"/img/logo.png?v=3", ""}, {"/list.asp?id=5&p=2", "id=5&p=2"}, {"/dir/page?x=1", "x=1"},
      {"/a.asp", ""},            {"/s.js?v=1", ""},                    {"/a.php?q=a?b", "q=a?b"},
  };
  for (const auto& r : rows) {
    std::string path = r.path;
    EXPECT_EQ(EffectiveQuery(path), r.query) << r.path;
  }
  // Here the path is rewritten with forward slashes, the reverse of what DirectoryPart does.
  std::string back = "\\a\\list.asp?id=1";
  EffectiveQuery(back);
  EXPECT_EQ(back, "/a/list.asp?id=1");
}

TEST(SanitiseQuery, ReplacesReservedCharactersAndWritesBack) {
  // Each character that Windows file names cannot hold becomes '_', both in the return value and
  // in the argument.
  std::string q = "a?b*c|d<e>f/g\\h:i\"j";
  EXPECT_EQ(SanitiseQuery(q), "a_b_c_d_e_f_g_h_i_j");
  EXPECT_EQ(q, "a_b_c_d_e_f_g_h_i_j");
  std::string ordinary = "id=5&p=2";
  EXPECT_EQ(SanitiseQuery(ordinary), "id=5&p=2");
  std::string url = "url=http://x.y/z";
  EXPECT_EQ(SanitiseQuery(url), "url=http___x.y_z");
  std::string gbk = "q=\x95\x5C";  // the trail byte is not a backslash
  EXPECT_EQ(SanitiseQuery(gbk), "q=\x95\x5C");
}

TEST(NormalisePath, CollapsesSeparatorRuns) {
  struct Row {
    std::string path;
    std::string normal;
  };
  // Runs of any length and of either separator collapse to one backslash. In the last row the 0x5C
  // trail byte belongs to its character, so only the pair after it collapses.
  const Row rows[] = {
      {"C:\\a\\\\b//c", "C:\\a\\b\\c"},
      {"/tmp//x///y////z", "\\tmp\\x\\y\\z"},
      {"a\\\\\\\\\\b", "a\\b"},                   // five
      {"a" + std::string(16, '\\') + "b", "a\\b"},  // sixteen
      {"C:\\save\\\\www.example.com\\\\index.html", "C:\\save\\www.example.com\\index.html"},
      {"\x95\x5C\\\\x", "\x95\x5C\\x"},
  };
  for (const auto& r : rows) {
    std::string path = r.path;
    EXPECT_EQ(NormalisePath(path), r.normal) << r.path;
    EXPECT_EQ(path, r.normal);
  }
}

TEST(ShortenLongPath, CutsAt188BytesAndAppendsTheDigest) {
  // A path of up to 220 bytes stays as it is. A longer one keeps its first 188 bytes and gains the
  // 32-character MD5 hex digest of the whole path, which makes 220 bytes again. So 221 bytes is
  // the first length that gets cut.
  std::string p300 = "C:\\site\\" + std::string(300 - 8, 'a');
  ASSERT_EQ(p300.size(), 300u);
  std::string s = ShortenLongPath(p300);
  EXPECT_EQ(s.size(), 220u);
  EXPECT_EQ(s, p300.substr(0, 188) + Md5Hex(p300));
  std::string p220 = p300.substr(0, 220);
  EXPECT_EQ(ShortenLongPath(p220), p220);
  std::string p221 = p300.substr(0, 221);
  EXPECT_EQ(ShortenLongPath(p221), p221.substr(0, 188) + Md5Hex(p221));
}

TEST(HostOfUrl, LowerCasedHostWithOrWithoutPort) {
  // Host letters are lower-cased, and true as the second argument drops the port. A text without a
  // scheme is read from its start.
  EXPECT_EQ(HostOfUrl("http://WWW.Example.com:8080/a", false), "www.example.com:8080");
  EXPECT_EQ(HostOfUrl("http://WWW.Example.com:8080/a", true), "www.example.com");
  EXPECT_EQ(HostOfUrl("https://Secure.example.net/x", false), "secure.example.net");
  EXPECT_EQ(HostOfUrl("https://secure.example.net:443", true), "secure.example.net");
  EXPECT_EQ(HostOfUrl("www.example.com/a", false), "www.example.com");
  EXPECT_EQ(HostOfUrl("http://a.com", false), "a.com");
  EXPECT_EQ(HostOfUrl("", false), "");
}

TEST(NormaliseUrl, RemovesDoubledSlashesAfterTheScheme) {
  // Extra slashes after the scheme's "//" and inside the path are removed, and backslashes become
  // slashes first, so "\\\\" also collapses.
  EXPECT_EQ(NormaliseUrl("http://127.0.0.1:4416///index.htm"), "http://127.0.0.1:4416/index.htm");
  EXPECT_EQ(NormaliseUrl("http:///www.example.net/a.js"), "http://www.example.net/a.js");
  EXPECT_EQ(NormaliseUrl("http://a.com\\b\\\\c.js"), "http://a.com/b/c.js");
  EXPECT_EQ(NormaliseUrl("http://127.0.0.1:4416//news//index.html"), "http://127.0.0.1:4416/news/index.html");
}

TEST(SiteRelativeDirectory, OwnHostFromTheRootOtherHostsAsAFirstFolder) {
  const char* site = "www.example.com";
  // The own host, over http or https, maps from the root with a leading backslash. Other hosts
  // start with their name and no leading backslash. A query path gives the same doubled backslash
  // that DirectoryPart gives.
  EXPECT_EQ(SiteRelativeDirectory("http://www.example.com/dir/a.html", site), "\\dir\\");
  EXPECT_EQ(SiteRelativeDirectory("http://img.example.net/a/b.jpg", site), "img.example.net\\a\\");
  EXPECT_EQ(SiteRelativeDirectory("https://www.example.com/dir/a.html", site), "\\dir\\");
  EXPECT_EQ(SiteRelativeDirectory("https://img.example.net/x/y.png", site), "img.example.net\\x\\");
  EXPECT_EQ(SiteRelativeDirectory("http://www.example.com/list.asp?id=1", site), "\\\\");
  EXPECT_EQ(SiteRelativeDirectory("http://www.example.com/news", site), "\\news\\");
}

}  // namespace
}  // namespace sg
