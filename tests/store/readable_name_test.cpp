#include "store/readable_name.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "base/text.h"
#include "sandbox.h"
#include "store/path_map.h"
#include "store/site_store.h"

namespace sg {
namespace {

TEST(ReadableRequestPath, DecodesTextKeepsWhatWouldChangeTheMeaning) {
  struct Row {
    const char* sent;
    std::string readable;  // GBK, as the store's paths hold it
  };
  const Row rows[] = {
      {"/a.html", "/a.html"},
      {"/%E4%B8%AD%E6%96%87/%e9%a1%b5.html", G("/中文/页.html")},
      {"/a%20b.html", "/a b.html"},
      {"/a%2Fb%5Cc%25d%3Fe%23f%E4%B8%AD.html", G("/a%2Fb%5Cc%25d%3Fe%23f中.html")},  // separators stay escaped
      {"/%E4%B8%AD/%D6%D0.html", G("/中/%D6%D0.html")},       // a GBK escape in a path is no UTF-8: kept
      {"/%ED%95%9C.html", "/%ED%95%9C.html"},                 // Hangul, which GBK cannot write: kept
      {"/%2E%2E/%2e/x.html", "/%2E%2E/%2e/x.html"},           // never a dot segment
      {"/a%00b%0D%0A.html", "/a%00b%0D%0A.html"},
      {"/\xD6\xD0%20.html", "/\xD6\xD0%20.html"},             // raw bytes beside escapes: as sent
      {"/s.php?q=%E4%B8%AD&t=a%26b%3Dc%2Bd", G("/s.php?q=中&t=a%26b%3Dc%2Bd")},
      {"/s.php?q=%D6%D0%CE%C4", G("/s.php?q=中文")},           // a GBK page's query
      {"/s.php?q=%FF", "/s.php?q=%FF"},
      {"/%E4%B8%AD?", G("/中?")},
  };
  for (const Row& r : rows) EXPECT_EQ(ReadableRequestPath(r.sent), r.readable) << r.sent;
}

// A copy made while names were stored escaped keeps working: its file is the one an
// address maps to, and a new copy of the address replaces it there.
TEST(ReadableRequestPath, AnOlderCopysEscapedNameIsStillTheFile) {
  test::Sandbox box;
  StoreContext ctx;
  ctx.site_host = "www.example.com";
  ctx.site_folder = SiteFolderFor(box / "save/", ctx.site_host);
  const SiteStore store(ctx);
  const std::string root = box / "save/www.example.com/";
  MakeDirectories(root);
  ASSERT_TRUE(fs::WriteWhole(root + "%E4%B8%AD.html", "OLD"));
  EXPECT_EQ(store.Place("", "/%E4%B8%AD.html").base_on_disk, store.OnDisk(ctx.site_folder + "\\%E4%B8%AD.html"));
  EXPECT_EQ(store.Place("", "/%E6%96%87.html").base_on_disk, store.OnDisk(ctx.site_folder + G("\\文.html")));

  std::string body = "NEW";
  StoreResponse response;
  response.path = "/%E4%B8%AD.html";
  response.keep_existing = false;
  EXPECT_TRUE(store.Save(response, body).Saved());
  EXPECT_EQ(fs::ReadWhole(root + "%E4%B8%AD.html").value_or(""), "NEW");
  EXPECT_FALSE(fs::Exists(root + G("中.html")));
}

}  // namespace
}  // namespace sg
