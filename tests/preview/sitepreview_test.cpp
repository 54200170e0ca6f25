// The sitepreview profile of the handler: query variants for every "?", always
// downloading, empty downloads as empty pages, its content-type rule, and a variant
// writer whose names the lookup finds again.
#include <gtest/gtest.h>

#include "base/md5.h"
#include "preview/replies.h"
#include "preview_fixture.h"
#include "store/path_map.h"

namespace sg::test {
namespace {

using preview::PreviewProfile;
using preview::PreviewSite;

class SitepreviewTest : public PreviewFixture {
 protected:
  void StartSitepreview(const std::string& site_host) {
    values_.Update([&](PreviewSite& s) {
      s.store.site_host = site_host;
      s.online_browse = false;  // sitepreview has no such option and downloads anyway
      s.only_this_domain = true;  // nor a foreign-domain check
    });
    Start(PreviewProfile::Sitepreview());
  }
};

TEST_F(SitepreviewTest, StaticFileWithAQueryIsAVariant) {
  Put("logo.png", "BASE-PNG");
  Put("logo.png_v=2", "PNG-V2");
  StartSitepreview("www.example.com");
  EXPECT_EQ(Get("/logo.png?v=2").bytes, Ok("image/png", "PNG-V2"));
  EXPECT_EQ(Get("/logo.png").bytes, Ok("image/png", "BASE-PNG"));
  EXPECT_EQ(Base(), "http://127.0.0.1:" + std::to_string(server_->BoundPort()) + "/");
}

TEST_F(SitepreviewTest, MissingVariantIsDownloadedStoredAndThenServedFromDisk) {
  TinyOrigin origin;
  origin.Set("/list.asp?id=3", "L<%code%>3");
  StartSitepreview(origin.Host());
  // A fresh download is sent as prepared, server code and all.
  EXPECT_EQ(Get("/list.asp?id=3").bytes, Ok("text/html", "L<%code%>3"));
  EXPECT_EQ(Read("list.asp_id=3"), "L<%code%>3");
  const std::string base = Read("list.asp");
  EXPECT_EQ(base, "<%if request.querystring=\"id=3\" then    server.transfer(\"list.asp_id=3\") %>" +
                      G("这是一个动态文件"));
  // From disk the server code is removed.
  EXPECT_EQ(Get("/list.asp?id=3").bytes, Ok("text/html", "L3"));
  EXPECT_EQ(origin.Requests(), std::vector<std::string>{"/list.asp?id=3"});
}

TEST_F(SitepreviewTest, LongVariantPathIsWrittenWhereTheLookupFindsIt) {
  TinyOrigin origin;
  // The variant's name is short, its full path is over the limit.
  const std::string dir = std::string(90, 'd') + "/" + std::string(90, 'e');
  origin.Set("/" + dir + "/show.php?id=9", "NINE");
  StartSitepreview(origin.Host());
  EXPECT_EQ(Get("/" + dir + "/show.php?id=9").bytes, Ok("text/html", "NINE"));
  EXPECT_EQ(Get("/" + dir + "/show.php?id=9").bytes, Ok("text/html", "NINE"));
  EXPECT_EQ(origin.Requests().size(), 1u);
}

TEST_F(SitepreviewTest, VariantNamesThatSitegrabWritesAreRead) {
  StartSitepreview("www.example.com");
  const std::string dir = std::string(100, 'd') + "/" + std::string(100, 'e');
  // The capture store and the crawler keep the full, unshortened name.
  Put(dir + "/a.asp_id=1", "UNSHORTENED");
  EXPECT_EQ(Get("/" + dir + "/a.asp?id=1").bytes, Ok("text/html", "UNSHORTENED"));
  // sitegrab's preview server writes the variant under the shortened full path.
  StoreContext ctx = values_.Get()->store;
  std::string full = ctx.site_folder + "\\" + std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\a.asp_id=2";
  NormalisePath(full);
  const std::string shortened = ShortenLongPath(ctx, full);
  ASSERT_NE(shortened, full);
  MakeDirectories(shortened.substr(0, shortened.rfind('\\')));
  ASSERT_TRUE(fs::WriteWhole(shortened, "SHORTENED"));
  EXPECT_EQ(Get("/" + dir + "/a.asp?id=2").bytes, Ok("text/html", "SHORTENED"));
}

TEST_F(SitepreviewTest, FailedDownloadGetsTheNoticeAsABadGateway) {
  StartSitepreview("127.0.0.1:" + std::to_string(ClosedPort()));
  const std::string failed = Notice("502 Bad Gateway", preview::NotDownloadedNotice());
  EXPECT_EQ(Get("/missing.html").bytes, failed);
  EXPECT_EQ(Get("/missing.zzz").bytes, failed);
  EXPECT_EQ(Get("/logo.png?v=2").bytes, failed);  // a media name gets no placeholder to fall back on
  EXPECT_FALSE(Has("missing.html"));
}

// The name's type, else what the first bytes show; the request path's ".css" in a name
// without a type is sitegrab's rule only.
TEST_F(SitepreviewTest, ContentTypeComesFromTheNameThenTheBytes) {
  Put("a.js", "js");
  Put("a.css", "css");
  Put("page.aspx", "aspx");
  Put("www.other.example.net/x.css", "foreign");
  const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  Put("pic.img", png);
  Put("notes.zzz", "plain words");
  Put("get.css.zzz", "sheet");
  StartSitepreview("www.example.com");
  EXPECT_EQ(Get("/a.js").bytes, Ok("application/x-javascript", "js"));
  EXPECT_EQ(Get("/a.css").bytes, Ok("text/css", "css"));
  EXPECT_EQ(Get("/page.aspx").bytes, Ok("text/html", "aspx"));
  EXPECT_EQ(Get("/www.other.example.net/x.css").bytes, Ok("text/css", "foreign"));
  EXPECT_EQ(Get("/pic.img").bytes, Ok("image/png", png));
  EXPECT_EQ(Get("/notes.zzz").bytes, Ok("text/plain", "plain words"));
  EXPECT_EQ(Get("/get.css.zzz").bytes, Ok("text/plain", "sheet"));
}

}  // namespace
}  // namespace sg::test
