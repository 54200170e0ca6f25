#include "store/query_variant.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/text.h"
#include "sandbox.h"
#include "store/path_map.h"
#include "store_tree.h"

namespace sg {
namespace {

TEST(DispatchLine, OrdinaryQueriesGiveTheLinesByteForByte) {
  EXPECT_EQ(AspDispatchLine("id=5&p=2", "list.asp_id=5&p=2"),
            "<%if request.querystring=\"id=5&p=2\" then    server.transfer(\"list.asp_id=5&p=2\") %>");
  EXPECT_EQ(PhpDispatchLine("url=http___x.y_z", "show.php_url=http___x.y_z"),
            "<? $_SERVER['QUERY_STRING'] == 'url=http___x.y_z' && exit(include('show.php_url=http___x.y_z'));?>");
  EXPECT_EQ(PhpDispatchLine(G("q=中文"), G("a.php_q=中文")),
            "<? $_SERVER['QUERY_STRING'] == '" + G("q=中文") + "' && exit(include('" + G("a.php_q=中文") + "'));?>");
}

TEST(DispatchLine, QueriesStayInsideTheirLiterals) {
  // PHP single-quoted literal: \ and ' escaped, byte by byte.
  EXPECT_EQ(PhpDispatchLine("x=' || system('id') || '", "v"),
            "<? $_SERVER['QUERY_STRING'] == 'x=\\' || system(\\'id\\') || \\'' && exit(include('v'));?>");
  EXPECT_EQ(PhpDispatchLine("a\\", "b\\'"),
            "<? $_SERVER['QUERY_STRING'] == 'a\\\\' && exit(include('b\\\\\\''));?>");
  // A backslash that is the second byte of a character is doubled too: PHP reads bytes.
  EXPECT_EQ(PhpDispatchLine("\x95\x5C'", "v"), "<? $_SERVER['QUERY_STRING'] == '\x95\x5C\x5C\\'' && exit(include('v'));?>");
  // ASP: '"' doubled; a "%>" and line ends spliced in with Chr so the block stays closed.
  EXPECT_EQ(AspDispatchLine("a\"b", "v"),
            "<%if request.querystring=\"a\"\"b\" then    server.transfer(\"v\") %>");
  EXPECT_EQ(AspDispatchLine("q", "a%><%x%>"),
            "<%if request.querystring=\"q\" then    server.transfer(\"a%\" & Chr(62) & \"<%x%\" & Chr(62) & \"\") %>");
  EXPECT_EQ(AspDispatchLine("a\r\nb", "v"),
            "<%if request.querystring=\"a\" & Chr(13) & \"\" & Chr(10) & \"b\" then    server.transfer(\"v\") %>");
}

// The PHP literal ends at the first quote that no odd run of backslashes escapes.
std::size_t PhpLiteralEnd(const std::string& line, std::size_t open_quote) {
  std::size_t backslashes = 0;
  for (std::size_t i = open_quote + 1; i < line.size(); ++i) {
    if (line[i] == '\\') {
      ++backslashes;
      continue;
    }
    if (line[i] == '\'' && backslashes % 2 == 0) return i;
    backslashes = 0;
  }
  return std::string::npos;
}

TEST(DispatchLine, HostileQueriesNeverCloseTheLiteral) {
  const std::string hostile[] = {"x=' || system('id') || '", "'", "\\", "\\'", "'));system('id');//", "?><?php system('id');?>",
                                 "\x81\x5C' || 1 || '", std::string("a\0b'", 4), std::string(100000, '\'')};
  for (const auto& q : hostile) {
    std::string line = PhpDispatchLine(q, "v");
    const std::string head = "<? $_SERVER['QUERY_STRING'] == '";
    ASSERT_EQ(line.compare(0, head.size(), head), 0);
    std::size_t end = PhpLiteralEnd(line, head.size() - 1);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(line.substr(end), "' && exit(include('v'));?>") << q.substr(0, 40);
  }
}

class WriteQueryVariantTest : public ::testing::Test {
 protected:
  WriteQueryVariantTest() {
    ctx.site_host = "www.example.com";
    ctx.site_folder = box / "site";
    fs::MakeDirs(ctx.site_folder);
  }
  std::string Dir() const { return ctx.site_folder + "\\"; }
  std::string File(const std::string& rel) const { return fs::ReadWhole(box / ("site/" + rel)).value_or("<missing>"); }

  test::Sandbox box;
  StoreContext ctx;
};

TEST_F(WriteQueryVariantTest, PrependsTheNewestLineAndWritesTheVariant) {
  ASSERT_TRUE(fs::WriteWhole(box / "site/list.asp", "BASE"));
  std::string path = "/list.asp?id=1";
  WriteQueryVariant(ctx, Dir(), "list.asp", path, "ONE");
  EXPECT_EQ(path, "/list.asp?id=1");
  path = "/list.asp?id=1";
  WriteQueryVariant(ctx, Dir(), "list.asp", path, "ONE AGAIN");
  path = "\\list.asp?id=2";
  WriteQueryVariant(ctx, Dir(), "list.asp", path, "TWO");
  EXPECT_EQ(path, "/list.asp?id=2");  // comes back with slashes

  const std::string one = AspDispatchLine("id=1", "list.asp_id=1");
  const std::string two = AspDispatchLine("id=2", "list.asp_id=2");
  EXPECT_EQ(File("list.asp"), two + one + one + "BASE");  // never de-duplicated
  EXPECT_EQ(File("list.asp_id=1"), "ONE AGAIN");
  EXPECT_EQ(File("list.asp_id=2"), "TWO");
}

TEST_F(WriteQueryVariantTest, PhpFormForPhpPagesWithTheSanitisedQuery) {
  ASSERT_TRUE(fs::WriteWhole(box / "site/show.php", "S"));
  std::string path = "/show.php?url=http://x.y/z";
  WriteQueryVariant(ctx, Dir(), "show.php", path, "Z");
  EXPECT_EQ(File("show.php"), PhpDispatchLine("url=http___x.y_z", "show.php_url=http___x.y_z") + "S");
  EXPECT_EQ(File("show.php_url=http___x.y_z"), "Z");
}

TEST_F(WriteQueryVariantTest, NothingForMediaNamesOptionOffOrNoQuery) {
  auto before = test::Tree(box.Path());
  std::string path = "/setup.exe?v=2";
  WriteQueryVariant(ctx, Dir(), "setup.exe", path, "X");
  path = "/list.asp";
  WriteQueryVariant(ctx, Dir(), "list.asp", path, "X");
  StoreContext off = ctx;
  off.process_page_parameters = false;
  path = "/list.asp?id=1";
  WriteQueryVariant(off, Dir(), "list.asp", path, "X");
  EXPECT_EQ(test::Tree(box.Path()), before);
}

TEST_F(WriteQueryVariantTest, MissingBaseFileIsCreatedEmptyWithoutALine) {
  std::string path = "/a/list.asp?id=1";
  WriteQueryVariant(ctx, ctx.site_folder + "\\a\\", "list.asp", path, "ONE");
  EXPECT_EQ(File("a/list.asp"), "");
  EXPECT_EQ(File("a/list.asp_id=1"), "ONE");
}

TEST_F(WriteQueryVariantTest, HandedOverVariantPathIsUsedAndNamedInTheLine) {
  ASSERT_TRUE(fs::WriteWhole(box / "site/list.asp", "B"));
  std::string variant = ctx.site_folder + "\\v1";
  std::string path = "/list.asp?id=9";
  WriteQueryVariant(ctx, Dir(), "list.asp", path, "NINE", variant);
  EXPECT_EQ(File("list.asp"), AspDispatchLine("id=9", variant) + "B");
  EXPECT_EQ(File("v1"), "NINE");
}

TEST_F(WriteQueryVariantTest, LongVariantNameIsStoredUnderTheShortenedPath) {
  ASSERT_TRUE(fs::WriteWhole(box / "site/list.asp", "B"));
  std::string query = "q=" + std::string(400, 'x');
  std::string path = "/list.asp?" + query;
  WriteQueryVariant(ctx, Dir(), "list.asp", path, "LONG");
  std::string long_path = Dir() + "list.asp_" + query;
  NormalisePath(long_path);
  std::string shortened = ShortenLongPath(ctx, long_path);
  EXPECT_EQ(fs::ReadWhole(shortened).value_or("<missing>"), "LONG");
  EXPECT_EQ(File("list.asp"), AspDispatchLine(query, shortened) + "B");
}

TEST_F(WriteQueryVariantTest, HostilePathsStayInsideTheSiteFolder) {
  ASSERT_TRUE(fs::WriteWhole(box / "outside.asp", "KEEP"));
  ASSERT_TRUE(fs::WriteWhole(box / "site/list.asp", "B"));
  std::string path = "/..?x=1";
  WriteQueryVariant(ctx, Dir(), "..", path, "P");
  path = "/list.asp?x=1";
  WriteQueryVariant(ctx, ctx.site_folder + "\\..\\", "outside.asp", path, "P");  // a directory naming ".."
  path = "/list.asp?x=2";
  WriteQueryVariant(ctx, Dir(), "list.asp", path, "P", box / "escaped");  // a variant path outside
  path = "/list.asp?x=3";
  WriteQueryVariant(ctx, box.Path() + "/elsewhere/", "list.asp", path, "P");  // a directory outside

  auto tree = test::Tree(box.Path());
  for (const auto& [name, bytes] : tree) EXPECT_TRUE(name == "outside.asp" || name.rfind("site/", 0) == 0) << name;
  EXPECT_EQ(tree["outside.asp"], "KEEP");
  EXPECT_EQ(File("list.asp"), "B");
}

TEST_F(WriteQueryVariantTest, UnreadableBaseFileIsNotOverwritten) {
  // A folder where the base file should be: it exists but cannot be read as a file.
  ASSERT_TRUE(fs::MakeDirs(box / "site/list.asp"));
  std::string path = "/list.asp?id=1";
  WriteQueryVariant(ctx, Dir(), "list.asp", path, "ONE");
  EXPECT_TRUE(fs::IsDirectory(box / "site/list.asp"));
}

TEST(StripServerCode, RemovesBlocksForAspAndPhpNames) {
  struct Row {
    const char* name;
    std::string body;
    std::string stripped;
  };
  const Row rows[] = {
      {"index.asp", "<%a%>x<%b%>y", "xy"},
      {"index.asp", "a<%b%>c<%d", "ac<%d"},       // an unclosed block stays from there on
      {"page.php", "<?php echo 1; ?>x<?y?>", "x"},
      {"page.aspx", "<%a%>x", "<%a%>x"},
      {"PAGE.ASP", "<%a%>x", "<%a%>x"},
      {"a.html", "<%a%>x", "<%a%>x"},
      {"index.asp", "<%>x", "x"},                 // the closing search starts at the opening marker
      {"index.asp", "<<%a%>%b%>c", "c"},          // a removal that joins a new opening marker
      {"index.asp", "<<%a%>%b", "<%b"},
      {"index.asp", "\x81<%a%>x", "\x81<%a%>x"},  // '<' after a lead byte is its second byte
      {"index.asp", "\x81\x81<%a%>x", "\x81\x81x"},
      {"as", "<%a%>", "<%a%>"},
      {"index.asp", "", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(StripServerCode(r.name, r.body), r.stripped) << r.name << " " << r.body;
}

TEST(StripServerCode, AgreesWithRepeatedRemovalFromTheStart) {
  // The plain form: find the first opening marker, the closing one from there, remove, repeat.
  auto plain = [](std::string body) {
    while (true) {
      std::size_t o = Find(body, "<%");
      if (o == npos) break;
      std::size_t c = Find(body, "%>", o);
      if (c == npos) break;
      body.erase(o, c + 2 - o);
    }
    return body;
  };
  const char alphabet[] = {'<', '%', '>', 'a', '\x81', '\x95'};
  unsigned seed = 12345;
  for (int n = 0; n < 3000; ++n) {
    std::string body;
    int len = static_cast<int>(seed % 24);
    for (int i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      body += alphabet[(seed >> 16) % sizeof alphabet];
    }
    seed = seed * 1103515245u + 12345u;
    ASSERT_EQ(StripServerCode("x.asp", body), plain(body)) << body;
  }
}

}  // namespace
}  // namespace sg
