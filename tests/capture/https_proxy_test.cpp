// CONNECT through the capture proxy, with real curl as the browser and a loopback HTTPS
// origin: plain tunnels pass bytes unchanged and store nothing; with HTTPS recording the
// proxy answers under its own authority, fetches over verified TLS and stores what it
// relays, exactly as for plain HTTP.

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "capture/proxy_headers.h"
#include "capture/tls_bridge.h"
#include "base/fs.h"
#include "base/report.h"
#include "child_process.h"
#include "proxy_fixture.h"
#include "gzip.h"
#include "sandbox.h"
#include "scripted_origin.h"
#include "store/domain.h"
#include "tls_origin.h"

namespace sg::test {
namespace {

std::string ReadFile(const std::string& path) { return fs::ReadWhole(path).value_or(""); }

std::string Reply(const std::string& type, const std::string& body, const std::string& extra = {}) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

std::string Chunked(const std::string& body) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    std::string piece = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx", piece.size());
    out += std::string(size) + "\r\n" + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

class HttpsProxyTest : public ProxyFixture {
 protected:
  void SetUp() override {
    if (FindProgram("curl").empty()) GTEST_SKIP() << "curl is not installed";
    page = "<html><head><link href=\"/s.css\" rel=stylesheet></head><body>HTTPS page</body></html>";
    text = std::string(20000, 'x') + "chunked text end";
    big.resize(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
    origin.Route("/page.html", Reply("text/html", page));
    origin.Route("/gz.txt", Reply("text/plain", Gzip(text), "Content-Encoding: gzip\r\n"));
    origin.Route("/chunked.txt", Chunked(text));
    origin.Route("/big.bin", Reply("application/octet-stream", big));
    ASSERT_TRUE(origin.Start());
    snapshot.gzip_decoding = true;
  }

  // The proxy, tunnelling to the origin's port; with recording when ca_folder is given.
  void StartHttpsProxy(bool record, const std::string& upstream_ca) {
    CaptureProxyConfig config;
    config.tunnel_ports = {origin.Port()};
    if (record) {
      std::string error;
      config.https = HttpsRecording::Make(box / "settings/ca", upstream_ca, error);
      ASSERT_TRUE(config.https) << error;
      recording = config.https;
    }
    StartProxy(config);
  }

  std::string Url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(origin.Port()) + path; }

  // curl through the proxy, trusting ca; each path's body goes to box/out<i>. Returns
  // curl's exit status; lines holds "code connects" per transfer.
  int Curl(const std::vector<std::string>& paths, const std::string& ca, std::vector<std::string>* lines = nullptr) {
    std::vector<std::string> argv = {FindProgram("curl"), "-sS",  "--proxy", "http://127.0.0.1:" + std::to_string(proxy->Port()),
                                     "--cacert",          ca,     "-w",      "%{http_code} %{num_connects}\\n"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
      argv.push_back("-o");
      argv.push_back(box / ("out" + std::to_string(i)));
      argv.push_back(Url(paths[i]));
    }
    int rc = RunProgram(argv, 120, box / "curl.out", box / "curl.err");
    if (lines) {
      std::istringstream in(ReadFile(box / "curl.out"));
      for (std::string line; std::getline(in, line);) lines->push_back(line);
    }
    return rc;
  }

  Sandbox box;
  TlsOrigin origin{box / "origin-ca"};
  std::shared_ptr<HttpsRecording> recording;
  std::string page, text, big;
};

TEST_F(HttpsProxyTest, PlainTunnelPassesBytesUnchangedAndStoresNothing) {
  StartHttpsProxy(false, {});
  // curl checks the origin's own certificate: the proxy is not in the middle.
  ASSERT_EQ(Curl({"/page.html", "/big.bin"}, origin.CaPath()), 0) << ReadFile(box / "curl.err");
  EXPECT_EQ(ReadFile(box / "out0"), page);
  EXPECT_EQ(ReadFile(box / "out1"), big);
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(Counts().size(), 1u);  // the tunnel counts once
  // What the origin got is what curl sent, with no proxy rewriting in it.
  auto heads = origin.Heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].rfind("GET /page.html HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(heads[0].find("User-Agent: curl"), std::string::npos);
}

TEST_F(HttpsProxyTest, RecordingStoresWhatTheOriginSentForEveryFraming) {
  StartHttpsProxy(true, origin.CaPath());
  const std::string our_ca = box / "settings/ca/sitegrab-ca.pem";
  struct Case {
    const char* path;
    const std::string* body;
  } cases[] = {{"/page.html", &page}, {"/gz.txt", &text}, {"/chunked.txt", &text}, {"/big.bin", &big}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // curl trusts only our authority: it talks TLS with the proxy, not the origin.
    ASSERT_EQ(Curl({c.path}, our_ca), 0) << ReadFile(box / "curl.err");
    if (std::string(c.path) != "/gz.txt") EXPECT_EQ(ReadFile(box / "out0"), *c.body);
    else EXPECT_EQ(ReadFile(box / "out0"), Gzip(text));  // relayed as the origin sent it
  }
  auto saved = Saved();
  ASSERT_EQ(saved.size(), 4u);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(saved[i].host, "127.0.0.1:" + std::to_string(origin.Port()));
    EXPECT_EQ(saved[i].path, cases[i].path);
    EXPECT_EQ(saved[i].body, *cases[i].body);
  }
  EXPECT_EQ(Counts().size(), 4u);
}

TEST_F(HttpsProxyTest, RecordedFilesOnDiskEqualTheOrigins) {
  use_store = true;
  const std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  snapshot.store.site_host = host;
  snapshot.store.site_folder = box / "save/site";
  StartHttpsProxy(true, origin.CaPath());
  ASSERT_EQ(Curl({"/big.bin", "/chunked.txt", "/page.html"}, box / "settings/ca/sitegrab-ca.pem"), 0)
      << ReadFile(box / "curl.err");
  ASSERT_TRUE(proxy->WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(ReadFile(box / "save/site/big.bin"), big);
  EXPECT_EQ(ReadFile(box / "save/site/chunked.txt"), text);
  EXPECT_EQ(ReadFile(box / "save/site/page.html"), page);
}

TEST_F(HttpsProxyTest, KeepAliveSeriesRunsOverOneTunnel) {
  StartHttpsProxy(true, origin.CaPath());
  std::vector<std::string> lines;
  ASSERT_EQ(Curl({"/page.html", "/chunked.txt", "/page.html", "/big.bin", "/missing"},
                 box / "settings/ca/sitegrab-ca.pem", &lines),
            0)
      << ReadFile(box / "curl.err");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "200 1");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(lines[i], "200 0") << i;  // no new connection
  EXPECT_EQ(lines[4], "404 0");
  EXPECT_EQ(origin.Connections(), 1) << "the origin's connection is kept for the next request";
  EXPECT_EQ(ReadFile(box / "out3"), big);
  auto saved = Saved();
  ASSERT_EQ(saved.size(), 4u);  // the 404 is relayed, not stored
  EXPECT_EQ(saved[1].body, text);
  EXPECT_EQ(Counts().size(), 5u);
}

// An answer that asks to close ends its origin connection; the next connection to that
// origin resumes the TLS session of the one before instead of a full handshake.
TEST_F(HttpsProxyTest, NewConnectionsToAKnownOriginResumeItsSession) {
  origin.Route("/closing.html", Reply("text/html", page, "Connection: close\r\n"));
  StartHttpsProxy(true, origin.CaPath());
  ASSERT_EQ(Curl({"/closing.html", "/closing.html", "/page.html", "/page.html"}, box / "settings/ca/sitegrab-ca.pem"), 0)
      << ReadFile(box / "curl.err");
  ASSERT_TRUE(proxy->WaitIdle(std::chrono::seconds(60)));
  EXPECT_EQ(origin.Connections(), 3);
  EXPECT_EQ(origin.Resumed(), 2);
  EXPECT_EQ(ReadFile(box / "out3"), page);
}

TEST_F(HttpsProxyTest, UntrustedOriginIsABadGatewayAndNothingIsStored) {
  // The system's trust store does not know the test's authority.
  RecordingReportSink reports;
  ScopedReportSink reporting(&reports);
  StartHttpsProxy(true, {});
  std::vector<std::string> lines;
  ASSERT_EQ(Curl({"/page.html"}, box / "settings/ca/sitegrab-ca.pem", &lines), 0) << ReadFile(box / "curl.err");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "502 1");
  const std::string& failure = BadGatewayPage();
  EXPECT_EQ(ReadFile(box / "out0"), failure.substr(failure.find("\r\n\r\n") + 4));  // the proxy's page
  EXPECT_TRUE(Saved().empty());
  EXPECT_EQ(origin.Heads().size(), 0u);  // no request reached the unverified origin
  EXPECT_TRUE(reports.Contains("certificate \"CN=127.0.0.1,O=sitegrab\" not trusted"))
      << (reports.Entries().empty() ? std::string("no report") : reports.Entries()[0].text);
}

// SSL_CERT_FILE names the store the origin's certificate is checked against, as for
// every program that verifies with OpenSSL.
TEST_F(HttpsProxyTest, SslCertFileDecidesWhomTheOriginLegTrusts) {
  ::setenv("SSL_CERT_FILE", origin.CaPath().c_str(), 1);
  StartHttpsProxy(true, {});
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_EQ(Curl({"/page.html"}, box / "settings/ca/sitegrab-ca.pem"), 0) << ReadFile(box / "curl.err");
  EXPECT_EQ(ReadFile(box / "out0"), page);
  EXPECT_EQ(Saved().size(), 1u);
}

TEST_F(HttpsProxyTest, HostsOutsideTheSiteAreTunnelledUntouchedWhenOnlyTheSiteIsRecorded) {
  snapshot.only_this_domain = true;
  snapshot.site_domain = "example.test";
  StartHttpsProxy(true, origin.CaPath());
  ASSERT_EQ(Curl({"/page.html"}, origin.CaPath()), 0) << ReadFile(box / "curl.err");
  EXPECT_EQ(ReadFile(box / "out0"), page);
  EXPECT_TRUE(Saved().empty());
}

TEST_F(HttpsProxyTest, TheSnapshotSwitchesRecordingOnAndOffWhileTheProxyRuns) {
  StartHttpsProxy(false, {});  // the configuration records nothing
  std::string error;
  std::shared_ptr<const HttpsRecording> recording = HttpsRecording::Make(box / "settings/ca", origin.CaPath(), error);
  ASSERT_TRUE(recording) << error;
  const std::string our_ca = box / "settings/ca/sitegrab-ca.pem";
  auto set = [this](std::shared_ptr<const HttpsRecording> https) {
    std::lock_guard<std::mutex> lock(mutex);
    snapshot.https = std::move(https);
  };
  struct Step {
    bool recording;
    const std::string* trusted;  // the authority curl must trust to get through
    std::size_t saved_after;
  } steps[] = {{false, nullptr, 0}, {true, &our_ca, 1}, {false, nullptr, 1}, {true, &our_ca, 2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.recording ? "recording" : "tunnel");
    set(s.recording ? recording : nullptr);
    const std::string ca = s.trusted ? *s.trusted : origin.CaPath();
    ASSERT_EQ(Curl({"/page.html"}, ca), 0) << ReadFile(box / "curl.err");
    EXPECT_EQ(ReadFile(box / "out0"), page);
    EXPECT_EQ(Saved().size(), s.saved_after);
    // The other authority is refused: the browser really talks to whom the step says.
    const std::string other = s.trusted ? origin.CaPath() : our_ca;
    EXPECT_NE(Curl({"/page.html"}, other), 0);
  }
}

TEST_F(HttpsProxyTest, RefusesConnectToOtherPortsAndMalformedTargets) {
  StartHttpsProxy(true, origin.CaPath());
  struct Case {
    std::string request;
    const char* status;
  } cases[] = {
      {"CONNECT 127.0.0.1:25 HTTP/1.1\r\nHost: 127.0.0.1:25\r\n\r\n", "HTTP/1.1 403 "},
      {"CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n", "HTTP/1.1 403 "},
      {"CONNECT 127.0.0.1 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"CONNECT 127.0.0.1:0 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"CONNECT 127.0.0.1:99999 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"CONNECT /etc/passwd:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"CONNECT a%2eb:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
      {"CONNECT a:443:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    bool closed = false;
    std::string answer = Exchange(c.request, &closed);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(Counts().empty());
  EXPECT_EQ(origin.Connections(), 0);
  EXPECT_EQ(recording->ca->CachedLeaves(), 0u) << "no certificate for a refused target";
}

// A certificate is made only for a target that passed the checks, and one client gets
// only so many new ones at once; names already made cost nothing.
TEST_F(HttpsProxyTest, LeavesAreMadeForValidTargetsAtABoundedRate) {
  CaptureProxyConfig config;
  config.tunnel_ports = {origin.Port()};
  config.leaf_burst_per_client = 2;
  config.leaf_rate_per_client = 0.001;
  std::string error;
  config.https = HttpsRecording::Make(box / "settings/ca", origin.CaPath(), error);
  ASSERT_TRUE(config.https) << error;
  StartProxy(config);
  const std::string port = ":" + std::to_string(origin.Port());
  struct Case {
    std::string target;
    const char* status;
  } cases[] = {
      {"no-such-host.invalid" + port, "HTTP/1.1 502 "},  // does not resolve
      {"127.0.0.1:25", "HTTP/1.1 403 "},                 // not a tunnel port
      {"127.0.0.1" + port, "HTTP/1.1 200 "},
      {"127.0.0.2" + port, "HTTP/1.1 200 "},
      {"127.0.0.3" + port, "HTTP/1.1 503 "},  // a third new name at once
      {"127.0.0.1" + port, "HTTP/1.1 200 "},  // made before
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RawClient client;
    ASSERT_TRUE(client.Open(proxy->Port()));
    ASSERT_TRUE(client.Send("CONNECT " + c.target + " HTTP/1.1\r\n\r\n"));
    std::string answer = client.ReadAtLeast(12);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
  }
  EXPECT_EQ(config.https->ca->CachedLeaves(), 2u);
}

// Open tunnels that stay silent, and recorded tunnels whose browser never begins its
// handshake, hold no connection thread: with far more of them than threads, a plain
// request is answered while every one of them is still open. One client's tunnels are
// bounded, and silent ones end after the idle time.
TEST_F(HttpsProxyTest, IdleTunnelsAndStalledHandshakesHoldNoConnectionThread) {
  ScriptedOrigin silent([](const std::string&) { return Script(); });  // never gets a request
  ScriptedOrigin plain_origin([](const std::string&) { return Script().Send(Response(200, "plain")); });
  CaptureProxyConfig config;
  config.max_connections = 2;
  config.tunnel_ports = {origin.Port(), silent.Port()};
  config.tunnel_idle_timeout = 5;
  config.head_timeout = 5;
  constexpr std::size_t kEach = 6;
  config.max_tunnels_per_client = 2 * kEach;
  std::string error;
  config.https = HttpsRecording::Make(box / "settings/ca", origin.CaPath(), error);
  ASSERT_TRUE(config.https) << error;
  // Only "localhost" is recorded: tunnels to 127.0.0.1 stay plain.
  const std::string recorded = "localhost:" + std::to_string(origin.Port());
  snapshot.only_this_domain = true;
  snapshot.site_domain = SiteDomainOf(recorded);
  StartProxy(config);

  std::vector<RawClient> tunnels(2 * kEach);
  for (std::size_t i = 0; i < tunnels.size(); ++i) {
    const std::string target = i < kEach ? "127.0.0.1:" + std::to_string(silent.Port()) : recorded;
    ASSERT_TRUE(tunnels[i].Open(proxy->Port()));
    ASSERT_TRUE(tunnels[i].Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    EXPECT_EQ(tunnels[i].ReadAtLeast(10).rfind("HTTP/1.1 200", 0), 0u) << i;
  }
  EXPECT_EQ(proxy->OpenTunnels(), tunnels.size());
  {
    RawClient one_more;
    ASSERT_TRUE(one_more.Open(proxy->Port()));
    const std::string target = "127.0.0.1:" + std::to_string(silent.Port());
    ASSERT_TRUE(one_more.Send("CONNECT " + target + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(one_more.ReadToClose().rfind("HTTP/1.1 429", 0), 0u) << "a client's tunnels are bounded";
  }

  const std::string host = "127.0.0.1:" + std::to_string(plain_origin.Port());
  EXPECT_EQ(Exchange("GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"),
            Response(200, "plain"));
  std::size_t still_open = 0;
  for (auto& t : tunnels)
    if (t.StaysOpen(0)) ++still_open;
  EXPECT_EQ(still_open, tunnels.size()) << "the answer came while every tunnel was open";

  for (std::size_t i = 0; i < tunnels.size(); ++i) {
    bool closed = false;
    EXPECT_EQ(tunnels[i].ReadToClose(&closed, 30), "") << i;
    EXPECT_TRUE(closed) << i << ": silent tunnels and handshakes that never begin end after their time";
  }
  for (int i = 0; i < 100 && proxy->OpenTunnels() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(proxy->OpenTunnels(), 0u);
}

// The tunnel loop passes bytes both ways and a side's end of sending on to the other: a
// request followed by a half-close gets its whole answer, then the tunnel ends.
TEST_F(HttpsProxyTest, PlainTunnelPassesAHalfCloseOn) {
  ScriptedOrigin echo([](const std::string& req) { return Script().Send(Response(200, test::RequestTarget(req))); });
  CaptureProxyConfig config;
  config.tunnel_ports = {echo.Port()};
  StartProxy(config);
  RawClient c;
  ASSERT_TRUE(c.Open(proxy->Port()));
  const std::string target = "127.0.0.1:" + std::to_string(echo.Port());
  // The request follows the CONNECT at once, before the proxy's answer.
  ASSERT_TRUE(c.Send("CONNECT " + target + " HTTP/1.1\r\n\r\nGET /through HTTP/1.0\r\nHost: " + target + "\r\n\r\n"));
  c.EndSending();
  bool closed = false;
  EXPECT_EQ(c.ReadToClose(&closed), "HTTP/1.1 200 Connection established\r\n\r\n" + Response(200, "/through"));
  EXPECT_TRUE(closed);
  for (int i = 0; i < 100 && proxy->OpenTunnels() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(proxy->OpenTunnels(), 0u);
}

TEST_F(HttpsProxyTest, StopEndsOpenTunnels) {
  StartHttpsProxy(true, origin.CaPath());
  RawClient plain, opened;
  ASSERT_TRUE(plain.Open(proxy->Port()));
  ASSERT_TRUE(opened.Open(proxy->Port()));
  std::string target = "127.0.0.1:" + std::to_string(origin.Port());
  // A host outside the site stays a plain tunnel even with recording on.
  snapshot.only_this_domain = true;
  snapshot.site_domain = "example.test";
  plain.Send("CONNECT " + target + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(plain.ReadAtLeast(10).rfind("HTTP/1.1 200", 0), 0u);
  {
    std::lock_guard<std::mutex> lock(mutex);
    snapshot.only_this_domain = false;
  }
  opened.Send("CONNECT " + target + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(opened.ReadAtLeast(10).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(proxy->OpenTunnels(), 2u);
  // Neither holds a connection thread: one is relayed by the tunnel loop, the other
  // waits for its handshake in the head reader.
  EXPECT_TRUE(proxy->WaitIdle(std::chrono::seconds(10)));
  proxy->Stop();  // returns only once every thread has ended
  EXPECT_EQ(proxy->OpenTunnels(), 0u);
  for (RawClient* c : {&plain, &opened}) {
    bool closed = false;
    c->ReadToClose(&closed, 10);
    EXPECT_TRUE(closed);
  }
}

}  // namespace
}  // namespace sg::test
