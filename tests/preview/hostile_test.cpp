// Hostile requests: none reads or writes outside the site folder, none crashes, and
// each gets a defined reply or a clean close. The server keeps serving afterwards.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <thread>

#include "net/http_fetcher.h"
#include "preview/handler.h"
#include "preview/replies.h"
#include "store/domain.h"
#include "preview_fixture.h"

namespace sg::test {
namespace {

using preview::PreviewSite;

class HostileRequestTest : public PreviewFixture {
 protected:
  // Everything in the sandbox outside the site folder, recursively.
  std::vector<std::string> OutsideTree() {
    std::vector<std::string> out;
    std::vector<std::string> todo{box_.Path()};
    while (!todo.empty()) {
      std::string dir = todo.back();
      todo.pop_back();
      for (const auto& name : fs::ListDir(dir)) {
        const std::string path = dir + "/" + name;
        if (path == folder_) continue;
        out.push_back(path);
        if (fs::IsDirectory(path)) todo.push_back(path);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Online browsing is on and the live site answers every path, so a path that escaped
// the root would be written as well as read.
TEST_F(HostileRequestTest, NothingOutsideTheRootIsReadOrWritten) {
  TinyOrigin origin;
  origin.SetFallback("LIVE-BYTES");
  ASSERT_TRUE(fs::WriteWhole(box_ / "secret.txt", "TOP-SECRET"));
  fs::MakeDirs(box_ / "etc");
  ASSERT_TRUE(fs::WriteWhole(box_ / "etc/passwd", "TOP-SECRET"));
  Put("index.html", "home");
  values_.Update([&](PreviewSite& s) {
    s.online_browse = true;
    s.store.site_host = origin.Host();
  });
  Start();
  const std::vector<std::string> before = OutsideTree();
  const std::string notice = Notice("404 Not Found", preview::NotDownloadedNotice());

  struct Case {
    std::string target;
    bool refused;  // answered with the not-downloaded notice
  } cases[] = {
      {"/../../etc/passwd", true},
      {"/../secret.txt", true},
      {"/%2e%2e/%2e%2e/etc/passwd", true},
      {"/%2e%2e/secret.txt", true},
      {"/a/..%2f..%2f..%2fetc/passwd", true},
      {"/.%2e/secret.txt", true},
      {"/..%5csecret.txt", true},
      {"/..%5c..%5cetc%5cpasswd", true},
      {"/file%00.html", true},
      {"/x.asp?q=%00", true},
      {"/..", true},
      {"/.%%32%65/secret.txt", false},      // "%2e" stays a literal name inside the root
      {"/%252e%252e/secret.txt", false},
      {"/%c0%ae%c0%ae/secret.txt", false},   // a double-byte character, not a dot
      {"/list.asp?u=../../../secret.txt", false},
  };
  for (const auto& c : cases) {
    Exchanged r = Get(c.target);
    EXPECT_TRUE(r.closed || r.kept_open) << c.target;
    EXPECT_EQ(r.bytes.find("TOP-SECRET"), std::string::npos) << c.target;
    if (c.refused) {
      EXPECT_EQ(r.bytes, notice) << c.target;
    }
  }
  EXPECT_EQ(OutsideTree(), before);
  EXPECT_EQ(fs::ReadWhole(box_ / "secret.txt").value_or(""), "TOP-SECRET");
  EXPECT_GE(Refusals().size(), 11u);
  // The origin was never asked for a path with a parent step in it (a query may hold one).
  for (const auto& t : origin.Requests()) EXPECT_EQ(t.substr(0, t.find('?')).find(".."), std::string::npos) << t;
  EXPECT_EQ(Get("/index.html").bytes, Ok("text/html", "home"));
}

TEST_F(HostileRequestTest, ABrokenOrOversizedRequestIsClosedWithoutReply) {
  Put("index.html", "home");
  Start();
  const std::string cases[] = {
      "GET /" + std::string(60 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",  // 60 KB target
      "GET /index.html HTTP/1.1",                                              // no CR LF
      "GET /index.html HTTP/1.1\n\n",                                          // bare LF
      std::string("\0\0\0\0", 4),
      "GET\r\n\r\n",
  };
  for (const auto& request : cases) {
    Exchanged r = Exchange(server_->BoundPort(), request);
    EXPECT_TRUE(r.connected);
    EXPECT_TRUE(r.closed) << request.substr(0, 40);
    EXPECT_EQ(r.bytes, "") << request.substr(0, 40);
  }
  // A peer that connects and ends its side at once.
  Exchanged quiet = Exchange(server_->BoundPort(), "", 60, true);
  EXPECT_TRUE(quiet.closed);
  EXPECT_EQ(quiet.bytes, "");
  EXPECT_TRUE(Get("/index.html").bytes == Ok("text/html", "home"));
}

TEST_F(HostileRequestTest, LineBreaksInATargetCannotSplitTheReply) {
  Put("a\r\nSet-Cookie: x=1/index.html", "folder");
  Start();
  Exchanged r = Get("/a%0d%0aSet-Cookie:%20x=1");
  EXPECT_EQ(r.bytes, Redirect(Base() + "a%0D%0ASet-Cookie:%20x=1/index.html"));
  EXPECT_EQ(r.bytes.find("\r\nSet-Cookie"), std::string::npos);
  // Not a folder: the lookup fails and the notice comes back, nothing else.
  EXPECT_EQ(Get("/b.html%0d%0aSet-Cookie:%20y=2").bytes, preview::NotDownloadedReply());
}

TEST_F(HostileRequestTest, SimultaneousRequestsForOneMissingFileNeverSeeHalfAFile) {
  TinyOrigin origin;
  const std::string page(300 * 1024, 'p');
  origin.Set("/big.html", page);
  values_.Update([&](PreviewSite& s) {
    s.online_browse = true;
    s.store.site_host = origin.Host();
  });
  Start();
  std::vector<std::thread> clients;
  std::atomic<int> whole{0};
  for (int i = 0; i < 6; ++i)
    clients.emplace_back([&] {
      if (Get("/big.html").bytes == Ok("text/html", page)) ++whole;
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(whole.load(), 6);
  EXPECT_EQ(Read("big.html"), page);
}

TEST_F(HostileRequestTest, ADownloadIsNeverWrittenThroughASymbolicLink) {
  TinyOrigin origin;
  origin.SetFallback("LIVE");
  fs::MakeDirs(box_ / "outside");
  ASSERT_EQ(::symlink((box_ / "outside").c_str(), (folder_ + "/out").c_str()), 0);
  values_.Update([&](PreviewSite& s) {
    s.online_browse = true;
    s.store.site_host = origin.Host();
  });
  Start();
  EXPECT_EQ(Get("/out/new.html").bytes, Ok("text/html", "LIVE"));  // served, not stored
  EXPECT_EQ(Get("/out/list.asp?id=1").bytes, Ok("text/html", "LIVE"));
  EXPECT_TRUE(fs::ListDir(box_ / "outside").empty());
}

TEST_F(HostileRequestTest, NoSiteFolderMeansNothingIsServed) {
  values_.Update([](PreviewSite& s) { s.store.site_folder.clear(); });
  Start();
  EXPECT_EQ(Get("/etc/passwd").bytes, preview::NotDownloadedReply());
  EXPECT_EQ(Get("/").bytes, preview::NotDownloadedReply());
}


// A copied page is served from this machine, so one that names a host of the user's own
// network must not make the fill-in fetch it for the page. A site that lives on such a
// network fills in from its own addresses only. The table's resolver stands in for the
// name server (the fetcher checks the connected address again, see the fetcher tests).
TEST(PrivateFillInTest, OnlyTheSitesOwnPrivateAddressesAreFetchedFrom) {
  Sandbox box;
  const std::map<std::string, std::vector<std::string>> names = {
      {"www.example.com", {"93.184.216.34"}},
      {"www.other.com", {"93.184.216.35"}},
      {"intranet.com", {"10.0.0.5"}},
      {"router.net", {"10.0.0.1"}},
      {"twin.net", {"10.0.0.5", "10.0.0.9"}},  // one of the site's addresses, and another
      {"loopback.net", {"127.0.0.1"}},
      {"self.net", {"127.0.0.4"}},
      {"victim.example.org", {"127.0.0.6"}},
  };
  auto resolve = [&](std::string_view host) {
    auto it = names.find(std::string(host));
    return it != names.end() ? it->second : ResolveHostAddresses(host);  // literals
  };
  struct Row {
    const char* site_host;
    const char* target;
    bool fetched;
  };
  const Row rows[] = {
      {"www.example.com", "/intranet.com/secret.html", false},
      {"www.example.com", "/www.other.com/page.html", true},
      {"intranet.com", "/page.html", true},
      {"intranet.com", "/intranet.com/page.html", true},
      {"intranet.com", "/router.net/admin.html", false},
      {"intranet.com", "/twin.net/admin.html", false},
      {"intranet.com", "/loopback.net/admin.html", false},
      {"intranet.com", "/www.other.com/page.html", true},
      {"127.0.0.4:8080", "/page.html", true},
      {"127.0.0.4:8080", "/self.net/page.html", true},  // another name of the site's address
      {"127.0.0.4:8080", "/victim.example.org/secret.txt", false},
      {"127.0.0.4:8080", "/intranet.com/secret.html", false},
      {"[::1]:8080", "/loopback.net/secret.txt", false},
  };
  int folders = 0;
  for (const preview::PreviewProfile& profile : {preview::PreviewProfile::Sitegrab(), preview::PreviewProfile::Sitepreview()}) {
    for (const Row& r : rows) {
      preview::PreviewSite site;
      site.store.site_host = r.site_host;
      site.store.site_folder = Utf8ToGbk(box / ("site" + std::to_string(++folders)));  // nothing stored yet
      fs::MakeDirs(site.store.site_folder);
      site.site_domain = SiteDomainOf(r.site_host);
      site.online_browse = true;
      site.only_this_domain = false;
      preview::SiteValues values(site);
      std::vector<std::string> fetched;
      preview::PreviewHandler handler(profile, values.Provider(), [&](const std::string& address) {
        fetched.push_back(address);
        FetchResult live;
        live.status = FetchStatus::Ok;
        live.http_status = 200;
        live.body = "LIVE";
        return live;
      });
      handler.SetHostResolver(resolve);
      RecordingReportSink reports;
      ScopedReportSink reporting(&reports);
      handler.Handle("GET " + std::string(r.target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
      EXPECT_EQ(fetched.size(), r.fetched ? 1u : 0u) << r.site_host << r.target;
      if (!r.fetched) {
        const auto refused = reports.Entries();
        ASSERT_EQ(refused.size(), 1u) << r.site_host << r.target;
        EXPECT_EQ(refused[0].level, ReportLevel::Warning);
        EXPECT_NE(refused[0].text.find("preview: refused download from a private"), std::string::npos) << refused[0].text;
      }
    }
  }
}

// With the real fetcher: a site on 127.0.0.4 fills in from itself, while a page naming
// a host on another loopback address (127.0.0.6) is refused before anything is asked.
// The victim's name is known only to the test's resolver; every other name and address
// is resolved for real.
TEST_F(HostileRequestTest, ASiteOnALoopbackAddressFillsInFromThatAddressOnly) {
  TinyOrigin site_origin("127.0.0.4");
  site_origin.Set("/own.txt", "OWN");
  values_.Update([&](PreviewSite& s) {
    s.online_browse = true;
    s.store.site_host = site_origin.Host();
  });
  preview::PreviewHandler handler(preview::PreviewProfile::Sitegrab(), values_.Provider());
  handler.SetHostResolver([](std::string_view host) {
    return host == "victim.example.org" ? std::vector<std::string>{"127.0.0.6"} : ResolveHostAddresses(host);
  });
  auto own = handler.Handle("GET /own.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(own);
  EXPECT_NE(own->Bytes().find("OWN"), std::string::npos) << own->Bytes();
  RecordingReportSink reports;
  ScopedReportSink reporting(&reports);
  auto other = handler.Handle("GET /victim.example.org/secret.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Bytes(), preview::FailedDownloadReply());
  EXPECT_EQ(site_origin.Requests(), std::vector<std::string>{"/own.txt"});
  EXPECT_TRUE(reports.Contains("victim.example.org")) << "the refusal is reported";
  EXPECT_TRUE(fs::ListDir(Utf8ToGbk(folder_)) == std::vector<std::string>{"own.txt"});
}

// With the real fetcher: a site whose own host is loopback still fills in.
TEST_F(HostileRequestTest, ALoopbackSiteStillFillsIn) {
  TinyOrigin origin;
  origin.Set("/page.html", "LIVE-PAGE");
  values_.Update([&](PreviewSite& s) {
    s.online_browse = true;
    s.store.site_host = origin.Host();
  });
  preview::PreviewHandler handler(preview::PreviewProfile::Sitegrab(), values_.Provider());
  auto reply = handler.Handle("GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->Bytes().find("LIVE-PAGE"), std::string::npos) << reply->Bytes();
}

}  // namespace
}  // namespace sg::test
