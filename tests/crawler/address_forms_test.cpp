// One table of addresses as users meet them: typed in a UTF-8 terminal, linked from a
// UTF-8 page, linked from a GBK page, escaped and raw, an international name and IP
// literals. For each: the request target a browser sends for it, the file the store
// names after it, and the preview finding that file when the browser asks for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "crawler/link_resolve.h"
#include "net/request_target.h"
#include "preview/handler.h"
#include "sandbox.h"
#include "store/capture_store.h"
#include "store/store_context.h"

namespace sg::crawler {
namespace {

enum class Source { Typed, Utf8Page, GbkPage };

struct Row {
  Source source;
  const char* written;  // UTF-8 here; a GBK page holds its GBK bytes
  const char* target;   // the address requested
  const char* stored;   // below the site folder, as the file manager shows it (UTF-8)
};

// The pages the links are on: each kind of page in a folder of its own.
constexpr const char* kUtf8Page = "http://www.example.com/u/p.html";
constexpr const char* kGbkPage = "http://www.example.com/g/p.html";

const Row kRows[] = {
    {Source::Typed, "http://www.example.com/中文页.html", "http://www.example.com/%E4%B8%AD%E6%96%87%E9%A1%B5.html",
     "中文页.html"},
    {Source::Typed, "http://www.example.com/s.php?q=中文", "http://www.example.com/s.php?q=%E4%B8%AD%E6%96%87",
     "s.php_q=中文"},
    {Source::Typed, "http://www.example.com/a b.html#top", "http://www.example.com/a%20b.html", "a b.html"},
    {Source::Utf8Page, "中文页.html", "http://www.example.com/u/%E4%B8%AD%E6%96%87%E9%A1%B5.html",
     "u/中文页.html"},
    {Source::Utf8Page, "%E4%B8%AD%E6%96%87.html", "http://www.example.com/u/%E4%B8%AD%E6%96%87.html", "u/中文.html"},
    {Source::Utf8Page, "index.php?title=Café_%26_Co", "http://www.example.com/u/index.php?title=Caf%C3%A9_%26_Co",
     "u/index.php_title=Café_%26_Co"},
    {Source::Utf8Page, "/Zürich?title=Zürich", "http://www.example.com/Z%C3%BCrich?title=Z%C3%BCrich",
     "Zürich/index.html_title=Zürich"},
    {Source::Utf8Page, "한.html", "http://www.example.com/u/%ED%95%9C.html", "u/%ED%95%9C.html"},
    {Source::Utf8Page, "a%2Fb%E4%B8%AD.html", "http://www.example.com/u/a%2Fb%E4%B8%AD.html", "u/a%2Fb中.html"},
    {Source::GbkPage, "中文页.html", "http://www.example.com/g/%E4%B8%AD%E6%96%87%E9%A1%B5.html", "g/中文页.html"},
    {Source::GbkPage, "s.php?q=中文", "http://www.example.com/g/s.php?q=%D6%D0%CE%C4", "g/s.php_q=中文"},
    {Source::GbkPage, "%D6%D0%CE%C4.html", "http://www.example.com/g/%D6%D0%CE%C4.html", "g/%D6%D0%CE%C4.html"},
    {Source::GbkPage, "图/a b.gif", "http://www.example.com/g/%E5%9B%BE/a%20b.gif", "g/图/a b.gif"},
    {Source::Typed, "http://中文.测试/页.html", "http://xn--fiq228c.xn--0zwm56d/%E9%A1%B5.html",
     "xn--fiq228c.xn--0zwm56d/页.html"},
    {Source::GbkPage, "http://127.0.0.1:8080/中.html", "http://127.0.0.1:8080/%E4%B8%AD.html", "127.0.0.1_8080/中.html"},
    {Source::Utf8Page, "http://[::1]:8080/中.html", "http://[::1]:8080/%E4%B8%AD.html", "[__1]_8080/中.html"},
};

std::string TargetOf(const Row& r) {
  switch (r.source) {
    case Source::Typed: return WireAddressOfTyped(G(r.written));  // the command line hands GBK over
    case Source::Utf8Page: return ResolveReference(kUtf8Page, r.written, TextEncoding::Utf8);
    case Source::GbkPage: return ResolveReference(kGbkPage, G(r.written), TextEncoding::Gbk);
  }
  return {};
}

TEST(AddressForms, TargetSentFileStoredAndPreviewLookup) {
  test::Sandbox box;
  StoreContext site;
  site.site_host = "www.example.com";
  site.site_folder = SiteFolderFor(box / "save" + "/", site.site_host);
  preview::PreviewSite values;
  values.store = site;
  values.site_domain = "example.com";
  values.online_browse = false;
  preview::SiteValues holder(values);
  preview::PreviewHandler handler(preview::PreviewProfile::Sitegrab(), holder.Provider(),
                                  [](const std::string&) { return FetchResult{}; });

  int n = 0;
  for (const Row& r : kRows) {
    const std::string target = TargetOf(r);
    EXPECT_EQ(target, r.target) << r.written;
    for (char c : target) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << r.written;

    // The capture proxy and the crawler hand the store the host and the target's path.
    const std::size_t host_at = target.find("://") + 3;
    const std::size_t path_at = target.find('/', host_at);
    const std::string host = target.substr(host_at, path_at - host_at);
    const std::string path = target.substr(path_at);
    const std::string body = "BODY " + std::to_string(++n);
    SaveCapturedResponse(site, host, path, body, "image/png", "");
    // fs paths are core (GBK) texts; the disk holds their UTF-8 names.
    const auto stored = fs::ReadWhole(box / "save/www.example.com/" + G(r.stored));
    ASSERT_TRUE(stored) << r.stored << " for " << r.written;
    EXPECT_TRUE(EndsWith(*stored, body)) << r.stored;

    // The browser asks the preview for the target as it sent it (another host's files
    // below "/host/", where the stored pages' links point).
    const std::string asked = host == site.site_host ? path : "/" + host + path;
    auto reply = handler.Handle("GET " + asked + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(reply) << asked;
    EXPECT_TRUE(EndsWith(reply->body, body)) << asked << " answered " << reply->body.substr(0, 200);
  }
}

// A page not in the copy yet is fetched for the browser as the browser asked for it (a
// GBK page's query in GBK), and stored under its readable name.
TEST(AddressForms, APreviewFetchAsksForWhatTheBrowserAskedFor) {
  test::Sandbox box;
  StoreContext site;
  site.site_host = "www.example.com";
  site.site_folder = SiteFolderFor(box / "save" + "/", site.site_host);
  preview::PreviewSite values;
  values.store = site;
  values.site_domain = "example.com";
  values.online_browse = true;
  preview::SiteValues holder(values);
  std::vector<std::string> asked;
  preview::PreviewHandler handler(preview::PreviewProfile::Sitegrab(), holder.Provider(), [&](const std::string& a) {
    asked.push_back(a);
    FetchResult r;
    r.status = FetchStatus::Ok;
    r.http_status = 200;
    r.body = "LIVE " + a;
    r.final_address = a;
    return r;
  });
  handler.SetHostResolver([](std::string_view) { return std::vector<std::string>{"192.0.2.1"}; });
  // An older copy's page links GBK bytes raw; a browser that sends them escaped gets
  // exactly those escapes asked of the origin.
  for (const char* target :
       {"/g/s.php?q=%D6%D0%CE%C4", "/u/%E4%B8%AD.html", "/u/s.php?q=%E4%B8%AD", "/g/%D6%D0%CE%C4.html"}) {
    asked.clear();
    auto reply = handler.Handle(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(asked, std::vector<std::string>{std::string("http://www.example.com") + target});
  }
  const std::string root = box / "save/www.example.com/";
  EXPECT_TRUE(fs::Exists(root + G("g/s.php_q=中文")));
  EXPECT_TRUE(fs::Exists(root + G("u/中.html")));
  EXPECT_TRUE(fs::Exists(root + G("u/s.php_q=中")));
}

}  // namespace
}  // namespace sg::crawler
