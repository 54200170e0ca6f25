#include "store/capture_store.h"

#include <cerrno>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/notifier.h"
#include "base/text.h"
#include "sandbox.h"
#include "store/path_map.h"
#include "store/query_variant.h"
#include "store_tree.h"

namespace sg {
namespace {

class CaptureStoreTest : public ::testing::Test {
 protected:
  CaptureStoreTest() {
    ctx.site_host = "www.example.com";
    ctx.site_folder = SiteFolderFor(box / "save/", "www.example.com");
    ctx.notifier = &notifier;
    fs::MakeDirs(ctx.site_folder);
  }
  std::string SiteRoot() const { return box / "save/www.example.com"; }
  // Gives "<missing>" for an unreadable file, so a failed comparison shows a readable value
  // instead of an empty optional.
  std::string File(const std::string& rel) const {
    return fs::ReadWhole(SiteRoot() + "/" + rel).value_or("<missing>");
  }
  // The files (not folders) of the site folder with their bytes.
  std::map<std::string, std::string> Files() const {
    // test::Tree lists folders with a trailing '/', and these are skipped; keys are relative to
    // the site root.
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : test::Tree(SiteRoot()))
      if (name.back() != '/') files[name] = bytes;
    return files;
  }
  void Save(std::string_view host, std::string_view path, std::string_view body, std::string_view type = "text/html",
            std::string_view referrer = "") {
    SaveCapturedResponse(ctx, host, path, body, type, referrer);
  }

  test::Sandbox box;
  RecordingNotifier notifier;
  StoreContext ctx;
};

TEST_F(CaptureStoreTest, AddressesLandWhereTheMappingSays) {
  struct Row {
    const char* host;
    const char* path;
    const char* stored;
    const char* variant;
  };
  const Row rows[] = {
      {"www.example.com", "/", "index.html", nullptr},
      {"www.example.com", "/news", "news/index.html", nullptr},
      {"www.example.com", "/news/", "news/index.html", nullptr},
      {"www.example.com", "/news/2013/a.html", "news/2013/a.html", nullptr},
      {"www.example.com", "/v1.2/docs", "v1.2/docs/index.html", nullptr},
      {"www.example.com", "/list.asp?id=5&p=2", "list.asp", "list.asp_id=5&p=2"},
      {"www.example.com", "/show.php?url=http://x.y/z", "show.php", "show.php_url=http___x.y_z"},
      {"www.example.com", "/img/logo.png?v=3", "img/logo.png", nullptr},
      {"www.example.com", "/dir/page?x=1", "dir/page/index.html", "dir/page/index.html_x=1"},
      {"img.example.net", "/a/b.jpg", "img.example.net/a/b.jpg", nullptr},
      {"example.com", "/a.html", "example.com/a.html", nullptr},
      // Escaped UTF-8 is stored under the name it spells; GBK escapes keep their form.
      {"www.example.com", "/%E4%B8%AD.html", "中.html", nullptr},
      {"www.example.com", "/%D6%D0.html", "%D6%D0.html", nullptr},
      {"", "/empty-host.html", "empty-host.html", nullptr},
      {"  www.example.com ", "/trimmed.html", "trimmed.html", nullptr},
  };
  // Each row gets its own sandbox and context copy, because first capture wins and an earlier
  // row's file would otherwise block a later one. The image/png type keeps the body free of link
  // rewriting.
  for (const auto& row : rows) {
    test::Sandbox row_box;
    StoreContext c = ctx;
    c.site_folder = SiteFolderFor(row_box / "save/", "www.example.com");
    SaveCapturedResponse(c, row.host, row.path, "FIRST", "image/png", "");
    std::string root = row_box / "save/www.example.com";
    const std::string stored = fs::ReadWhole(root + "/" + G(row.stored)).value_or("<missing>");
    if (!row.variant) {
      EXPECT_EQ(stored, "FIRST") << row.path;
      continue;
    }
    // The first query's page is the base file, and also its own variant, named by the
    // one line at the base file's head.
    EXPECT_EQ(fs::ReadWhole(root + "/" + row.variant).value_or("<missing>"), "FIRST") << row.path;
    // With a query, the base file is dispatch lines followed by the first body. After one query
    // there is exactly one line, naming the variant file: for "/list.asp?id=5&p=2" that is
    // list.asp_id=5&p=2.
    EXPECT_TRUE(EndsWith(stored, "FIRST")) << row.path;
    EXPECT_EQ(ReadDispatchLines(stored).size(), 1u) << row.path;
    // Saving the same query again replaces the variant file's bytes.
    SaveCapturedResponse(c, row.host, row.path, "SECOND", "image/png", "");
    EXPECT_EQ(fs::ReadWhole(root + "/" + row.variant).value_or("<missing>"), "SECOND") << row.path;
  }
  EXPECT_TRUE(notifier.Texts().empty());
}

TEST_F(CaptureStoreTest, WwwHostCountsAsOwnOnlyBeforeTheSiteHost) {
  ctx.site_host = "example.com";
  Save("www.example.com", "/a.html", "A");
  Save("example.com", "/b.html", "B");
  Save("cdn.example.com", "/c.html", "C");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{
                         {"a.html", "A"}, {"b.html", "B"}, {"cdn.example.com/c.html", "C"}}));
}

// A site on a port of its own: its files lie in the site folder's root, as for port 80;
// another host keeps its port in its folder's name; ":80" is the same as no port.
TEST_F(CaptureStoreTest, HostsWithPortsLandInOneFolderEach) {
  struct Row {
    const char* site_host;
    const char* host;
    const char* stored;  // below the site folder
  };
  const Row rows[] = {
      {"127.0.0.1:8080", "127.0.0.1:8080", "a/b.html"},
      {"127.0.0.1:8080", "127.0.0.1:8081", "127.0.0.1_8081/a/b.html"},
      {"127.0.0.1:8080", "127.0.0.1", "127.0.0.1/a/b.html"},
      {"www.example.com", "www.example.com:80", "a/b.html"},
      {"www.example.com:80", "www.example.com", "a/b.html"},
      {"example.com:8080", "www.example.com:8080", "a/b.html"},
      {"www.example.com", "cdn.example.com:8081", "cdn.example.com_8081/a/b.html"},
      {"www.example.com", "img.example.net:80", "img.example.net/a/b.html"},
  };
  for (const Row& r : rows) {
    test::Sandbox row_box;
    StoreContext c = ctx;
    c.site_host = r.site_host;
    c.site_folder = SiteFolderFor(row_box / "save/", "site");
    SaveCapturedResponse(c, r.host, "/a/b.html", "BODY", "text/html", "");
    std::map<std::string, std::string> files;
    for (const auto& [name, bytes] : test::Tree(row_box / "save/site"))
      if (name.back() != '/') files[name] = bytes;
    EXPECT_EQ(files, (std::map<std::string, std::string>{{r.stored, "BODY"}})) << r.site_host << " / " << r.host;
  }
}

// Absolute links to the site's own host and port become root-relative; another host on
// another port becomes its folder's first segment, where the preview servers look.
TEST_F(CaptureStoreTest, LinksOfASiteOnAPortPointWhereItsFilesLie) {
  ctx.site_host = "127.0.0.1:8080";
  Save("127.0.0.1:8080", "/p.html",
       "<!DOCTYPE html>\n<html>\n<head></head>\n<a href=\"http://127.0.0.1:8080/x/y.html\">own</a>"
       "<img src=\"http://127.0.0.1:8081/i.png\">");
  EXPECT_EQ(File("p.html"),
            "<!DOCTYPE html>\n<html>\n<head></head>\n<a href=\"/x/y.html\">own</a><img src=\"/127.0.0.1:8081/i.png\">");
}

TEST_F(CaptureStoreTest, FirstCaptureWinsWhileProcessPageParametersIsOn) {
  Save("www.example.com", "/news/a.html", "FIRST");
  Save("www.example.com", "/news/a.html", "SECOND");
  EXPECT_EQ(File("news/a.html"), "FIRST");
  // With process_page_parameters off, a repeat save overwrites, and every query collapses onto the
  // base file: list.asp holds the last body, L2, with no variants or dispatch lines.
  ctx.process_page_parameters = false;
  Save("www.example.com", "/news/a.html", "THIRD");
  Save("www.example.com", "/list.asp?id=1", "L1");
  Save("www.example.com", "/list.asp?id=2", "L2");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"news/a.html", "THIRD"}, {"list.asp", "L2"}}));
}

TEST_F(CaptureStoreTest, QueryVariantsOfAPage) {
  const std::string line1 = AspDispatchLine("id=1", "list.asp_id=1");
  const std::string line2 = AspDispatchLine("id=2", "list.asp_id=2");
  Save("www.example.com", "/list.asp?id=1", "ONE");
  // Every save adds a line, even for a repeated query, while the body below the lines stays the
  // first one ("ONE"); only the variant file takes "ONE AGAIN".
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"list.asp", line1 + "ONE"}, {"list.asp_id=1", "ONE"}}));
  Save("www.example.com", "/list.asp?id=2", "TWO");
  Save("www.example.com", "/list.asp?id=1", "ONE AGAIN");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"list.asp", line1 + line2 + line1 + "ONE"},
                                                         {"list.asp_id=1", "ONE AGAIN"},
                                                         {"list.asp_id=2", "TWO"}}));
}

TEST_F(CaptureStoreTest, InjectedQueryStaysInsideTheLiteral) {
  Save("www.example.com", "/p.php?a=1", "BASE");
  Save("www.example.com", "/p.php?x=' || system('id') || '", "V");
  // The line compares the query as received, the file name has '|' sanitised away; in
  // both the quotes stay and are escaped.
  const std::string q = "x=' __ system('id') __ '";
  // The newest dispatch line stands in front of the older a=1 line. In the literal each quote is
  // backslash-escaped, and in the include name '|' becomes '_'.
  EXPECT_EQ(File("p.php"), "<?php $_SERVER['QUERY_STRING'] == 'x=\\' || system(\\'id\\') || \\'' && exit(include('p.php_" +
                               std::string("x=\\' __ system(\\'id\\') __ \\''));?>") +
                               PhpDispatchLine("a=1", "p.php_a=1") + "BASE");
  EXPECT_EQ(File("p.php_" + q), "V");
}

TEST_F(CaptureStoreTest, EmptyBodyWritesNothingAndCreatesNoFolder) {
  // Compares the whole sandbox, so even an empty folder made for the empty body would fail the
  // test.
  auto before = test::Tree(box.Path());
  Save("www.example.com", "/deep/dir/a.html", "");
  Save("other.example.net", "/x.js", "");
  EXPECT_EQ(test::Tree(box.Path()), before);
}

TEST_F(CaptureStoreTest, LinksAreRewrittenForTextButNotForMedia) {
  const std::string page = "<a href=\"http://www.example.com/a/b.html\"> <img src=\"http://cdn.example.net/x.png\">";
  Save("www.example.com", "/p.html", page, "text/html");
  Save("www.example.com", "/photo.jpg", page, "image/jpeg");
  // For text, an own-host absolute link becomes root-relative and another host becomes the first
  // path segment; the image/jpeg copy keeps the page byte for byte.
  EXPECT_EQ(File("p.html"), "<a href=\"/a/b.html\"> <img src=\"/cdn.example.net/x.png\">");
  EXPECT_EQ(File("photo.jpg"), page);
}

TEST_F(CaptureStoreTest, LongPathIsShortenedAndTheReferringPageRepaired) {
  const std::string long_name = std::string(300, 'n') + ".html";
  const std::string request = "/news/" + long_name;
  const std::string other_request = "/a/" + std::string(300, 'i') + ".jpg";
  const std::string page = "<a href=\"" + request + "\"></a><img src=\"/img.example.net" + other_request + "\">";
  // If the first write fails because news does not exist yet, the folder is made and the write
  // retried.
  ASSERT_TRUE(fs::WriteWhole(SiteRoot() + "/news/index.html", page) || (fs::MakeDirs(SiteRoot() + "/news") &&
                                                                        fs::WriteWhole(SiteRoot() + "/news/index.html", page)));
  const std::string referrer = "http://www.example.com/news/index.html";
  Save("www.example.com", request, "LONG", "text/html", referrer);
  Save("img.example.net", other_request, "IMG", "image/jpeg", referrer);

  const std::string folder = NormalisedSiteFolder(ctx);
  std::string full = folder + "\\news\\" + long_name;
  std::string shortened = ShortenLongPath(ctx, full);
  // 220 is the length the shortened full path is cut to.
  ASSERT_EQ(shortened.size(), 220u);
  EXPECT_EQ(fs::ReadWhole(shortened).value_or("<missing>"), "LONG");
  std::string other_full = folder + "\\img.example.net\\a\\" + std::string(300, 'i') + ".jpg";
  std::string other_short = ShortenLongPath(ctx, other_full);
  EXPECT_EQ(fs::ReadWhole(other_short).value_or("<missing>"), "IMG");

  std::string relative = ReplacedAll(shortened.substr(folder.size()), "\\", "/");
  // The extra 16 skips "\\img.example.net" (1 + 15 bytes), because the repaired link keeps
  // "/img.example.net" and only the part after it is replaced.
  std::string other_relative = ReplacedAll(other_short.substr(folder.size() + 16), "\\", "/");
  EXPECT_EQ(File("news/index.html"),
            "<a href=\"" + relative + "\"></a><img src=\"/img.example.net" + other_relative + "\">");
  EXPECT_TRUE(notifier.Texts().empty());
}

TEST_F(CaptureStoreTest, ConcurrentRepairsOfOnePageAreAllKept) {
  // Each save rewrites the same referring page; the store lock keeps every rewrite.
  constexpr int kThreads = 8;
  std::vector<std::string> requests;
  std::string page;
  // Eight requests, each with a 300-byte name of a different letter ('a' + i), all linked from one
  // index page.
  for (int i = 0; i < kThreads; ++i) {
    requests.push_back("/p" + std::to_string(i) + "/" + std::string(300, 'a' + i) + ".html");
    page += "<a href=\"" + requests.back() + "\">";
  }
  ASSERT_TRUE(fs::WriteWhole(SiteRoot() + "/index.html", page));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { Save("www.example.com", requests[i], "X", "text/html", "http://www.example.com/"); });
  for (auto& t : threads) t.join();
  std::string repaired = File("index.html");
  // No original link is left, and the store holds the eight saved pages plus index.html, nine
  // files in all.
  for (const auto& r : requests) EXPECT_EQ(repaired.find(r), std::string::npos) << r.substr(0, 10);
  EXPECT_EQ(Files().size(), static_cast<std::size_t>(kThreads) + 1);
}

TEST_F(CaptureStoreTest, AbsurdlyLongAddressIsStoredUnderTheShortenedName) {
  std::string path = "/";
  // 20000 segments of 11 bytes each: 220000 bytes before the file name.
  for (int i = 0; i < 20000; ++i) path += "aaaaaaaaaa/";  // 220 KB
  path += "x.html";
  Save("www.example.com", path, "DEEP");
  std::string copy = path;
  std::string shortened = ShortenLongPath(ctx, StoreFullPath(ctx, "", copy));
  EXPECT_EQ(fs::ReadWhole(shortened).value_or("<missing>"), "DEEP");
  EXPECT_TRUE(notifier.Texts().empty());
}

TEST_F(CaptureStoreTest, SegmentTooLongForLinuxIsStoredUnderAFittedName) {
  // 85 double-byte characters: 170 bytes here, 255 + 5 bytes on disk; the path stays
  // under the length limit, so only the segment rule applies.
  std::string name;
  for (int i = 0; i < 85; ++i) name += G("页");
  std::string path = "/" + name + ".html";
  // If the sandbox path plus the page path passes 220 bytes, the length rule would shorten it too
  // and the test would no longer isolate the segment rule.
  if (NormalisedSiteFolder(ctx).size() + path.size() > 220u) GTEST_SKIP() << "temporary folder path too long";
  Save("www.example.com", path, "PAGE");
  EXPECT_TRUE(notifier.Texts().empty());
  auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second, "PAGE");
  std::string lookup = path;
  // Readers find it through the same guard that every store path passes.
  auto on_disk = ConfinedStorePath(ctx, StoreFullPath(ctx, "", lookup));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(fs::ReadWhole(*on_disk).value_or("<missing>"), "PAGE");
}

TEST_F(CaptureStoreTest, DeepAddressMakesOnlyTheFoldersOfItsShortenedName) {
  std::string path;
  // 5000 "/d" segments, 10000 bytes, well past the length limit.
  for (int i = 0; i < 5000; ++i) path += "/d";
  path += "/page.html";
  Save("www.example.com", path, "DEEP");
  auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.begin()->second, "DEEP");
  EXPECT_TRUE(notifier.Messages().empty());
  // Folders appear in the tree with a trailing '/'; none of them may be left empty.
  for (const auto& [name, bytes] : test::Tree(SiteRoot()))
    if (name.back() == '/') {
      EXPECT_FALSE(fs::ListDir(SiteRoot() + "/" + name).empty()) << "empty folder " << name.substr(0, 40);
    }
}

// A name that one address needs as a file and another as a folder: the file becomes the
// folder's index.html (where its address maps from then on), whichever came first, and
// nothing fails.
TEST_F(CaptureStoreTest, FileFolderClashMakesTheFileTheFoldersIndex) {
  // The file /a.b comes first and the folder /a.b/ second; d.e does the opposite.
  Save("www.example.com", "/a.b", "FILE");
  Save("www.example.com", "/a.b/c.html", "CHILD");
  // The other way round: a folder where the file would go.
  Save("www.example.com", "/d.e/f.html", "F");
  Save("www.example.com", "/d.e", "LATER");
  EXPECT_EQ(Files(), (std::map<std::string, std::string>{{"a.b/c.html", "CHILD"},
                                                         {"a.b/index.html", "FILE"},
                                                         {"d.e/f.html", "F"},
                                                         {"d.e/index.html", "LATER"}}));
  EXPECT_TRUE(notifier.Messages().empty());
  // Found where it went: the first capture still wins.
  Save("www.example.com", "/a.b", "AGAIN");
  // A.b now maps to a.b/index.html, which already exists, so the repeat save is dropped.
  EXPECT_EQ(File("a.b/index.html"), "FILE");
}

TEST_F(CaptureStoreTest, HostilePathsAndHostsStayInsideTheSiteFolder) {
  ASSERT_TRUE(fs::WriteWhole(box / "victim.html", "KEEP"));
  ASSERT_TRUE(fs::WriteWhole(box / "save/victim.html", "KEEP"));
  struct Row {
    std::string host;
    std::string path;
  };
  const Row rows[] = {
      {"www.example.com", "/../victim.html"},
      {"www.example.com", "/../../victim.html"},
      {"www.example.com", "/..\\..\\victim.html"},
      {"www.example.com", "/a/../../../victim.html"},
      {"www.example.com", "/../../x/"},
      {"www.example.com", "/..?x=1"},
      {"www.example.com", "/../..?x=1"},
      {"www.example.com", "\\..\\..\\victim.html"},
      {"www.example.com", "/./.././victim.html"},
      {"www.example.com", std::string("/a\0/../../victim.html", 21)},
      {"www.example.com", "/\xA2\\..\\..\\victim.html"},  // a backslash the fs layer cannot pair
      {"www.example.com", "C:\\victim.html"},
      {"www.example.com", "/%2e%2e/%2e%2e/victim.html"},
      {"..", "/victim.html"},
      {"../..", "/victim.html"},
      {"..\\..", "/victim.html"},
      {"/tmp", "/victim.html"},
      {"a/../..", "/victim.html"},
  };
  for (const auto& row : rows) {
    Save(row.host, row.path, "EVIL");
    // The same path with a query goes through the variant writer, which names files differently.
    Save(row.host, row.path + "?q=1", "EVIL");  // also through the query-variant writer
  }
  // Anything outside the site folder other than the two planted victims and save/ itself fails the
  // check.
  for (const auto& [name, bytes] : test::Tree(box.Path()))
    EXPECT_TRUE(name == "victim.html" || name == "save/" || name == "save/victim.html" ||
                name.rfind("save/www.example.com/", 0) == 0)
        << name;
  EXPECT_EQ(fs::ReadWhole(box / "victim.html"), "KEEP");
  EXPECT_EQ(fs::ReadWhole(box / "save/victim.html"), "KEEP");
}

TEST_F(CaptureStoreTest, NeverWritesThroughASymlinkInTheSiteFolder) {
  ASSERT_EQ(::mkdir((box / "outside").c_str(), 0755), 0);
  // The link inside the site folder points to a folder outside it; none of the three saves, into
  // it, below it or onto it, may put anything there.
  ASSERT_EQ(::symlink((box / "outside").c_str(), (SiteRoot() + "/link").c_str()), 0);
  Save("www.example.com", "/link/x.html", "EVIL");
  Save("www.example.com", "/link/sub/y.html", "EVIL");
  Save("www.example.com", "/link", "EVIL");
  EXPECT_TRUE(test::Tree(box / "outside").empty());
}

TEST_F(CaptureStoreTest, ReferrerRepairFindsTheLinkInEveryForm) {
  // The request and the referrer arrive escaped; the referring page is stored under its
  // readable name and links the address raw in its own encoding, or escaped.
  const std::string request = "/%E6%96%B0/%E9%95%BF.html";
  const std::string referrer = "http://www.example.com/%E6%96%B0/index.html";
  const std::string utf8_head = "<meta charset=\"utf-8\">";
  struct Row {
    std::string page, repaired;
  };
  // Rows: a GBK page with the raw link, a UTF-8 page that says so in its meta tag, a page with the
  // escaped link, and a link to another page, which must stay as it is.
  const Row rows[] = {
      {G("<a href=\"/新/长.html\">"), "<a href=\"/short\">"},
      {utf8_head + "<a href=\"/新/长.html\">", utf8_head + "<a href=\"/short\">"},
      {"<a href=\"" + request + "\">", "<a href=\"/short\">"},
      {G("<a href=\"/新/短.html\">"), G("<a href=\"/新/短.html\">")},
  };
  // The folder is made under its readable GBK name, which the escaped first segment of the
  // referrer must map to.
  ASSERT_TRUE(fs::MakeDirs(SiteRoot() + G("/新")));
  for (const Row& r : rows) {
    ASSERT_TRUE(fs::WriteWhole(SiteRoot() + G("/新/index.html"), r.page));
    FixReferrerLinks(ctx, request, "/short", referrer);
    EXPECT_EQ(File(G("新/index.html")), r.repaired) << r.page;
  }
}

TEST_F(CaptureStoreTest, ReferrerRepairNeverTouchesPagesOutsideTheSiteFolder) {
  const std::string request = "/news/" + std::string(300, 'n') + ".html";
  ASSERT_TRUE(fs::WriteWhole(box / "victim.html", request));
  ASSERT_EQ(::mkdir((box / "outside").c_str(), 0755), 0);
  ASSERT_TRUE(fs::WriteWhole(box / "outside/page.html", request));
  ASSERT_EQ(::symlink((box / "outside").c_str(), (SiteRoot() + "/link").c_str()), 0);
  // These referrers climb out with "..", use backslashes, name another host, carry an absolute
  // sandbox path, or go through the symlink; the victims hold the request text, so any repair
  // would change them.
  const std::string referrers[] = {
      "http://www.example.com/../../victim.html",
      "http://www.example.com/..\\..\\victim.html",
      "http://other.net/../../victim.html",
      "http://www.example.com/" + box.Path() + "/victim.html",
      "http://www.example.com/link/page.html",
  };
  for (const auto& r : referrers) {
    FixReferrerLinks(ctx, request, "/short", r);
    Save("www.example.com", request, "LONG", "text/html", r);
  }
  EXPECT_EQ(fs::ReadWhole(box / "victim.html"), request);
  EXPECT_EQ(fs::ReadWhole(box / "outside/page.html"), request);
}

// Runs what under a file size limit of limit bytes (a write past it fails with EFBIG, as
// a full disk fails one).
template <class What>
void UnderFileSizeLimit(rlim_t limit, What what) {
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // SIGXFSZ is ignored, so a write past the limit fails with EFBIG instead of ending the process.
  // The old limit and handler are put back afterwards.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = limit;
  ::setrlimit(RLIMIT_FSIZE, &small);
  what();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
}

TEST_F(CaptureStoreTest, WriteFailureWithoutNotifierGoesToStderr) {
  // Without a notifier, the failure report must reach stderr and name the path.
  ctx.notifier = nullptr;
  testing::internal::CaptureStderr();
  // The limit leaves room for the captured stderr, which goes to a file too.
  UnderFileSizeLimit(16384, [&] {
    // 65536 bytes is four times the 16384-byte limit, so the write cannot succeed.
    std::string body(65536, 'x');
    StoreResponse response;
    response.path = "/a.b";
    SiteStore(ctx).Save(response, body);
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("a.b"), std::string::npos) << err;
}

// A write that fails (here past the file size limit, as on a full disk) removes the
// folders it made.
TEST_F(CaptureStoreTest, AFailedWriteLeavesNoFoldersMadeForIt) {
  const SiteStore store(ctx);
  StoreResult r;
  UnderFileSizeLimit(1024, [&] {
    std::string body(4096, 'x');
    StoreResponse response;
    response.path = "/deep/er/still/page.html";
    response.origin = StoreOrigin::Crawl;
    r = store.Save(response, body);
  });
  // The result carries the errno of the failed write.
  EXPECT_EQ(r.kind, StoreResult::Kind::Failed);
  EXPECT_EQ(r.error, EFBIG);
  EXPECT_FALSE(std::filesystem::exists(SiteRoot() + "/deep")) << "no empty folders stay";
  EXPECT_TRUE(std::filesystem::is_directory(SiteRoot())) << "the site folder itself stays";

  // A captured body streamed to its file: the write fails part-way, the capture gives it
  // up, and neither its temporary file nor the folders made for it stay.
  UnderFileSizeLimit(1024, [&] {
    CapturedFile::Opening opening{};
    auto file = CapturedFile::Open(ctx, "www.example.com", "/big/a/b/huge.bin", "application/octet-stream", "",
                                   opening);
    ASSERT_EQ(opening, CapturedFile::Opening::Opened);
    const std::string body(4096, 'y');
    // Only part of the 4096 bytes fits under the 1024-byte limit. The file is dropped without
    // Commit when the lambda ends, which removes the folders made for it.
    EXPECT_LT(::write(file->Fd(), body.data(), body.size()), static_cast<ssize_t>(body.size()));
  });
  EXPECT_FALSE(std::filesystem::exists(SiteRoot() + "/big")) << "no empty folders stay";
  // A committed one keeps its folders.
  CapturedFile::Opening opening{};
  auto file = CapturedFile::Open(ctx, "www.example.com", "/kept/page.bin", "application/octet-stream", "", opening);
  ASSERT_EQ(opening, CapturedFile::Opening::Opened);
  ASSERT_EQ(::write(file->Fd(), "bytes", 5), 5);
  // Commit keeps the file under its mapped name; after reset, the bytes are read there.
  file->Commit();
  file.reset();
  EXPECT_EQ(File("kept/page.bin"), "bytes");
}

}  // namespace
}  // namespace sg
