/*
 * Tests the per-site index that the store keeps beside saved files when ctx.indexed is set. Each
 * save route (a captured response, a crawl save through SiteStore, a fill-in WriteFile) must leave
 * one row per file with address, origin, type, status, time, size and digest, and a store with
 * indexing off must leave no index at all. Further tests cover the serving lookup's memory of a
 * missing index, Check's repair of rows after a crash, and a crawl queue that is saved, appended
 * and loaded per start address. The fixture reads rows back through a fresh SiteIndex::Open on
 * every call.
 */
#include "store/site_index.h"

#include <gtest/gtest.h>

#include <map>

#include "base/fs.h"
#include "sandbox.h"
#include "store/capture_store.h"
#include "store/site_store.h"

namespace sg {
namespace {

class SiteIndexTest : public ::testing::Test {
 protected:
  SiteIndexTest() {
    ctx.site_host = "www.example.com";
    ctx.site_folder = SiteFolderFor(box / "save/", "www.example.com");
    ctx.indexed = true;
    fs::MakeDirs(ctx.site_folder);
  }
  // The site folder in native form with '/' separators, used where the tests read, write or delete
  // files directly.
  std::string Root() const { return box / "save/www.example.com"; }
  // Keys rows by file name, so a later row for the same file replaces an earlier one and the map
  // holds at most one row per file.
  std::map<std::string, IndexRow> RowsByFile() const {
    std::map<std::string, IndexRow> rows;
    for (IndexRow& row : SiteIndex::Open(ctx.site_folder)->Rows()) rows[row.file] = row;
    return rows;
  }
  // Every row names a file with the row's size and digest.
  void ExpectRowsMatchFiles() const {
    // An ASSERT here returns only from this helper, so the first missing file ends the check of
    // the remaining rows without stopping the test.
    for (const auto& [file, row] : RowsByFile()) {
      auto bytes = fs::ReadWhole(Root() + "/" + file);
      ASSERT_TRUE(bytes) << file;
      EXPECT_EQ(row.size, bytes->size()) << file;
      EXPECT_EQ(row.sha256, SiteIndex::DigestOf(*bytes)) << file;
    }
  }

  // Declared before ctx, so the sandbox folder exists first and is removed only after ctx is
  // destroyed.
  test::Sandbox box;
  StoreContext ctx;
};

TEST_F(SiteIndexTest, EveryOriginWritesItsRowWithTheFile) {
  SaveCapturedResponse(ctx, "www.example.com", "/a.css", "body{}", "text/css", "");
  // A dynamic page: its first query makes the base file and its own variant.
  SaveCapturedResponse(ctx, "www.example.com", "/list.asp?p=1", "<p>one</p>", "text/html", "");
  SaveCapturedResponse(ctx, "www.example.com", "/list.asp?p=2", "<p>two</p>", "text/html", "");
  // A second route that bypasses SaveCapturedResponse, with origin Crawl and the validators etag
  // and last_modified that the row must carry.
  const SiteStore store(ctx);
  StoreResponse crawl;
  crawl.host = "www.example.com";
  crawl.path = "/page.html";
  crawl.address = "https://www.example.com/page.html";
  crawl.origin = StoreOrigin::Crawl;
  crawl.content_type = "text/html";
  crawl.etag = "\"v1\"";
  crawl.last_modified = "Tue, 01 Dec 2026 10:00:00 GMT";
  std::string page = "<p>page</p>";
  ASSERT_TRUE(store.Save(crawl, page).Saved());
  // A third route, WriteFile with origin FillIn; the dereference of OnDisk assumes the path
  // resolves inside the site folder.
  ASSERT_TRUE(store.WriteFile(*store.OnDisk(ctx.site_folder + "\\filled.gif"), "GIF89a", StoreOrigin::FillIn,
                              "http://www.example.com/filled.gif", "image/gif")
                  .Saved());

  const auto rows = RowsByFile();
  struct Want {
    const char* file;
    const char* address;
    const char* origin;
    const char* type;
  };
  // One expected row for each file the three routes wrote, six in all.
  const Want wants[] = {
      {"a.css", "http://www.example.com/a.css", "capture", "text/css"},
      {"list.asp", "http://www.example.com/list.asp?p=2", "capture", "text/html"},  // its dispatch lines
      {"list.asp_p=1", "http://www.example.com/list.asp?p=1", "capture", "text/html"},
      {"list.asp_p=2", "http://www.example.com/list.asp?p=2", "capture", "text/html"},
      {"page.html", "https://www.example.com/page.html", "crawl", "text/html"},
      {"filled.gif", "http://www.example.com/filled.gif", "fill-in", "image/gif"},
  };
  for (const Want& want : wants) {
    auto row = rows.find(want.file);
    ASSERT_NE(row, rows.end()) << want.file;
    EXPECT_EQ(row->second.origin, want.origin) << want.file;
    EXPECT_EQ(row->second.content_type, want.type) << want.file;
    EXPECT_EQ(row->second.status, 200) << want.file;
    EXPECT_GT(row->second.fetched, 0) << want.file;
    // The base file list.asp answers for both queries, so its address is left unchecked while the
    // rest of its row is.
    if (std::string(want.file) != "list.asp") {
      EXPECT_EQ(row->second.address, want.address) << want.file;
    }
  }
  // Equal counts mean no extra rows, for folders or anything else the saves made.
  EXPECT_EQ(rows.size(), std::size(wants));
  EXPECT_EQ(rows.at("page.html").etag, "\"v1\"");
  EXPECT_EQ(rows.at("page.html").last_modified, "Tue, 01 Dec 2026 10:00:00 GMT");
  ExpectRowsMatchFiles();
  // The address finds the file that holds its exact answer.
  EXPECT_EQ(SiteIndex::Open(ctx.site_folder)->ByAddress("http://www.example.com/list.asp?p=1")->file,
            "list.asp_p=1");
}

// Turns indexing off after the fixture has already created the site folder with it on.
TEST_F(SiteIndexTest, AStoreWithoutTheIndexWritesNone) {
  ctx.indexed = false;
  SaveCapturedResponse(ctx, "www.example.com", "/a.html", "<p>a</p>", "text/html", "");
  EXPECT_TRUE(fs::Exists(Root() + "/a.html"));
  EXPECT_FALSE(fs::Exists(Root() + "/.sitegrab"));
  EXPECT_EQ(SiteIndex::Existing(ctx.site_folder), nullptr);
  // Existing is only a lookup: asking for the index must not create its folder either.
  EXPECT_FALSE(fs::Exists(Root() + "/.sitegrab"));
}

// The server's look remembers a missing index for a moment, but one made in this
// process is found at once, and a removed one is not handed out.
TEST_F(SiteIndexTest, TheServersLookFindsAnIndexMadeHereAtOnce) {
  // This miss is remembered, yet the save just after it in the same process must still be found at
  // once.
  EXPECT_EQ(SiteIndex::ExistingForServing(ctx.site_folder), nullptr);
  SaveCapturedResponse(ctx, "www.example.com", "/a.html", "<p>a</p>", "text/html", "");
  const auto index = SiteIndex::ExistingForServing(ctx.site_folder);
  ASSERT_NE(index, nullptr);
  // Pointer equality: the serving lookup hands out the same instance as Existing.
  EXPECT_EQ(index, SiteIndex::Existing(ctx.site_folder));
  EXPECT_TRUE(index->ByFile("a.html"));
  // Removes the index folder from under the instance still held; the next serving lookup must
  // return null rather than that stale object and must not recreate the folder.
  ASSERT_TRUE(fs::DeleteTree(Root() + "/" + SiteIndex::kFolderName));
  EXPECT_EQ(SiteIndex::ExistingForServing(ctx.site_folder), nullptr);
  EXPECT_FALSE(fs::Exists(Root() + "/" + SiteIndex::kFolderName));
}

TEST_F(SiteIndexTest, TheCheckPutsRowsRightWithTheirFilesAndAKeptFileGetsItsRow) {
  SaveCapturedResponse(ctx, "www.example.com", "/gone.html", "<p>gone</p>", "text/html", "");
  SaveCapturedResponse(ctx, "www.example.com", "/changed.html", "<p>old</p>", "text/html", "");
  // What a crash leaves: a file whose row was never written, a row whose file is gone,
  // a file changed after its row.
  ASSERT_TRUE(fs::WriteWhole(Root() + "/orphan.html", "<p>orphan</p>"));
  ASSERT_TRUE(fs::Delete(Root() + "/gone.html"));
  ASSERT_TRUE(fs::WriteWhole(Root() + "/changed.html", "<p>new and longer</p>"));

  // dropped counts the row of gone.html whose file is missing, fixed counts the row of
  // changed.html rewritten for its new bytes; the orphan gets no row from Check, so neither count
  // includes it.
  const SiteIndex::Repair repair = SiteIndex::Open(ctx.site_folder)->Check();
  EXPECT_EQ(repair.dropped, 1u);
  EXPECT_EQ(repair.fixed, 1u);
  // The orphan is met again (kept, as a later copy is): it gets its row then.
  SaveCapturedResponse(ctx, "www.example.com", "/orphan.html", "<p>other</p>", "text/html", "");
  const auto rows = RowsByFile();
  EXPECT_EQ(rows.count("gone.html"), 0u);
  ASSERT_EQ(rows.count("orphan.html"), 1u);
  EXPECT_EQ(rows.at("orphan.html").address, "http://www.example.com/orphan.html");
  // The orphan's row must describe whichever bytes the kept file holds on disk, and changed.html's
  // row its new size and digest.
  ExpectRowsMatchFiles();
}

TEST_F(SiteIndexTest, TheQueueComesBackOnlyForItsStartAddress) {
  auto index = SiteIndex::Open(ctx.site_folder);
  // Each entry is address, resource flag and depth, in that order, as the read-back checks
  // confirm.
  const std::vector<QueuedAddress> queue = {{"http://h/a", false, 2}, {"http://h/b.png", true, 3}};
  ASSERT_TRUE(index->SaveQueue("http://h/", queue));
  // A different start address gets nothing back, not the saved entries.
  EXPECT_TRUE(index->LoadQueue("http://other/").empty());
  const auto back = index->LoadQueue("http://h/");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].address, "http://h/b.png");
  EXPECT_TRUE(back[1].resource);
  EXPECT_EQ(back[1].depth, 3);
  index->ClearQueue();
  EXPECT_FALSE(index->HasQueue("http://h/"));
}

TEST_F(SiteIndexTest, AQueueGrowsByAppendsAfterItsFirstSave) {
  auto index = SiteIndex::Open(ctx.site_folder);
  // An append before any SaveQueue is refused: appends only extend a queue that already exists.
  EXPECT_FALSE(index->AppendQueue("http://h/", {{"http://h/x", false, 1}}));  // nothing saved yet
  ASSERT_TRUE(index->SaveQueue("http://h/", {{"http://h/", false, 1}, {"http://h/a.png", true, 2}}));
  ASSERT_TRUE(index->AppendQueue("http://h/", {{"http://h/b", false, 2}, {"http://h/c.css", true, 3}}));
  EXPECT_FALSE(index->AppendQueue("http://other/", {{"http://other/z", false, 1}}));
  std::vector<std::string> order;
  for (const QueuedAddress& q : index->LoadQueue("http://h/")) order.push_back(q.address);
  // Entries return in save order followed by append order.
  EXPECT_EQ(order, (std::vector<std::string>{"http://h/", "http://h/a.png", "http://h/b", "http://h/c.css"}));
  // A new first save replaces all of it.
  ASSERT_TRUE(index->SaveQueue("http://h/", {{"http://h/", false, 1}}));
  EXPECT_EQ(index->LoadQueue("http://h/").size(), 1u);
}

}  // namespace
}  // namespace sg
