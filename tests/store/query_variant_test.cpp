#include "store/query_variant.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "sandbox.h"
#include "store/path_map.h"
#include "store/site_store.h"
#include "store_tree.h"

namespace sg {
namespace {

TEST(DispatchLine, OrdinaryQueriesGiveTheLinesByteForByte) {
  EXPECT_EQ(AspDispatchLine("id=5&p=2", "list.asp_id=5&p=2"),
            "<%if request.querystring=\"id=5&p=2\" then    server.transfer(\"list.asp_id=5&p=2\") %>");
  EXPECT_EQ(PhpDispatchLine("url=http___x.y_z", "show.php_url=http___x.y_z"),
            "<?php $_SERVER['QUERY_STRING'] == 'url=http___x.y_z' && exit(include('show.php_url=http___x.y_z'));?>");
  EXPECT_EQ(PhpDispatchLine(G("q=中文"), G("a.php_q=中文")),
            "<?php $_SERVER['QUERY_STRING'] == '" + G("q=中文") + "' && exit(include('" + G("a.php_q=中文") + "'));?>");
}

TEST(DispatchLine, QueriesStayInsideTheirLiterals) {
  // PHP single-quoted literal: \ and ' escaped, byte by byte.
  EXPECT_EQ(PhpDispatchLine("x=' || system('id') || '", "v"),
            "<?php $_SERVER['QUERY_STRING'] == 'x=\\' || system(\\'id\\') || \\'' && exit(include('v'));?>");
  EXPECT_EQ(PhpDispatchLine("a\\", "b\\'"),
            "<?php $_SERVER['QUERY_STRING'] == 'a\\\\' && exit(include('b\\\\\\''));?>");
  // A backslash that is the second byte of a character is doubled too: PHP reads bytes.
  EXPECT_EQ(PhpDispatchLine("\x95\x5C'", "v"), "<?php $_SERVER['QUERY_STRING'] == '\x95\x5C\x5C\\'' && exit(include('v'));?>");
  // ASP: '"' doubled; a "%>" and line ends spliced in with Chr so the block stays closed.
  EXPECT_EQ(AspDispatchLine("a\"b", "v"),
            "<%if request.querystring=\"a\"\"b\" then    server.transfer(\"v\") %>");
  EXPECT_EQ(AspDispatchLine("q", "a%><%x%>"),
            "<%if request.querystring=\"q\" then    server.transfer(\"a%\" & Chr(62) & \"<%x%\" & Chr(62) & \"\") %>");
  EXPECT_EQ(AspDispatchLine("a\r\nb", "v"),
            "<%if request.querystring=\"a\" & Chr(13) & \"\" & Chr(10) & \"b\" then    server.transfer(\"v\") %>");
}

TEST(DispatchLine, ATypeOtherThanHtmlIsSetBeforeTheHandOver) {
  EXPECT_EQ(PhpDispatchLine("only=styles", "load.php_only=styles", "text/css"),
            "<?php if ($_SERVER['QUERY_STRING'] == 'only=styles') { header('Content-Type: text/css'); "
            "exit(include('load.php_only=styles')); } ?>");
  EXPECT_EQ(AspDispatchLine("id=1", "a.asp_id=1", "text/css; charset=utf-8"),
            "<%if request.querystring=\"id=1\" then    Response.ContentType = \"text/css; charset=utf-8\" : "
            "server.transfer(\"a.asp_id=1\") %>");
}

TEST(DispatchLine, TypesFromOutsideAreReducedToPlainTokens) {
  struct Row {
    std::string header;
    const char* safe;
  };
  const Row rows[] = {
      {"text/css", "text/css"},
      {" Text/CSS ; Charset=\"UTF-8\" ", "text/css; charset=UTF-8"},
      {"application/javascript;charset=utf-8;x", "application/javascript; charset=utf-8"},
      {"text/css; a=b'c; charset=gbk", "text/css; charset=gbk"},  // a parameter with a quote is dropped
      {"text/css'); system('id", ""},
      {"text/css\r\nX-Evil: 1", ""},
      {"text", ""},
      {"/css", ""},
      {"", ""},
      {std::string(300, 'a') + "/b", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(SafeContentType(r.header), r.safe) << r.header;
  EXPECT_TRUE(IsPlainPageType(""));
  EXPECT_TRUE(IsPlainPageType("text/html; charset=utf-8"));
  EXPECT_FALSE(IsPlainPageType("text/htmlx"));
  EXPECT_FALSE(IsPlainPageType("text/css"));
}

// What is written is read back: query, variant and type, unescaped, newest first; the
// base file's own content stops the reading.
TEST(DispatchLine, LinesAreReadBackAsTheyWereWritten) {
  const std::string odd = std::string("q=it's\\a?>b%>c\"\r\n\0", 19);
  const DispatchEntry entries[] = {
      {"id=1", "list.asp_id=1", ""},
      {odd, "v", "text/css"},
      {"title=PostgreSQL/13", "index.php_title=PostgreSQL_13", ""},
      {"title=PostgreSQL_13", "index.php_title=PostgreSQL_13~2", "image/png"},
      {G("q=中文\\"), G("a_中文"), ""},
  };
  for (const bool php : {true, false}) {
    std::string base;
    for (const auto& e : entries)
      base += php ? PhpDispatchLine(e.query, e.variant, e.content_type) : AspDispatchLine(e.query, e.variant, e.content_type);
    base += "<?php echo 1; ?><% x %>";
    const auto lines = ReadDispatchLines(base);
    ASSERT_EQ(lines.size(), std::size(entries)) << php;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].query, entries[i].query) << php << i;
      EXPECT_EQ(lines[i].variant, entries[i].variant) << php << i;
      EXPECT_EQ(lines[i].content_type, entries[i].content_type) << php << i;
    }
  }
  // Lines of earlier copies (short opening tag) are read too; a broken line ends the reading.
  EXPECT_EQ(ReadDispatchLines("<? $_SERVER['QUERY_STRING'] == 'a=1' && exit(include('p.php_a=1'));?>").size(), 1u);
  EXPECT_TRUE(ReadDispatchLines("<?php $_SERVER['QUERY_STRING'] == 'a=1' && exit(include('p.php_a=1'));").empty());
  EXPECT_TRUE(ReadDispatchLines("<html><%if request.querystring=\"a\" then    server.transfer(\"v\") %>").empty());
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
    const std::string head = "<?php $_SERVER['QUERY_STRING'] == '";
    ASSERT_EQ(line.compare(0, head.size(), head), 0);
    std::size_t end = PhpLiteralEnd(line, head.size() - 1);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(line.substr(end), "' && exit(include('v'));?>") << q.substr(0, 40);
  }
}

class StoreVariantTest : public ::testing::Test {
 protected:
  StoreVariantTest() {
    ctx.site_host = "www.example.com";
    ctx.site_folder = box / "site";
    fs::MakeDirs(ctx.site_folder);
  }
  std::string Dir() const { return ctx.site_folder + "\\"; }
  std::string File(const std::string& rel) const { return fs::ReadWhole(box / ("site/" + rel)).value_or("<missing>"); }
  // A later query of a page stored before, as capture and crawl hand it to the store.
  StoreResult Variant(const std::string& path, std::string_view body, std::optional<std::string> received = {},
                      const StoreContext* other = nullptr) const {
    const SiteStore store(other ? *other : ctx);
    const StorePlace place = store.Place("", path);
    return store.WriteVariant(place, place.variant_on_disk, received.value_or(ReceivedQueryOf(path)), body,
                              StoreOrigin::Capture);
  }

  test::Sandbox box;
  StoreContext ctx;
};

TEST_F(StoreVariantTest, PrependsTheNewestLineAndWritesTheVariant) {
  ASSERT_TRUE(fs::WriteWhole(box / "site/list.asp", "BASE"));
  EXPECT_TRUE(Variant("/list.asp?id=1", "ONE").variant);
  Variant("/list.asp?id=1", "ONE AGAIN");
  Variant("\\list.asp?id=2", "TWO");

  const std::string one = AspDispatchLine("id=1", "list.asp_id=1");
  const std::string two = AspDispatchLine("id=2", "list.asp_id=2");
  EXPECT_EQ(File("list.asp"), two + one + one + "BASE");  // never de-duplicated
  EXPECT_EQ(File("list.asp_id=1"), "ONE AGAIN");
  EXPECT_EQ(File("list.asp_id=2"), "TWO");
}

TEST_F(StoreVariantTest, PhpFormComparesTheReceivedQueryAndNamesTheSanitisedFile) {
  ASSERT_TRUE(fs::WriteWhole(box / "site/show.php", "S"));
  Variant("/show.php?url=http://x.y/z", "Z");
  EXPECT_EQ(File("show.php"), PhpDispatchLine("url=http://x.y/z", "show.php_url=http___x.y_z") + "S");
  EXPECT_EQ(File("show.php_url=http___x.y_z"), "Z");
}

TEST_F(StoreVariantTest, NothingForMediaNamesOptionOffOrNoQuery) {
  ASSERT_TRUE(fs::WriteWhole(box / "site/list.asp", "BASE"));
  auto before = test::Tree(box.Path());
  Variant("/setup.exe?v=2", "X");
  Variant("/list.asp", "X");
  // Without page parameters a later query of a stored page is not kept at all.
  StoreContext off = ctx;
  off.process_page_parameters = false;
  std::string body = "X";
  StoreResponse later;
  later.path = "/list.asp?id=1";
  EXPECT_EQ(SiteStore(off).Save(later, body).kind, StoreResult::Kind::Kept);
  EXPECT_EQ(test::Tree(box.Path()), before);
}

TEST_F(StoreVariantTest, MissingBaseFileIsCreatedEmptyWithoutALine) {
  Variant("/a/list.asp?id=1", "ONE");
  EXPECT_EQ(File("a/list.asp"), "");
  EXPECT_EQ(File("a/list.asp_id=1"), "ONE");
}

TEST_F(StoreVariantTest, HandedOverVariantPathIsUsedAndNamedInTheLine) {
  ASSERT_TRUE(fs::WriteWhole(box / "site/list.asp", "B"));
  const SiteStore store(ctx);
  const StorePlace place = store.Place("", "/list.asp?id=9");
  // Beside the base file: named by its file name, so the copy works wherever it is moved.
  store.WriteVariant(place, *store.OnDisk(ctx.site_folder + "\\v1"), "id=9", "NINE", StoreOrigin::FillIn);
  EXPECT_EQ(File("list.asp"), AspDispatchLine("id=9", "v1") + "B");
  EXPECT_EQ(File("v1"), "NINE");
  // In another folder: named by its full path.
  ASSERT_TRUE(fs::WriteWhole(box / "site/list.asp", "B"));
  const std::string other = *store.OnDisk(ctx.site_folder + "\\sub\\v2");
  store.WriteVariant(place, other, "id=8", "EIGHT", StoreOrigin::FillIn);
  EXPECT_EQ(File("list.asp"), AspDispatchLine("id=8", other) + "B");
  EXPECT_EQ(File("sub/v2"), "EIGHT");
}

TEST_F(StoreVariantTest, LongVariantNameIsStoredUnderTheShortenedPath) {
  ASSERT_TRUE(fs::WriteWhole(box / "site/list.asp", "B"));
  std::string query = "q=" + std::string(400, 'x');
  Variant("/list.asp?" + query, "LONG");
  std::string long_path = Dir() + "list.asp_" + query;
  NormalisePath(long_path);
  std::string shortened = ShortenLongPath(ctx, long_path);
  EXPECT_EQ(fs::ReadWhole(shortened).value_or("<missing>"), "LONG");
  // The shortened name stays beside the base file, and the line names it so.
  std::string folder = Dir();
  NormalisePath(folder);
  ASSERT_EQ(shortened.rfind(folder, 0), 0u);
  EXPECT_EQ(File("list.asp"), AspDispatchLine(query, shortened.substr(folder.size())) + "B");
}

TEST_F(StoreVariantTest, HostilePathsStayInsideTheSiteFolder) {
  ASSERT_TRUE(fs::WriteWhole(box / "outside.asp", "KEEP"));
  ASSERT_TRUE(fs::WriteWhole(box / "site/list.asp", "B"));
  Variant("/..?x=1", "P");
  Variant("/../outside.asp?x=1", "P");  // a directory naming ".."
  Variant("/a/../../outside.asp?x=1", "P");
  const SiteStore store(ctx);
  EXPECT_FALSE(store.OnDisk(box / "escaped"));  // a variant path outside is refused

  auto tree = test::Tree(box.Path());
  for (const auto& [name, bytes] : tree) EXPECT_TRUE(name == "outside.asp" || name.rfind("site/", 0) == 0) << name;
  EXPECT_EQ(tree["outside.asp"], "KEEP");
  EXPECT_EQ(File("list.asp"), "B");
}

// Queries that differ only where the file name sanitises ("/" or ":" against "_") are
// different pages: each keeps a file of its own, and its line says which.
TEST_F(StoreVariantTest, QueriesThatSanitiseAlikeKeepFilesOfTheirOwn) {
  struct Row {
    std::string page;
    std::string first, second;
    std::string second_file;  // below the site folder
  };
  const Row rows[] = {
      {"/w/index.php", "title=PostgreSQL/13", "title=PostgreSQL_13", "w/index.php_title=PostgreSQL_13~2"},
      {"/c/index.php", "title=Category_Tools", "title=Category:Tools", "c/index.php_title=Category_Tools~2"},
      {"/list.asp", "q=a|b", "q=a_b", "list.asp_q=a_b~2"},
  };
  const SiteStore store(ctx);
  auto save = [&](const std::string& path, std::string_view body) {
    StoreResponse response;
    response.path = path;
    return store.SaveCopy(response, body);
  };
  auto answer = [&](const std::string& path) {
    const StorePlace place = store.Place("", path);
    return store.Read(store.StoredVariant(place, ReceivedQueryOf(path))).value_or("<none>");
  };
  for (const Row& r : rows) {
    save(r.page + "?" + r.first, "FIRST");
    // Not stored yet, whatever its sanitised name finds (the crawl asks before it fetches).
    EXPECT_EQ(answer(r.page + "?" + r.second), "<none>") << r.second;
    save(r.page + "?" + r.second, "SECOND");
    save(r.page + "?" + r.first, "FIRST AGAIN");  // a query named before keeps its file
    EXPECT_EQ(answer(r.page + "?" + r.first), "FIRST AGAIN") << r.first;
    EXPECT_EQ(answer(r.page + "?" + r.second), "SECOND") << r.second;
    EXPECT_EQ(File(r.second_file), "SECOND") << r.second;
    // A third spelling that was never stored has nothing of its own.
    EXPECT_EQ(answer(r.page + "?" + r.first + "*"), "<none>");
  }
  EXPECT_EQ(answer("/w/index.php?title=PostgreSQL*13"), "<none>");
  // A file without a line (an older copy's) is nobody else's to take.
  ASSERT_TRUE(fs::WriteWhole(box / "site/old.asp", "B"));
  ASSERT_TRUE(fs::WriteWhole(box / "site/old.asp_id=1", "OLD"));
  Variant("/old.asp?id=1", "NEW");
  EXPECT_EQ(File("old.asp_id=1"), "OLD");
  EXPECT_EQ(File("old.asp_id=1~2"), "NEW");
  EXPECT_EQ(answer("/old.asp?id=1"), "NEW");
}

// Every query stored at the same time gets a file of its own and a line: the base
// file's lines are read and written back as one step.
TEST_F(StoreVariantTest, QueriesStoredAtOnceNeverShareAFile) {
  // With the base file there, and without it: then the queries race to make it, and
  // none may replace another's base file and drop its line (the crawl's saves).
  const std::vector<std::string> queries = {"q=a/b", "q=a:b", "q=a_b", "q=a|b", "q=a*b", "q=a<b", "q=a>b", "q=a\"b"};
  for (const bool base_first : {true, false}) {
    fs::DeleteTree(ctx.site_folder);
    fs::MakeDirs(ctx.site_folder);
    if (base_first) {
      ASSERT_TRUE(fs::WriteWhole(box / "site/p.php", "BASE"));
    }
    std::vector<std::thread> threads;
    for (const std::string& q : queries)
      threads.emplace_back([&, q] {
        if (base_first) {
          Variant("/p.php?" + q, "BODY " + q);
          return;
        }
        const std::string path = "/p.php?" + q;
        StoreResponse response;
        response.path = path;
        response.origin = StoreOrigin::Crawl;
        std::string body = "BODY " + q;
        SiteStore(ctx).Save(response, body);
      });
    for (auto& t : threads) t.join();
    const SiteStore store(ctx);
    EXPECT_EQ(ReadDispatchLines(File("p.php")).size(), queries.size()) << base_first;
    for (const std::string& q : queries) {
      const std::string file = store.StoredVariant(store.Place("", "/p.php?" + q), q);
      EXPECT_EQ(store.Read(file).value_or("<none>"), "BODY " + q) << q << " " << base_first;
    }
  }
}

TEST_F(StoreVariantTest, UnreadableBaseFileIsNotOverwritten) {
  // A folder where the base file should be: it exists but cannot be read as a file.
  ASSERT_TRUE(fs::MakeDirs(box / "site/list.asp"));
  Variant("/list.asp?id=1", "ONE");
  EXPECT_TRUE(fs::IsDirectory(box / "site/list.asp"));
}

// The line compares the query as the hosting server receives it (QUERY_STRING,
// Request.QueryString); the variant's file keeps the sanitised name the preview looks up.
TEST_F(StoreVariantTest, LinesCompareTheReceivedQueryByteForByte) {
  struct Row {
    std::string path;
    std::string variant_file;
    std::string line;
  };
  const Row rows[] = {
      {"/doku.php?id=wiki:syntax&do=edit", "doku.php_id=wiki_syntax&do=edit",
       "<?php $_SERVER['QUERY_STRING'] == 'id=wiki:syntax&do=edit' && exit(include('doku.php_id=wiki_syntax&do=edit'));?>"},
      {"/list.asp?id=wiki:syntax", "list.asp_id=wiki_syntax",
       "<%if request.querystring=\"id=wiki:syntax\" then    server.transfer(\"list.asp_id=wiki_syntax\") %>"},
      {"/show.php?q=it's\\a?>b%>c", "show.php_q=it's_a__b%_c",
       "<?php $_SERVER['QUERY_STRING'] == 'q=it\\'s\\\\a?>b%>c' && exit(include('show.php_q=it\\'s_a__b%_c'));?>"},
      {"/list.asp?q=it's\\a?>b%>c", "list.asp_q=it's_a__b%_c",
       "<%if request.querystring=\"q=it's\\a?>b%\" & Chr(62) & \"c\" then    server.transfer(\"list.asp_q=it's_a__b%_c\") %>"},
      {"/list.asp?q=\"x\"", "list.asp_q=_x_",
       "<%if request.querystring=\"q=\"\"x\"\"\" then    server.transfer(\"list.asp_q=_x_\") %>"},
      {"/a/page?x=1", "a/page/index.html_x=1",
       "<%if request.querystring=\"x=1\" then    server.transfer(\"index.html_x=1\") %>"},
  };
  for (const auto& r : rows) {
    std::string scratch = r.path;
    const std::string name = FileNamePart(scratch);
    const std::string base = r.variant_file.substr(0, r.variant_file.rfind('/') + 1) + name;
    ASSERT_TRUE(fs::MakeDirs(box / ("site/" + base.substr(0, base.rfind('/') + 1))));
    ASSERT_TRUE(fs::WriteWhole(box / ("site/" + base), "B"));
    Variant(r.path, "V");
    EXPECT_EQ(File(base), r.line + "B") << r.path;
    EXPECT_EQ(File(r.variant_file), "V") << r.path;
  }
  // A caller that decoded the target hands over the query as it came.
  ASSERT_TRUE(fs::WriteWhole(box / "site/d.php", "B"));
  Variant("/d.php?id=wiki:syntax", "V", "id=wiki%3Asyntax");
  EXPECT_EQ(File("d.php"), PhpDispatchLine("id=wiki%3Asyntax", "d.php_id=wiki_syntax") + "B");
  EXPECT_EQ(ReceivedQueryOf("/a%3Fb.php?x=1?y"), "x=1?y");
  EXPECT_EQ(ReceivedQueryOf("/a.php"), "");
}

// The VBScript literal ends at a '"' that no second '"' follows.
std::size_t AspLiteralEnd(const std::string& line, std::size_t open_quote) {
  for (std::size_t i = open_quote + 1; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    if (i + 1 < line.size() && line[i + 1] == '"') {
      ++i;
      continue;
    }
    return i;
  }
  return std::string::npos;
}

TEST_F(StoreVariantTest, HostileReceivedQueriesStayInsideTheirLiterals) {
  const std::string hostile[] = {"x=' || system('id') || '", "a=\"b\" & c", "p=\\", "d=$x{${phpinfo()}}",
                                 "s=?><?php system('id');?>", "t=%><% Response.Write(1) %>",
                                 "u=<?php echo 1;", "v=a\r\nb", std::string("w=a\0b", 5),
                                 "big=" + std::string(1 << 20, '\'')};
  for (const char* page : {"h.php", "h.asp"}) {
    const bool php = std::string(page) == "h.php";
    for (const auto& q : hostile) {
      ASSERT_TRUE(fs::WriteWhole(box / ("site/" + std::string(page)), "B"));
      Variant("/" + std::string(page) + "?" + q, "V");
      const std::string base = File(page);
      ASSERT_TRUE(EndsWith(base, "B"));
      const std::string line = base.substr(0, base.size() - 1);
      const std::string what = std::string(page) + " " + q.substr(0, 30);
      if (php) {
        const std::string head = "<?php $_SERVER['QUERY_STRING'] == '";
        ASSERT_EQ(line.compare(0, head.size(), head), 0) << what;
        const std::size_t end = PhpLiteralEnd(line, head.size() - 1);
        ASSERT_NE(end, std::string::npos) << what;
        const std::string tail = "' && exit(include('";
        EXPECT_EQ(line.substr(end, tail.size()), tail) << what;
      } else {
        const std::string head = "<%if request.querystring=\"";
        ASSERT_EQ(line.compare(0, head.size(), head), 0) << what;
        // Literals joined only by " & Chr(n) & ", up to the one that ends the query.
        std::size_t end = AspLiteralEnd(line, head.size() - 1);
        while (end != std::string::npos && line.compare(end, 8, "\" & Chr(") == 0) {
          std::size_t digits = end + 8;
          while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits]))) ++digits;
          ASSERT_EQ(line.compare(digits, 5, ") & \""), 0) << what;
          end = AspLiteralEnd(line, digits + 4);
        }
        ASSERT_NE(end, std::string::npos) << what;
        const std::string tail = "\" then    server.transfer(\"";
        EXPECT_EQ(line.substr(end, tail.size()), tail) << what;
        EXPECT_EQ(line.find("%>"), line.size() - 2) << what;  // the block closes only at its end
      }
    }
  }
  // Nothing was written outside the site folder.
  for (const auto& [name, bytes] : test::Tree(box.Path())) EXPECT_EQ(name.rfind("site/", 0), 0u) << name;
}

// Where is php? Empty when it is not installed.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// Runs php on a script the way a CGI server would hand it a request: QUERY_STRING in
// the environment, the script's folder as working folder, short tags off as in a stock
// php.ini. What it printed, or nullopt when it could not be run or did not end in time.
std::optional<std::string> RunPhp(const std::string& php, const std::string& folder, const std::string& script,
                                  const std::string& query) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> args = {php, "-n", "-d", "short_open_tag=Off", "-d", "display_errors=stdout", "-f", script};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string env_query = "QUERY_STRING=" + query;
  char* envp[] = {env_query.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, php.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  bool timed_out = false;
  while (true) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0) {
      timed_out = true;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (timed_out) return std::nullopt;
  return out;
}

// The stored base file, run by a real PHP with short tags off, answers each query with
// its variant and prints nothing of the dispatch lines.
TEST_F(StoreVariantTest, PhpRunsTheDispatchLines) {
  const std::string php = FindOnPath("php");
  if (php.empty()) GTEST_SKIP() << "php (php-cli) is not installed";
  ASSERT_TRUE(fs::WriteWhole(box / "site/doku.php", "BASE PAGE\n"));
  const std::pair<std::string, std::string> variants[] = {
      {"id=wiki:syntax", "SYNTAX PAGE"},
      {"id=start&do=edit", "EDIT PAGE"},
      {"q=it's\\a?>b%>c\"$x", "ODD PAGE"},
  };
  for (const auto& [query, body] : variants) {
    Variant("/doku.php?" + query, body);
  }
  const std::string folder = box / "site";
  const std::string script = box / "site/doku.php";
  for (const auto& [query, body] : variants) EXPECT_EQ(RunPhp(php, folder, script, query), body) << query;
  // Anything else, the sanitised form included, gets the base page.
  for (const char* other : {"", "id=wiki_syntax", "id=other"}) EXPECT_EQ(RunPhp(php, folder, script, other), "BASE PAGE\n") << other;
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
