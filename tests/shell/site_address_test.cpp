#include "shell/site_address.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.h"

namespace sg::shell {
namespace {

TEST(PrepareSiteAddress, AddressRules) {
  const std::string kAsk = G("请在域名前加上 http://。现在自动为您加上");
  const std::string kBad = G("请输入正确的域名!");
  struct Case {
    std::string box;
    std::string resolves_to;  // "" : the resolver gives nothing back
    std::vector<std::string> messages;
    std::string box_after;
    const char* host;  // nullptr: the site values stay as they were
    std::string folder;  // GBK; ignored when the address is refused
    const char* domain;
  };
  const Case cases[] = {
      {"http://www.example.com/a/b.html", "http://www.example.com/a/b.html", {}, "http://www.example.com/a/b.html",
       "www.example.com", "/save\\www.example.com", "example.com"},
      {"www.example.com.cn", "http://www.example.com.cn/", {kAsk}, "http://www.example.com.cn/",
       "www.example.com.cn", "/save\\www.example.com.cn", "example.com.cn"},
      // A port stays in the host; in the folder its colon becomes "_".
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x", {}, "http://127.0.0.1:8080/x", "127.0.0.1:8080",
       "/save\\127.0.0.1_8080", "127.0.0.1:8080"},
      // Local sites: "localhost" and address literals need no dot.
      {"localhost", "", {kAsk}, "http://localhost", "localhost", "/save\\localhost", ""},
      {"http://localhost:8080/", "", {}, "http://localhost:8080/", "localhost:8080", "/save\\localhost_8080", ""},
      {"http://[::1]:8080/a", "", {}, "http://[::1]:8080/a", "[::1]:8080", "/save\\[__1]_8080", "[::1]:8080"},
      // An international name goes out in its ASCII form; its folder keeps the readable one.
      {G("http://中文.测试/"), "", {}, "http://xn--fiq228c.xn--0zwm56d/", "xn--fiq228c.xn--0zwm56d",
       G("/save\\中文.测试"), "xn--fiq228c.xn--0zwm56d"},
      {G("中文.测试:8080?q=1"), "", {kAsk}, "http://xn--fiq228c.xn--0zwm56d:8080?q=1", "xn--fiq228c.xn--0zwm56d:8080",
       G("/save\\中文.测试_8080"), nullptr},
      {G("http://测./"), "", {kBad}, G("http://测./"), nullptr, "", nullptr},
      // An explicit port 80 is no port: the site is the one without it.
      {"http://www.example.com:80/a.html", "http://www.example.com:80/a.html", {}, "http://www.example.com:80/a.html",
       "www.example.com", "/save\\www.example.com", "example.com"},
      // No "/" after the host: the host runs to the end.
      {"http://a.example.org", "http://a.example.org", {}, "http://a.example.org", "a.example.org",
       "/save\\a.example.org", "example.org"},
      // An https address is taken as it is.
      {"https://secure.example.com/", "https://secure.example.com/", {}, "https://secure.example.com/",
       "secure.example.com", "/save\\secure.example.com", "example.com"},
      // The resolver's answer (after redirects) replaces the box text.
      {"http://example.com/", "http://www.example.com/home", {}, "http://www.example.com/home", "www.example.com",
       "/save\\www.example.com", "example.com"},
      // Nothing resolved (no network): the typed address is kept.
      {"http://offline.example.com/", "", {}, "http://offline.example.com/", "offline.example.com",
       "/save\\offline.example.com", "example.com"},
      {"intranet", "", {kBad}, "intranet", nullptr, "", nullptr},
      {"", "", {kBad}, "", nullptr, "", nullptr},
      // Hosts that would not name one folder below the save folder are refused.
      {"http://..", "http://..", {kBad}, "http://..", nullptr, "", nullptr},
      {"http://a.com/", std::string("http://") + std::string(300, 'a') + ".com/", {kBad},
       std::string("http://") + std::string(300, 'a') + ".com/", nullptr, "", nullptr},
      {"http://a.com\\..\\..\\etc", "http://a.com\\..\\..\\etc", {kBad}, "http://a.com\\..\\..\\etc", nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    AppState state;
    state.SetSaveFolder("/save");
    state.SetSite({"old.host", "old", "/save\\old.host"});
    RecordingNotifier notifier;
    std::string box = c.box;
    const std::string& answer = c.resolves_to;
    bool ok = PrepareSiteAddress(state, box, notifier, [&](std::string_view) { return answer; });
    EXPECT_EQ(notifier.Texts(), c.messages) << c.box;
    EXPECT_EQ(box, c.box_after) << c.box;
    SiteValues site = state.Site();
    EXPECT_EQ(ok, c.host != nullptr) << c.box;
    EXPECT_EQ(site.host, c.host ? c.host : "old.host") << c.box;
    EXPECT_EQ(site.folder, c.host ? c.folder : "/save\\old.host") << c.box;
    if (c.domain) {
      EXPECT_EQ(site.domain, c.domain) << c.box;
    }
  }
}

TEST(PrepareSiteAddress, TheSiteKeepsItsScheme) {
  struct Case {
    const char* box;
    const char* resolved;
    bool https;
    const char* host;
  } cases[] = {{"https://secure.example.com/", "", true, "secure.example.com"},
               {"https://secure.example.com:443/a", "", true, "secure.example.com"},  // the default port
               {"https://secure.example.com:8443/", "", true, "secure.example.com:8443"},
               {"http://www.example.com:443/", "", false, "www.example.com:443"},
               {"www.example.com", "", false, "www.example.com"},
               {"http://example.com/", "https://www.example.com/", true, "www.example.com"}};  // redirected
  for (const Case& c : cases) {
    AppState state;
    state.SetSaveFolder("/save");
    RecordingNotifier notifier;
    std::string box = c.box;
    ASSERT_TRUE(PrepareSiteAddress(state, box, notifier, [&](std::string_view) { return std::string(c.resolved); }));
    EXPECT_EQ(state.Site().https, c.https) << c.box;
    EXPECT_EQ(state.Site().host, c.host) << c.box;
  }
}

TEST(PrepareSiteAddress, ReadersSeeTheSiteValuesWhole) {
  AppState state;
  state.SetSaveFolder("/s");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i)
      state.SetSite(i % 2 ? SiteValues{"a.example.com", "example.com", "/s\\a.example.com"}
                          : SiteValues{"b.example.net", "example.net", "/s\\b.example.net"});
  });
  for (int i = 0; i < 20000; ++i) {
    SiteValues v = state.Site();
    if (v.host.empty()) continue;
    ASSERT_EQ(v.folder, "/s\\" + v.host);
    ASSERT_EQ(v.domain, v.host.substr(2));
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace sg::shell
