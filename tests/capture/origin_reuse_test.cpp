// The capture proxy's kept origin connections: requests to one origin share a connection,
// a kept connection that the origin closed is replaced (and the request sent once more
// only where that is safe), and an HTTP/1.0 browser keeps its connection where the answer
// says keep-alive.
#include "capture/origin_pool.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "proxy_fixture.h"
#include "scripted_origin.h"

namespace sg {
namespace {

using namespace std::chrono_literals;
using test::ProxyFixture;
using test::RawClient;
using test::Response;
using test::Script;
using test::ScriptedOrigin;

std::string HostOf(const ScriptedOrigin& origin) { return "127.0.0.1:" + std::to_string(origin.Port()); }

// One request on a browser connection that ends after it.
std::string OneShot(const ScriptedOrigin& origin, const std::string& path, const std::string& method = "GET",
                    const std::string& body = {}) {
  std::string length = body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return method + " http://" + HostOf(origin) + path + " HTTP/1.1\r\nHost: " + HostOf(origin) + "\r\n" + length +
         "Connection: close\r\n\r\n" + body;
}

class OriginReuseTest : public ProxyFixture {};

// However the browser spreads its requests over connections, they reach the origin over
// one connection while the pool keeps it; its idle time-out and a pool of size 0 end that.
TEST_F(OriginReuseTest, RequestsToOneOriginShareItsConnection) {
  struct Row {
    const char* name;
    OriginPoolLimits limits;
    std::chrono::milliseconds pause;  // between the requests
    int connections;                  // that the origin sees for 4 requests
  };
  const Row rows[] = {
      {"kept", {}, 0ms, 1},
      {"idle past the time-out", {1, 64, 128}, 1200ms, 4},
      {"no pool", {30, 64, 0}, 0ms, 4},
  };
  for (const Row& r : rows) {
    ScriptedOrigin origin([](const std::string& req) {
      return Script().Send(Response(200, test::RequestTarget(req))).NextRequest();
    });
    {
      std::lock_guard<std::mutex> lock(mutex);
      saved.clear();
    }
    CaptureProxyConfig config;
    config.origin_pool = r.limits;
    StartProxy(config);
    // Two browser connections of one request each, then one with two requests.
    for (const char* path : {"/a", "/b"}) {
      EXPECT_EQ(Exchange(OneShot(origin, path)), Response(200, path)) << r.name;
      std::this_thread::sleep_for(r.pause);
    }
    RawClient c;
    ASSERT_TRUE(c.Open(proxy->Port()));
    const std::string keep = " HTTP/1.1\r\nHost: " + HostOf(origin) + "\r\nProxy-Connection: keep-alive\r\n\r\n";
    c.Send("GET http://" + HostOf(origin) + "/c" + keep);
    EXPECT_EQ(c.ReadAtLeast(Response(200, "/c").size()), Response(200, "/c")) << r.name;
    std::this_thread::sleep_for(r.pause);
    c.Send("GET http://" + HostOf(origin) + "/d" + keep);
    EXPECT_EQ(c.ReadAtLeast(Response(200, "/d").size()), Response(200, "/d")) << r.name;
    c.Close();
    EXPECT_EQ(Saved().size(), 4u) << r.name;
    EXPECT_EQ(origin.Connections(), r.connections) << r.name;
    ASSERT_EQ(origin.Requests().size(), 4u) << r.name;
    EXPECT_NE(origin.Requests()[0].find("\r\nConnection: keep-alive\r\n"), std::string::npos)
        << r.name << ": the browser's close is not passed on";
    proxy->Stop();
  }
}

// A kept connection that the origin closed while it was idle is not used; one that it
// closes (or resets) on the next request fails before any answer, and that request is
// sent once more on a new connection when sending it twice is harmless: never a POST,
// and never a third time.
TEST_F(OriginReuseTest, AKeptConnectionTheOriginClosedIsRetriedOnceForSafeMethods) {
  struct Row {
    const char* name;
    bool close_when_idle;  // the origin closes right after its first answer
    int failures;          // how many times the second request is met with a close
    bool reset;            // a reset instead of a close
    std::string method;
    int arrivals;          // of the second request at the origin
    bool answered;
  };
  const Row rows[] = {
      {"closed while idle", true, 0, false, "GET", 1, true},
      {"closed on the next GET", false, 1, false, "GET", 2, true},
      {"reset on the next GET", false, 1, true, "GET", 2, true},
      {"reset on the next PUT", false, 1, true, "PUT", 2, true},
      {"closed on the next GET and on its retry", false, 2, false, "GET", 2, false},
      {"closed on the next POST", false, 1, false, "POST", 1, false},
  };
  for (const Row& r : rows) {
    std::atomic<int> arrivals{0};
    ScriptedOrigin origin([&](const std::string& req) {
      if (test::RequestTarget(req) == "/first") {
        Script s = Script().Send(Response(200, "first"));
        return r.close_when_idle ? s.Close() : s.NextRequest();
      }
      if (++arrivals <= r.failures) return r.reset ? Script().Reset() : Script().Close();
      return Script().Send(Response(200, "again")).NextRequest();
    });
    StartProxy();
    EXPECT_EQ(Exchange(OneShot(origin, "/first")), Response(200, "first")) << r.name;
    const std::string body = r.method == "GET" ? "" : "a=1";
    bool closed = false;
    EXPECT_EQ(Exchange(OneShot(origin, "/again", r.method, body), &closed), r.answered ? Response(200, "again") : "")
        << r.name;
    EXPECT_TRUE(closed) << r.name;
    EXPECT_TRUE(proxy->WaitIdle(60s));
    EXPECT_EQ(arrivals.load(), r.arrivals) << r.name;
    EXPECT_EQ(origin.Connections(), r.close_when_idle || r.arrivals == 2 ? 2 : 1) << r.name;
    EXPECT_EQ(Counts().size() % 2, 0u) << r.name << ": a request sent twice counts once";
    proxy->Stop();
    std::lock_guard<std::mutex> lock(mutex);
    counts.clear();
  }
}

// RFC 9112 9.3: an HTTP/1.0 client keeps its connection only where the answer says
// keep-alive; the proxy keeps the browser's connection then (and only where the answer's
// end is known), and closes it as before otherwise.
TEST_F(OriginReuseTest, Http10KeepAliveIsHonouredWhereTheAnswerSaysSoAndHasALength) {
  struct Row {
    const char* name;
    std::string answer;
    bool kept;
  };
  const std::vector<Row> rows = {
      {"keep-alive and a length", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx", true},
      {"an HTTP/1.0 answer with keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: Keep-Alive\r\n\r\nx",
       true},
      {"no keep-alive in the answer", Response(200, "x"), false},
      {"keep-alive without a length", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\nx", false},
  };
  for (const Row& r : rows) {
    ScriptedOrigin origin([&](const std::string&) {
      Script s = Script().Send(r.answer);
      return r.kept ? s.NextRequest() : s.Close();
    });
    StartProxy();
    RawClient c;
    ASSERT_TRUE(c.Open(proxy->Port()));
    const std::string request =
        "GET http://" + HostOf(origin) + "/a HTTP/1.0\r\nHost: " + HostOf(origin) + "\r\nConnection: Keep-Alive\r\n\r\n";
    c.Send(request + request);
    bool closed = false;
    if (r.kept) {
      EXPECT_EQ(c.ReadAtLeast(2 * r.answer.size()), r.answer + r.answer) << r.name;
      EXPECT_TRUE(c.StaysOpen(1)) << r.name;
    } else {
      EXPECT_EQ(c.ReadToClose(&closed), r.answer) << r.name;
      EXPECT_TRUE(closed) << r.name;
    }
    c.Close();
    ASSERT_TRUE(origin.WaitForRequests(1));
    EXPECT_NE(origin.Requests()[0].find("\r\nConnection: keep-alive\r\n"), std::string::npos) << r.name;
    proxy->Stop();
  }
}

// Connection caps: beyond the cap of an origin, or of all, the connection idle the
// longest is closed; a connection its origin closed is never handed out.
TEST(OriginPoolTest, CapsAndClosedConnections) {
  SocketServer listener;
  ASSERT_TRUE(listener.Create() && listener.Bind(0, "127.0.0.1", true) && listener.Listen(16));
  std::string address;
  int port = 0;
  listener.LocalAddress(address, port);
  std::vector<std::unique_ptr<SocketServer>> peers;  // the origin's ends
  auto connect = [&] {
    auto c = std::make_unique<OriginConnection>();
    EXPECT_TRUE(c->socket.Create() && c->socket.Connect("127.0.0.1", port));
    peers.push_back(std::make_unique<SocketServer>());
    EXPECT_TRUE(listener.Accept(*peers.back()));
    return c;
  };
  const OriginKey a{false, "a", 80, nullptr}, b{false, "b", 80, nullptr};

  OriginPool pool(OriginPoolLimits{30, 2, 3});
  for (int i = 0; i < 3; ++i) pool.Park(a, connect());  // peers 0-2: the first goes for the cap of a
  EXPECT_EQ(pool.Idle(), 2u) << "two kept for one origin";
  pool.Park(b, connect());
  pool.Park(b, connect());  // the second of a goes for the cap in all
  EXPECT_EQ(pool.Idle(), 3u) << "three in all";
  EXPECT_FALSE(pool.Take(OriginKey{true, "b", 80, nullptr})) << "https is another origin";
  for (int i = 0; i < 2; ++i) {
    auto c = pool.Take(b);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->reused);
  }
  EXPECT_FALSE(pool.Take(b));

  // The origin closes the connection parked last: Take passes over it to the older one.
  pool.Park(a, connect());
  peers.back()->Close();
  std::this_thread::sleep_for(50ms);
  auto kept = pool.Take(a);
  ASSERT_TRUE(kept);
  std::string piece;
  ASSERT_EQ(peers[2]->Send("x"), 1);
  EXPECT_TRUE(kept->Plain().Receive(piece, 5));
  EXPECT_EQ(piece, "x") << "the older, open connection";
  EXPECT_FALSE(pool.Take(a));

  pool.Park(a, std::move(kept));
  pool.Close();
  EXPECT_EQ(pool.Idle(), 0u);
  pool.Park(a, connect());
  EXPECT_EQ(pool.Idle(), 0u) << "a closed pool keeps nothing";
}

}  // namespace
}  // namespace sg
