// A stored file is served with the type its origin gave it, as the copy's index keeps
// it; a file without a row, and a copy without an index, are typed by their names. Serving
// never makes an index.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "preview_fixture.h"
#include "store/site_index.h"

namespace sg::test {
namespace {

class IndexedTypeTest : public PreviewFixture {
 protected:
  std::string TypeOf(const Exchanged& got) {
    const std::string& bytes = got.bytes;
    std::size_t at = bytes.find("\r\nContent-Type:");
    if (at == std::string::npos) return "<none>";
    std::size_t from = at + 15;
    if (bytes[from] == ' ') ++from;
    return bytes.substr(from, bytes.find("\r\n", from) - from);
  }
  void Row(const std::string& file, const std::string& address, const std::string& type) {
    IndexRow row;
    row.file = file;
    row.address = address;
    row.content_type = type;
    row.status = 200;
    row.origin = "crawl";
    ASSERT_TRUE(SiteIndex::Open(Utf8ToGbk(folder_))->Put(row));
  }
};

TEST_F(IndexedTypeTest, TheIndexNamesTheTypeAndNamesDoWithoutIt) {
  Put("api/items.txt", "[1,2]");
  Put("feed.xml", "<rss/>");
  Put("style.css", "p{}");
  Put("page.html", "<p>x</p>");
  for (auto profile : {preview::PreviewProfile::Sitegrab(), preview::PreviewProfile::Sitepreview()}) {
    SCOPED_TRACE(profile.default_port);
    const std::string index_folder = folder_ + "/" + SiteIndex::kFolderName;
    ASSERT_FALSE(Has(SiteIndex::kFolderName));
    Start(profile);
    // No index: the type goes by the name, and serving makes none.
    const std::string by_name = TypeOf(Get("/feed.xml"));
    EXPECT_EQ(TypeOf(Get("/style.css")), "text/css");
    EXPECT_FALSE(Has(SiteIndex::kFolderName));

    Row("api\\items.txt", "http://www.example.com/api/items.txt", "application/json; charset=utf-8");
    Row("feed.xml", "http://www.example.com/feed.xml", "application/rss+xml");
    Row("page.html", "http://www.example.com/page.html", "");  // no type recorded
    Row("style.css", "http://www.example.com/style.css", "text/css\r\nX-Bad: 1");  // never a second header
    struct Case {
      const char* target;
      std::string type;
    };
    const Case cases[] = {
        {"/api/items.txt", "application/json; charset=utf-8"},
        {"/feed.xml", "application/rss+xml"},
        {"/page.html", "text/html"},
        {"/style.css", "text/css"},
    };
    for (const Case& c : cases) {
      const Exchanged got = Get(c.target);
      EXPECT_EQ(got.bytes.rfind("HTTP/1.1 200", 0), 0u) << c.target << "\n" << got.bytes;
      EXPECT_EQ(TypeOf(got), c.type) << c.target << " (by its name: " << by_name << ")";
    }
    server_->Stop();
    server_.reset();
    std::filesystem::remove_all(index_folder);
  }
}

}  // namespace
}  // namespace sg::test
