// The guards that keep store paths inside the site folder and within Linux name limits.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/md5.h"
#include "base/text.h"
#include "sandbox.h"
#include "store/path_map.h"

namespace sg {
namespace {

TEST(SiteFolderFor, JoinsSaveFolderAndHostAndReplacesColonsAfterTheDrive) {
  EXPECT_EQ(SiteFolderFor("C:\\save\\", "www.example.com:8080"), "C:\\save\\\\www.example.com_8080");
  EXPECT_EQ(SiteFolderFor("/home/u/Desktop/", "www.example.com"), "/home/u/Desktop/\\www.example.com");
  // A host naming ".." cannot put the site folder beside the save folder.
  EXPECT_EQ(SiteFolderFor("/s/", "..\\..\\etc"), "/s/\\_..\\_..\\etc");
}

TEST(ConfineRelative, NeutralisesDotDotAndNulOnly) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"\\news\\2013\\a.html", "\\news\\2013\\a.html"},
      {"\\..\\..\\etc\\passwd", "\\_..\\_..\\etc\\passwd"},
      {"../x/../../y", "_../x/_../_../y"},
      {"..", "_.."},
      {"a..b\\...\\.\\..a", "a..b\\...\\.\\..a"},
      {std::string("a\0b", 3), "a_b"},
      // A byte after a lead byte that does not form a character reaches the disk as a
      // separator, so it separates here too.
      {"\xA2\\..\\x", "\xA2\\_..\\x"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(ConfineRelative(r.in), r.out) << r.in;
}

TEST(FitSegments, LongSegmentsGetAShortenedNameOthersStay) {
  EXPECT_EQ(FitSegments("a\\b.html"), "a\\b.html");
  const std::string ascii(250, 'a');
  EXPECT_EQ(FitSegments("x\\" + ascii), "x\\" + ascii);  // 250 bytes still fit
  // 130 double-byte characters: 260 GBK bytes, 390 bytes on disk.
  std::string chinese;
  for (int i = 0; i < 130; ++i) chinese += G("中");
  std::string fitted = FitSegments("x\\" + chinese + "\\y.html");
  ASSERT_TRUE(StartsWith(fitted, "x\\"));
  ASSERT_TRUE(EndsWith(fitted, "\\y.html"));
  std::string segment = fitted.substr(2, fitted.size() - 2 - 7);
  EXPECT_TRUE(EndsWith(segment, Md5Hex(chinese)));
  EXPECT_LE(fs::NativePath(segment).size(), 255u);
  EXPECT_EQ(FitSegments(fitted), fitted);  // stable: readers and writers agree
}

TEST(ShortenLongPathInStore, KeepsTheResultBelowTheSiteFolder) {
  StoreContext ctx;
  ctx.site_folder = "C:\\s\\www.example.com";
  std::string full = "C:\\s\\www.example.com\\" + std::string(280, 'a') + ".html";
  EXPECT_EQ(ShortenLongPath(ctx, full), ShortenLongPath(full));  // the ordinary rule
  EXPECT_EQ(ShortenLongPath(ctx, "C:\\s\\www.example.com\\a.html"), "C:\\s\\www.example.com\\a.html");

  // A site folder longer than the kept prefix: the digest goes into the folder itself.
  ctx.site_folder = "C:\\" + std::string(200, 'f');
  std::string deep = ctx.site_folder + "\\page.html" + std::string(20, 'x');
  EXPECT_EQ(ShortenLongPath(ctx, deep), ctx.site_folder + "\\" + Md5Hex(deep));
}

TEST(ConfinedStorePath, RefusesPathsOutsideTheFolderAndThroughSymlinks) {
  test::Sandbox box;
  StoreContext ctx;
  ctx.site_folder = box / "site";
  ASSERT_TRUE(fs::MakeDirs(ctx.site_folder));
  std::string folder = ctx.site_folder;
  NormalisePath(folder);

  EXPECT_EQ(ConfinedStorePath(ctx, ctx.site_folder + "/a/b.html"), folder + "\\a\\b.html");
  EXPECT_EQ(ConfinedStorePath(ctx, ctx.site_folder + "/a/../b.html"), folder + "\\a\\_..\\b.html");
  EXPECT_EQ(ConfinedStorePath(ctx, ctx.site_folder), folder);
  EXPECT_EQ(ConfinedStorePath(ctx, ctx.site_folder + "/"), folder + "\\");
  EXPECT_FALSE(ConfinedStorePath(ctx, box / "other/a.html"));
  EXPECT_FALSE(ConfinedStorePath(ctx, box / "site2/a.html"));  // a sibling sharing the prefix
  StoreContext no_folder;
  EXPECT_FALSE(ConfinedStorePath(no_folder, "/etc/passwd"));

  ASSERT_EQ(::mkdir((box / "outside").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((box / "outside").c_str(), (box / "site/link").c_str()), 0);
  EXPECT_FALSE(ConfinedStorePath(ctx, ctx.site_folder + "/link/x.html"));
  EXPECT_FALSE(ConfinedStorePath(ctx, ctx.site_folder + "/link"));
}

// The open that serves stored files: the same confinement, with the last segment opened
// without following a link rather than looked at first.
TEST(OpenConfinedStored, OpensRegularFilesBelowTheFolderAndNothingThroughALink) {
  test::Sandbox box;
  StoreContext ctx;
  ctx.site_folder = box / "site";
  ASSERT_TRUE(fs::MakeDirs(ctx.site_folder + "/sub"));
  ASSERT_TRUE(fs::MakeDirs(box / "outside"));
  ASSERT_TRUE(fs::WriteWhole(ctx.site_folder + "/a.html", "A"));
  ASSERT_TRUE(fs::WriteWhole(ctx.site_folder + "/sub/b.html", "B"));
  ASSERT_TRUE(fs::WriteWhole(box / "outside/secret.txt", "S"));
  ASSERT_EQ(::symlink((box / "outside/secret.txt").c_str(), (box / "site/flink").c_str()), 0);
  ASSERT_EQ(::symlink((box / "outside").c_str(), (box / "site/dlink").c_str()), 0);
  ASSERT_EQ(::symlink((box / "site/a.html").c_str(), (box / "site/sub/inlink").c_str()), 0);
  ASSERT_EQ(::symlink((box / "site/sub").c_str(), (box / "site/sub2").c_str()), 0);

  const struct {
    std::string path;  // below the site folder
    std::string bytes;  // empty: not opened
  } cases[] = {
      {"a.html", "A"},
      {"sub/b.html", "B"},
      {"sub\\b.html", "B"},
      {"flink", ""},             // a link to a file outside
      {"dlink/secret.txt", ""},  // through a link to a folder outside
      {"sub/inlink", ""},        // a link, even to a file of the site
      {"sub2/b.html", ""},       // through a link to a folder of the site
      {"sub", ""},               // a folder
      {"", ""},                  // the site folder itself
      {"../outside/secret.txt", ""},
      {"missing.html", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string path = ctx.site_folder + "/" + c.path;
    fs::FileReader file;
    const auto on_disk = OpenConfinedStored(ctx, path, file);
    ASSERT_EQ(on_disk.has_value(), !c.bytes.empty());
    if (!on_disk) continue;
    EXPECT_EQ(on_disk, ConfinedStorePath(ctx, path));
    std::string got(file.Size(), '\0');
    EXPECT_EQ(file.ReadAt(0, got.data(), got.size()), got.size());
    EXPECT_EQ(got, c.bytes);
  }
  fs::FileReader file;
  EXPECT_FALSE(OpenConfinedStored(ctx, box / "outside/secret.txt", file));
  EXPECT_FALSE(OpenConfinedStored(StoreContext{}, "/etc/passwd", file));
}

}  // namespace
}  // namespace sg
