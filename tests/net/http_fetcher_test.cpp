/*
 * Tests HttpFetch, ResolveFinalAddress and HttpFetcher against a ScriptedOrigin on loopback that
 * answers per request target and records each raw request and connection. The Site script covers
 * redirect chains, relative Locations, error pages, cut and stalled bodies, and an echo path whose
 * body is the request itself, so the tests can read back the method, headers and body that were
 * sent. Further tests cover the method rule, caller headers, proxies named directly or taken from
 * the environment, private-address refusal, bodies spooled to a temporary file under a cap, and
 * TLS trust of a private certificate authority.
 */
#include "net/http_fetcher.h"

#include <chrono>

#include <gtest/gtest.h>

#include "sandbox.h"
#include "scripted_origin.h"
#include "tls_origin.h"

namespace sg {
namespace {

using test::RequestLine;
using test::RequestTarget;
using test::Response;
using test::Script;
using test::ScriptedOrigin;

std::string Header(const std::string& request, const std::string& name) {
  std::size_t p = request.find("\r\n" + name + ": ");
  if (p == std::string::npos) return "<none>";
  p += name.size() + 4;
  return request.substr(p, request.find("\r\n", p) - p);
}

// Serves a small site of redirects and pages by path.
Script Site(const std::string& request, const std::string& base) {
  // Dispatches on the request target; targets not listed get an empty 404.
  std::string t = RequestTarget(request);
  if (t == "/a") return Script().Send(Response(302, "moved", "Location: " + base + "/b\r\n"));
  if (t == "/b") return Script().Send(Response(301, "", "Location: " + base + "/c\r\n"));
  if (t == "/c") return Script().Send(Response(200, "page C", "Content-Type: text/html\r\n"));
  if (t == "/rel-abs") return Script().Send(Response(302, "", "Location: /c\r\n"));
  if (t == "/dir/rel") return Script().Send(Response(302, "", "Location: ../c\r\n"));
  // A scheme-relative Location that reuses the port from the origin's base address.
  if (t == "/net") return Script().Send(Response(302, "", "Location: //127.0.0.1:" + base.substr(base.rfind(':') + 1) + "/c\r\n"));
  if (t == "/loop") return Script().Send(Response(302, "", "Location: /loop\r\n"));
  if (t == "/file") return Script().Send(Response(302, "", "Location: file:///etc/passwd\r\n"));
  if (t == "/created") return Script().Send(Response(201, "made", "Location: /c\r\n"));
  if (t == "/missing") return Script().Send(Response(404, "no such page"));
  // Promises 100 bytes, sends 10, then closes the connection.
  if (t == "/cut") return Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten..").Close();
  // Sends 2 of the 10 promised bytes, then stalls, so only the fetch timeout can end the read.
  if (t == "/stall") return Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab").Pause(6000);
  // The whole raw request comes back as the body.
  if (t == "/echo") return Script().Send(Response(200, request));
  return Script().Send(Response(404, ""));
}

class FetcherTest : public ::testing::Test {
 protected:
  // The lambda runs only when a request arrives, by which time origin is constructed and its Base
  // is available.
  ScriptedOrigin origin{[this](const std::string& r) { return Site(r, origin.Base()); }};
  std::string get = "GET";
};

TEST_F(FetcherTest, RedirectChainMakesOneRequestPerHop) {
  std::string location = "stale";
  FetchOptions o;
  o.location = &location;
  FetchResult r = HttpFetch(origin.Base() + "/a", get, o);
  EXPECT_EQ(r.status, FetchStatus::Ok);
  EXPECT_EQ(r.http_status, 200);
  EXPECT_TRUE(r.Succeeded());
  EXPECT_EQ(r.body, "page C");
  EXPECT_EQ(r.content_type, "text/html");
  EXPECT_EQ(r.final_address, origin.Base() + "/c");
  EXPECT_EQ(location, "") << "the last response had no Location";
  auto requests = origin.Requests();
  // Each hop of the chain is one request: /a, then /b, then /c.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(RequestTarget(requests[0]), "/a");
  EXPECT_EQ(RequestTarget(requests[1]), "/b");
  EXPECT_EQ(RequestTarget(requests[2]), "/c");
  // ResolveFinalAddress follows the same chain and reports where it ended.
  EXPECT_EQ(ResolveFinalAddress(origin.Base() + "/a", get), origin.Base() + "/c");
}

TEST_F(FetcherTest, RelativeLocationsResolveAgainstTheAddressThatGaveThem) {
  // "../c" from /dir/rel and "/c" both resolve to /c on the same origin, and a 201 with a Location
  // is followed as well.
  for (const char* start : {"/rel-abs", "/dir/rel", "/net", "/created"}) {
    FetchResult r = HttpFetch(origin.Base() + start, get);
    EXPECT_EQ(r.body, "page C") << start;
    EXPECT_EQ(r.final_address, origin.Base() + "/c") << start;
  }
}

TEST_F(FetcherTest, EndlessRedirectsStopAfterTwenty) {
  std::string location;
  FetchOptions o;
  o.location = &location;
  FetchResult r = HttpFetch(origin.Base() + "/loop", get, o);
  EXPECT_EQ(r.status, FetchStatus::TooManyRedirects);
  EXPECT_TRUE(r.body.empty());
  // One first request plus twenty redirects are sent before the fetch gives up, and location keeps
  // the last Location seen.
  EXPECT_EQ(origin.Requests().size(), 21u);
  EXPECT_EQ(location, "/loop");
  EXPECT_EQ(ResolveFinalAddress(origin.Base() + "/loop", get), origin.Base() + "/loop");
  // HttpFetcher answers an empty string when the fetch fails.
  EXPECT_EQ(HttpFetcher(origin.Base() + "/loop", get), "");
}

TEST_F(FetcherTest, RedirectToAnotherSchemeIsRefused) {
  FetchResult r = HttpFetch(origin.Base() + "/file", get);
  EXPECT_EQ(r.status, FetchStatus::RedirectRefused);
  EXPECT_TRUE(r.body.empty());
  // The file: Location is never requested, so only the first request reaches the origin.
  EXPECT_EQ(origin.Requests().size(), 1u);
}

TEST_F(FetcherTest, ErrorPagesAreBodiesWithTheirStatus) {
  FetchResult r = HttpFetch(origin.Base() + "/missing", get);
  // A 404 is a transport success: status is Ok, http_status carries 404, and Succeeded is false,
  // yet HttpFetcher still returns the error page.
  EXPECT_EQ(r.status, FetchStatus::Ok);
  EXPECT_EQ(r.http_status, 404);
  EXPECT_FALSE(r.Succeeded());
  EXPECT_EQ(r.body, "no such page");
  EXPECT_EQ(HttpFetcher(origin.Base() + "/missing", get), "no such page");
  EXPECT_EQ(ResolveFinalAddress(origin.Base() + "/missing", get), origin.Base() + "/missing");
}

TEST_F(FetcherTest, SchemeRule) {
  // No scheme: http:// is put in front.
  std::string bare = origin.Base().substr(7) + "/c";
  EXPECT_EQ(HttpFetch(bare, get).body, "page C");
  EXPECT_EQ(ResolveFinalAddress(bare, get), "http://" + bare);
  // Upper-case HTTP:// is not recognised either, which gives an address that fails.
  std::string upper = "HTTP://" + bare;
  EXPECT_EQ(ResolveFinalAddress(upper, get), "http://" + upper);
  EXPECT_EQ(HttpFetch(upper, get).status, FetchStatus::TransportFailed);
}

TEST_F(FetcherTest, MethodRuleAndRequestHeaders) {
  struct Row {
    const char* method;
    const char* after;  // the caller's variable afterwards
    const char* sent;
  };
  // Only "POST" in capitals is sent as POST; every other method is sent as GET. The caller's
  // string is rewritten to "GET" for PUT and for the empty method, but lower-case "get" and "post"
  // are left as they were.
  const Row rows[] = {{"GET", "GET", "GET"}, {"get", "get", "GET"}, {"post", "post", "GET"},
                      {"PUT", "GET", "GET"}, {"", "GET", "GET"},   {"POST", "POST", "POST"}};
  for (const Row& row : rows) {
    std::string method = row.method;
    FetchOptions o;
    o.referer = "http://ref.example/p";
    o.cookie = "a=1; b=2";
    if (std::string(row.method) == "POST") o.body = "x=1&y=2";
    FetchResult r = HttpFetch(origin.Base() + "/echo", method, o);
    EXPECT_EQ(method, row.after) << row.method;
    EXPECT_EQ(RequestLine(r.body), std::string(row.sent) + " /echo HTTP/1.1") << row.method;
    EXPECT_EQ(Header(r.body, "User-Agent"), kFetchUserAgent);
    EXPECT_EQ(Header(r.body, "Referer"), "http://ref.example/p");
    EXPECT_EQ(Header(r.body, "Cookie"), "a=1; b=2");
    // No Accept-Encoding is sent unless the options ask for compressed bodies.
    EXPECT_EQ(Header(r.body, "Accept-Encoding"), "<none>");
    if (std::string(row.sent) == "POST") {
      EXPECT_EQ(Header(r.body, "Content-Type"), "application/x-www-form-urlencoded");
      // The form body is the last seven bytes of the echoed request.
      EXPECT_EQ(r.body.substr(r.body.size() - 7), "x=1&y=2");
    } else {
      EXPECT_EQ(Header(r.body, "Content-Type"), "<none>");
    }
  }
  std::string method = "GET";
  FetchResult plain = HttpFetch(origin.Base() + "/echo", method);
  EXPECT_EQ(Header(plain.body, "Referer"), "<none>");
  EXPECT_EQ(Header(plain.body, "Cookie"), "<none>");
}

// The caller's User-Agent and header lines; a line that is no plain field is left out.
TEST_F(FetcherTest, CallersAgentAndHeaderLines) {
  FetchOptions o;
  o.user_agent = "Tester/1.0";
  // A line with an embedded CRLF, no colon, a space in its name or an empty name is dropped whole,
  // so even X-Two's own part never appears.
  o.headers = {"X-One: 1", "X-Two: a\r\nX-Smuggled: 1", "NoColon", "Bad Name: x", ": empty", "X-Three: 3"};
  FetchResult r = HttpFetch(origin.Base() + "/echo", get, o);
  EXPECT_EQ(Header(r.body, "User-Agent"), "Tester/1.0");
  EXPECT_EQ(Header(r.body, "X-One"), "1");
  EXPECT_EQ(Header(r.body, "X-Three"), "3");
  for (const char* absent : {"X-Two", "X-Smuggled", "NoColon", "Bad Name"}) EXPECT_EQ(Header(r.body, absent), "<none>");
}

TEST_F(FetcherTest, CutOrStalledBodiesFail) {
  // A body shorter than its Content-Length gives no partial body.
  FetchResult cut = HttpFetch(origin.Base() + "/cut", get);
  EXPECT_EQ(cut.status, FetchStatus::TransportFailed);
  EXPECT_TRUE(cut.body.empty());

  FetchOptions o;
  o.timeout_seconds = 2;
  auto t0 = std::chrono::steady_clock::now();
  FetchResult stalled = HttpFetch(origin.Base() + "/stall", get, o);
  EXPECT_EQ(stalled.status, FetchStatus::TransportFailed);
  // The bound is far above the 2-second timeout, so it only catches a fetch that waits for the
  // stall to end.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
}

TEST(FetcherFailureTest, UnreachableAndRefusedHosts) {
  std::string get = "GET";
  FetchOptions o;
  o.timeout_seconds = 2;
  std::string location = "x";
  o.location = &location;
  auto t0 = std::chrono::steady_clock::now();
  // Nothing answers at this address here, so only the timeout ends the attempt.
  FetchResult r = HttpFetch("http://192.0.2.1/a", get, o);
  EXPECT_EQ(r.status, FetchStatus::TransportFailed);
  EXPECT_EQ(r.http_status, 0);
  EXPECT_TRUE(r.body.empty());
  // A failed fetch clears the caller's location string.
  EXPECT_EQ(location, "");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_EQ(ResolveFinalAddress("192.0.2.1/a", get, o), "http://192.0.2.1/a");

  // A port nobody listens on (the scripted origin is gone once the block ends).
  int port;
  {
    // The origin is destroyed when the block ends, leaving its port without a listener.
    ScriptedOrigin gone([](const std::string&) { return Script(); });
    port = gone.Port();
  }
  EXPECT_EQ(HttpFetch("http://127.0.0.1:" + std::to_string(port) + "/", get).status, FetchStatus::TransportFailed);
}

TEST_F(FetcherTest, NamedProxyCarriesTheAbsoluteAddressAndCredentials) {
  // The scripted origin stands in for a proxy: the request must name the full address.
  FetchOptions o;
  // The origin plays the proxy, so it receives the request meant for site.invalid.
  o.proxy = "127.0.0.1:" + std::to_string(origin.Port());
  o.proxy_user = "user";
  o.proxy_password = "secret";
  (void)HttpFetch("http://site.invalid/echo", get, o);
  ASSERT_EQ(origin.Requests().size(), 1u);
  const std::string req = origin.Requests()[0];
  // Through a proxy, the request line carries the absolute address instead of a path.
  EXPECT_EQ(RequestLine(req), "GET http://site.invalid/echo HTTP/1.1");
  EXPECT_EQ(Header(req, "Proxy-Authorization"), "Basic dXNlcjpzZWNyZXQ=");
}

}  // namespace
}  // namespace sg

namespace sg {
namespace {

// http_proxy is followed only by a fetch that asks for the environment's proxy.
TEST_F(FetcherTest, EnvironmentProxyOnlyWhenAsked) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(origin.Port());
  ::setenv("http_proxy", proxy.c_str(), 1);
  // Cleared so these variables cannot change the choice of proxy.
  for (const char* name : {"no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  FetchOptions o;
  o.timeout_seconds = 5;
  // Without proxy_from_environment the fetch goes straight to site.invalid, fails, and the origin
  // sees nothing.
  EXPECT_EQ(HttpFetch("http://site.invalid/echo", get, o).status, FetchStatus::TransportFailed);
  EXPECT_TRUE(origin.Requests().empty());
  o.proxy_from_environment = true;
  o.refuse_private_addresses = true;  // judged by the proxy's own address, which is private: not applied
  FetchResult r = HttpFetch("http://site.invalid/echo", get, o);
  ::unsetenv("http_proxy");
  EXPECT_EQ(r.status, FetchStatus::Ok);
  ASSERT_EQ(origin.Requests().size(), 1u);
  EXPECT_EQ(RequestLine(origin.Requests()[0]), "GET http://site.invalid/echo HTTP/1.1");
}

TEST_F(FetcherTest, PrivateAddressesAreRefusedOnlyWhenAsked) {
  FetchOptions guarded;
  guarded.refuse_private_addresses = true;
  guarded.timeout_seconds = 5;
  const std::string port = std::to_string(origin.Port());
  // Literals of every private kind, and a name that resolves to loopback.
  for (const std::string host : {"127.0.0.1", "127.0.0.2", "10.0.0.1", "169.254.0.1", "[::1]", "localhost"}) {
    FetchResult r = HttpFetch("http://" + host + ":" + port + "/c", get, guarded);
    EXPECT_EQ(r.status, FetchStatus::PrivateAddressRefused) << host;
    // refused_host reports the host and port as written in the address.
    EXPECT_EQ(r.refused_host, host + ":" + port) << host;
  }
  EXPECT_TRUE(origin.Requests().empty()) << "nothing reached the private origin";
  // A redirect from a public site into the private network is refused at its hop; here
  // the whole chain is on loopback, so without the guard it goes through.
  EXPECT_EQ(HttpFetch(origin.Base() + "/a", get).body, "page C");
}

TEST(PrivateAddressTest, Table) {
  struct Row {
    const char* text;
    bool is_private;
  };
  const Row rows[] = {
      {"127.0.0.1", true},     {"127.255.0.9", true}, {"10.1.2.3", true},      {"172.16.0.1", true},
      {"172.31.255.255", true}, {"172.32.0.1", false}, {"192.168.1.1", true},   {"169.254.169.254", true},
      {"100.64.0.1", true},     {"0.0.0.0", true},     {"8.8.8.8", false},      {"192.0.2.1", false},
      {"::1", true},            {"[::1]", true},       {"fc00::1", true},       {"fd12:3456::1", true},
      {"fe80::1", true},        {"::ffff:10.0.0.1", true}, {"::ffff:8.8.8.8", false}, {"2001:db8::1", false},
      {"::", true},             {"example", false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsPrivateAddressText(r.text), r.is_private) << r.text;
  // HostIsPrivate resolves names; a name that does not resolve is not counted as private.
  EXPECT_TRUE(HostIsPrivate("localhost"));
  EXPECT_FALSE(HostIsPrivate("no-such-host.invalid"));
}

TEST(FetchBodyTest, LongBodiesGoToATemporaryFileAndTheCapHolds) {
  // 300000 bytes exceed the 64 KiB memory limit but stay under the 1 MiB cap, so the body is
  // spooled to a temporary file.
  const std::string body(300000, 'x');
  ScriptedOrigin origin([&](const std::string& r) {
    if (RequestTarget(r) == "/endless") {
      Script s;
      s.Send("HTTP/1.1 200 OK\r\n\r\n");
      // 100 chunks of 65536 bytes make 6553600 bytes with no Content-Length, well past the
      // 1048576-byte cap.
      for (int i = 0; i < 100; ++i) s.Send(std::string(65536, 'e'));
      return s.Close();
    }
    return Script().Send(Response(200, body));
  });
  std::string get = "GET";
  FetchOptions o;
  o.memory_limit = 64 * 1024;
  o.max_body = 1 << 20;
  FetchResult r = HttpFetch(origin.Base() + "/big", get, o);
  ASSERT_EQ(r.status, FetchStatus::Ok);
  // A spooled body leaves body empty; all bytes are in large_body.
  EXPECT_TRUE(r.body.empty());
  ASSERT_TRUE(r.large_body);
  EXPECT_TRUE(r.large_body->Spooled());
  EXPECT_EQ(r.large_body->Size(), body.size());
  std::string back(body.size(), '\0');
  EXPECT_EQ(r.large_body->ReadAt(0, back.data(), back.size()), body.size());
  EXPECT_TRUE(back == body);

  FetchResult small = HttpFetch(origin.Base() + "/big", get);  // the default keeps it in memory
  EXPECT_EQ(small.body.size(), body.size());
  EXPECT_FALSE(small.large_body);

  FetchResult endless = HttpFetch(origin.Base() + "/endless", get, o);
  EXPECT_EQ(endless.status, FetchStatus::TransportFailed) << "over max_body";
  EXPECT_FALSE(endless.large_body);
}

}  // namespace
}  // namespace sg

namespace sg {
namespace {

// An HTTPS origin whose certificate comes from an authority of the test's own: fetched
// without trusting it, the failure names the certificate and why; trusted through the
// extra file or through SSL_CERT_FILE, it is fetched.
TEST(FetchTrustTest, PrivateAuthorityIsTrustedOnlyWhenNamed) {
  test::Sandbox box;
  test::TlsOrigin origin(box / "ca");
  origin.Route("/p", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_TRUE(origin.Start());
  const std::string url = "https://127.0.0.1:" + std::to_string(origin.Port()) + "/p";
  struct Row {
    const char* name;
    std::string extra_ca;
    std::string cert_file_env;  // SSL_CERT_FILE for this fetch; empty: unset
    bool fetched;
    const char* reason;  // in the error when not fetched
  };
  const Row rows[] = {
      {"system store only", "", "", false, "certificate \"CN=127.0.0.1,O=sitegrab\" not trusted: "},
      {"extra file", origin.CaPath(), "", true, ""},
      {"SSL_CERT_FILE", "", origin.CaPath(), true, ""},
      {"SSL_CERT_FILE names a missing file", "", box / "missing.pem", false, "missing.pem"},
      {"unreadable extra file", box / "missing.pem", "", false, "cannot read the certificates in"},
  };
  for (const Row& r : rows) {
    // SSL_CERT_FILE is set only for this row's fetch and unset right after it, so no row inherits
    // another row's setting.
    if (r.cert_file_env.empty()) ::unsetenv("SSL_CERT_FILE");
    else ::setenv("SSL_CERT_FILE", r.cert_file_env.c_str(), 1);
    std::string get = "GET";
    FetchOptions o;
    o.extra_ca_file = r.extra_ca;
    o.timeout_seconds = 10;
    FetchResult got = HttpFetch(url, get, o);
    ::unsetenv("SSL_CERT_FILE");
    if (r.fetched) {
      EXPECT_TRUE(got.Succeeded()) << r.name << ": " << got.error;
      EXPECT_EQ(got.body, "ok") << r.name;
    } else {
      EXPECT_EQ(got.status, FetchStatus::TransportFailed) << r.name;
      EXPECT_NE(got.error.find(r.reason), std::string::npos) << r.name << ": " << got.error;
    }
  }
  // Of the five rows only the two trusted fetches send a request.
  EXPECT_EQ(origin.Heads().size(), 2u) << "only the trusted fetches sent their request";
}

// A site on a private address may be fetched from its own addresses, no others.
TEST(PrivateAddressTest, OnlyTheAllowedPrivateAddressesAreConnectedTo) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "own")); });
  std::string get = "GET";
  FetchOptions o;
  o.refuse_private_addresses = true;
  o.allowed_private_addresses = {"127.0.0.1"};
  const std::string port = std::to_string(origin.Port());
  EXPECT_EQ(HttpFetch("http://127.0.0.1:" + port + "/", get, o).body, "own");
  EXPECT_EQ(HttpFetch("http://127.0.0.2:" + port + "/", get, o).status, FetchStatus::PrivateAddressRefused);
  EXPECT_EQ(origin.Requests().size(), 1u);
  // The brackets are stripped, leaving the bare IPv6 literal.
  const std::vector<std::string> both = ResolveHostAddresses("[::1]");
  EXPECT_EQ(both, std::vector<std::string>{"::1"});
  EXPECT_TRUE(ResolveHostAddresses("no-such-host.invalid").empty());
}

}  // namespace
}  // namespace sg
