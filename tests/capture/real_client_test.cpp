// Real clients through the capture proxy: curl and headless Chromium load a small site
// from a real web server on loopback, and the store ends up with the served bytes.
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/notifier.h"
#include "child_process.h"
#include "proxy_fixture.h"
#include "sandbox.h"
#include "scripted_origin.h"
#include "store/store_context.h"

namespace sg {
namespace {

using test::ChildProcess;
using test::FindProgram;
using test::FreePort;
using test::RunProgram;
using test::WaitForListener;

using namespace std::chrono_literals;

// The seed fixes the bytes, so each run serves the same content. Masking to the low 8 bits makes
// every byte value possible, so the files are binary and must survive byte for byte.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

class RealClientTest : public test::ProxyFixture {
 protected:
  // The fixture is skipped without python3. Otherwise it writes the site into the sandbox, serves
  // it with Python's http.server on a free port bound to loopback, and waits until that port
  // listens.
  void SetUp() override {
    std::string python = FindProgram("python3");
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    // The page links a stylesheet, a script, an image and a frame. big.bin is 3 << 20 = 3,145,728
    // bytes and is fetched only by the curl test.
    files_ = {
        {"index.html",
         "<!DOCTYPE html>\n<html><head><title>t</title>\n<link rel=\"stylesheet\" href=\"style.css\">\n"
         "<script src=\"js/app.js\"></script></head>\n<body><p>home</p><img src=\"img/pic.png\">\n"
         "<iframe src=\"sub/frame.html\"></iframe><a href=\"sub/frame.html\">f</a></body></html>\n"},
        {"style.css", "body { color: #333 }\np { margin: 0 }\n"},
        {"js/app.js", "var loaded = true;\n"},
        {"img/pic.png", RandomBytes(30000, 1)},
        {"sub/frame.html", "<html><body><p>frame</p></body></html>\n"},
        {"big.bin", RandomBytes(3 << 20, 2)},
    };
    for (const auto& [name, bytes] : files_) {
      // The directory part of the name: img/pic.png gives img, and index.html, which has no slash,
      // gives an empty part, i.e. the site folder itself.
      ASSERT_TRUE(fs::MakeDirs(SiteDir() + "/" + name.substr(0, name.rfind('/') == std::string::npos ? 0 : name.rfind('/'))));
      ASSERT_TRUE(fs::WriteWhole(SiteDir() + "/" + name, bytes));
    }
    site_port_ = FreePort();
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        python, "-m", "http.server", std::to_string(site_port_), "--bind", "127.0.0.1", "--directory", SiteDir()});
    ASSERT_TRUE(server_->Started());
    ASSERT_TRUE(WaitForListener(site_port_, 60)) << "the web server did not start";

    // The site as the user names it: the server's address with its port.
    use_store = true;
    const std::string site_host = "127.0.0.1:" + std::to_string(site_port_);
    snapshot.store.site_host = site_host;
    snapshot.store.site_folder = SiteFolderFor(sandbox_.Path() + "/save", site_host);
    snapshot.store.notifier = &notifier_;
    StartProxy();
  }

  std::string SiteDir() const { return sandbox_.Path() + "/site"; }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(site_port_) + "/" + name;
  }
  std::string ProxyUrl() const { return "http://127.0.0.1:" + std::to_string(proxy->Port()); }
  // A missing file reads as <not stored>, so it can never compare equal to expected content.
  std::string Stored(const std::string& name) const {
    return fs::ReadWhole(snapshot.store.site_folder + "/" + name).value_or("<not stored>");
  }

  test::Sandbox sandbox_;
  RecordingNotifier notifier_;
  std::vector<std::pair<std::string, std::string>> files_;
  int site_port_ = 0;
  std::unique_ptr<ChildProcess> server_;
};

TEST_F(RealClientTest, CurlThroughTheProxyStoresTheServedFiles) {
  std::string curl = FindProgram("curl");
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  for (const auto& [name, bytes] : files_) {
    std::string out = sandbox_.Path() + "/curl.out";
    // With -f, an error status from the proxy or origin makes curl exit non-zero.
    EXPECT_EQ(RunProgram({curl, "-s", "-f", "--max-time", "120", "-x", ProxyUrl(), "-o", out, Url(name)}, 150), 0)
        << name;
    EXPECT_EQ(fs::ReadWhole(out).value_or(""), bytes) << name << " as the client got it";
  }
  ASSERT_TRUE(proxy->WaitIdle(60s));
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
  for (const auto& [name, bytes] : files_) EXPECT_TRUE(Stored(name) == bytes) << name << " as stored";
  EXPECT_EQ(proxy->Counter(), files_.size());
  EXPECT_TRUE(notifier_.Messages().empty());
}

// curl keeps its connection to the proxy for the next address on its command line when
// the answer allows it; both transfers are answered and captured.
TEST_F(RealClientTest, CurlReusesItsProxyConnectionForASecondAddress) {
  std::string curl = FindProgram("curl");
  if (curl.empty()) GTEST_SKIP() << "curl is not installed";
  // An HTTP/1.1 origin (the python server answers HTTP/1.0, which ends every connection).
  test::ScriptedOrigin origin([](const std::string& req) {
    return test::Script().Send(test::Response(200, "body of " + test::RequestTarget(req)));
  });
  const std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  {
    std::lock_guard<std::mutex> lock(mutex);
    snapshot.store.site_host = host;
    snapshot.store.site_folder = SiteFolderFor(sandbox_.Path() + "/save", host);
  }
  const std::string out = sandbox_.Path() + "/connects.out";
  const std::string a = sandbox_.Path() + "/a.out", b = sandbox_.Path() + "/b.out";
  // -w prints %{num_connects} after each transfer. The expected 1 then 0 means the first transfer
  // opened a connection to the proxy and the second reused it.
  EXPECT_EQ(RunProgram({curl, "-s", "-f", "--max-time", "60", "-x", ProxyUrl(), "-w", "%{num_connects}\\n",
                        "-o", a, "http://" + host + "/one.html", "-o", b, "http://" + host + "/two.html"},
                       90, out),
            0);
  EXPECT_EQ(fs::ReadWhole(a).value_or(""), "body of /one.html");
  EXPECT_EQ(fs::ReadWhole(b).value_or(""), "body of /two.html");
  EXPECT_EQ(fs::ReadWhole(out).value_or(""), "1\n0\n") << "the second transfer opened no new connection";
  ASSERT_TRUE(proxy->WaitIdle(60s));
  EXPECT_EQ(Stored("one.html"), "body of /one.html");
  EXPECT_EQ(Stored("two.html"), "body of /two.html");
  EXPECT_EQ(proxy->Counter(), 2u);
}

TEST_F(RealClientTest, HeadlessChromiumThroughTheProxyStoresThePageAndItsParts) {
  std::string chromium = FindProgram("chromium");
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  std::string profile = sandbox_.Path() + "/profile";
  ASSERT_TRUE(fs::MakeDirs(profile));
  std::string dom = sandbox_.Path() + "/dom.html";
  int rc = RunProgram({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                       "--disable-background-networking", "--disable-component-update", "--disable-sync",
                       "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--proxy-server=" + ProxyUrl(),
                       "--proxy-bypass-list=<-loopback>", "--dump-dom", Url("index.html")},
                      180, dom, sandbox_.Path() + "/chromium.err");
  ASSERT_EQ(rc, 0) << fs::ReadWhole(sandbox_.Path() + "/chromium.err").value_or("");
  EXPECT_NE(fs::ReadWhole(dom).value_or("").find("<p>home</p>"), std::string::npos);
  ASSERT_TRUE(proxy->WaitIdle(60s));
  for (const char* name : {"index.html", "style.css", "js/app.js", "img/pic.png", "sub/frame.html"}) {
    // big.bin is not in this list because the page does not reference it.
    auto it = std::find_if(files_.begin(), files_.end(), [&](auto& f) { return f.first == name; });
    EXPECT_TRUE(Stored(name) == it->second) << name << " as stored";
  }
  // At least five, not exactly five: only the five listed parts are required.
  EXPECT_GE(proxy->Counter(), 5u);
}

}  // namespace
}  // namespace sg
