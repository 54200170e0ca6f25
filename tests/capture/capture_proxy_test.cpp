/*
 * Drives a CaptureProxy over loopback sockets: a RawClient plays the browser and sends proxy-form
 * requests, and a ScriptedOrigin answers each forwarded request with scripted sends, pauses,
 * closes or resets. The checks compare what the browser receives and what the origin received with
 * what was counted and stored, through the fixture's saver or, in LargeCaptureTest, in a real site
 * folder. The proxy's threads share the fixture's saved, counts and snapshot, so a test changes
 * them under the fixture's mutex while a proxy runs. A test that loops clears them and stops the
 * proxy before the next StartProxy.
 */
#include "capture/capture_proxy.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/notifier.h"
#include "gzip.h"
#include "sandbox.h"

#include "capture/proxy_headers.h"
#include "proxy_fixture.h"
#include "scripted_origin.h"
#include "store/domain.h"

namespace sg {
namespace {

using test::ProxyFixture;
using test::RawClient;
using test::Response;
using test::Script;
using test::ScriptedOrigin;

using namespace std::chrono_literals;

// A request as a browser sends it on a connection it wants to keep for more requests.
std::string KeepAliveGet(const ScriptedOrigin& origin, const std::string& path, const std::string& extra = {},
                         const std::string& method = "GET") {
  // Absolute-form target plus Proxy-Connection: keep-alive, as a browser sends to a proxy. extra
  // goes before the closing blank line, so it must end in CRLF; the POST rows append their body
  // after the returned string.
  std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  return method + " http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\nProxy-Connection: keep-alive\r\n" +
         extra + "\r\n";
}

// A request from a browser that asks for one exchange on this connection, so that the
// proxy closes it once the answer is through.
std::string Get(const ScriptedOrigin& origin, const std::string& path, const std::string& extra = {}) {
  // Connection: close follows extra, so extra must end in CRLF; the head has no body.
  std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  return "GET http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n";
}

class CaptureProxyTest : public ProxyFixture {};

TEST_F(CaptureProxyTest, RequestIsRewrittenAndCompleteResponseStored) {
  // Content-Length 5 matches "hello", so the answer is complete and can be stored.
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello";
  ScriptedOrigin origin([&](const std::string&) { return Script().Send(answer); });
  StartProxy();
  std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  // Carries headers the rewrite drops, keeps or changes, so all three outcomes are checked at
  // once.
  std::string browser =
      "GET http://" + host + "/news/a.html?x=1 HTTP/1.1\r\n"
      "Host: " + host + "\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Connection: keep-alive\r\n"
      "Cache-Control: max-age=0\r\n"
      "Accept-Encoding: gzip\r\n"
      "If-None-Match: \"1\"\r\n"
      "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n"
      "DNT: 1\r\n"
      "Referer: http://" + host + "/\r\n"
      "\r\n";
  RawClient c;
  ASSERT_TRUE(c.Open(proxy->Port()));
  c.Send(browser);
  // The browser gets the origin's bytes unchanged; only the request is rewritten.
  EXPECT_EQ(c.ReadAtLeast(answer.size()), answer);
  c.Close();
  // Requests() is read only once the origin has recorded the request.
  ASSERT_TRUE(origin.WaitForRequests(1));
  // The target is now origin-form. Proxy-Connection, Accept-Encoding, If-None-Match,
  // If-Modified-Since and DNT are gone, Cache-Control is replaced by no-cache, and Host,
  // Connection and Referer pass as sent.
  EXPECT_EQ(origin.Requests()[0],
            "GET /news/a.html?x=1 HTTP/1.1\r\n"
            "Host: " + host + "\r\n"
            "Connection: keep-alive\r\n"
            "Cache-Control: no-cache\r\n"
            "Referer: http://" + host + "/\r\n"
            "\r\n");
  auto saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].host, host) << "a port other than 80 is part of the host, as in SiteHost";
  EXPECT_EQ(saved[0].path, "/news/a.html?x=1");
  EXPECT_EQ(saved[0].body, "hello");
  EXPECT_EQ(saved[0].content_type, "text/html");
  EXPECT_EQ(saved[0].referer, "http://" + host + "/");
  // One count for each request that reached an origin; the proxy's own Counter agrees.
  EXPECT_EQ(Counts(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(proxy->Counter(), 1u);
}

TEST_F(CaptureProxyTest, CompleteBodyClosesTheBrowserEvenWhenTheOriginStaysOpen) {
  // Both answers reach their end while the origin keeps its connection (NextRequest), so only the
  // message framing can tell the proxy that an answer is over.
  ScriptedOrigin origin([](const std::string& req) {
    if (test::RequestTarget(req) == "/len")
      return Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe").Pause(300).Send("llo").NextRequest();
    // 0x1a is 26, so the first chunk is the alphabet split across two sends. The stored body is
    // those 26 letters plus the 5-byte chunk, 31 bytes in all, without the framing.
    return Script()
        .Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\nabcdefghijklm")
        .Pause(200)
        .Send("nopqrstuvwxyz\r\n5\r\n12345\r\n0\r\n")
        .Pause(200)
        .Send("\r\n")
        .NextRequest();
  });
  StartProxy();
  bool closed = false;
  // The browser asked to close, and its connection ends once the fifth body byte is relayed,
  // without waiting for the origin.
  EXPECT_EQ(Exchange(Get(origin, "/len"), &closed), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_TRUE(closed);
  std::string chunked = Exchange(Get(origin, "/chunked"), &closed);
  EXPECT_TRUE(closed);
  // The browser gets the chunk framing as sent, ending with the zero chunk and its blank line.
  EXPECT_TRUE(chunked.size() > 4 && chunked.substr(chunked.size() - 5) == "0\r\n\r\n");
  auto saved = Saved();
  ASSERT_EQ(saved.size(), 2u);
  // The saves are put in path order rather than relied on to arrive in request order.
  std::sort(saved.begin(), saved.end(), [](auto& a, auto& b) { return a.path < b.path; });
  EXPECT_EQ(saved[0].path, "/chunked");
  EXPECT_EQ(saved[0].body, "abcdefghijklmnopqrstuvwxyz12345");
  EXPECT_EQ(saved[1].body, "hello");
}

TEST_F(CaptureProxyTest, RedirectsAndErrorsEndAtTheirLengthWhileTheOriginStaysOpen) {
  for (int status : {302, 404}) {
    // Neither status is stored; only the redirect gets a Location line.
    const std::string first = Response(status, "abc", status == 302 ? "Location: /b\r\n" : "");
    ScriptedOrigin origin([&](const std::string& req) {
      if (test::RequestTarget(req) == "/next") return Script().Send(Response(200, "next"));
      return Script().Send(first).NextRequest();
    });
    {
      // The previous round's saves are cleared under the fixture's mutex, and each round makes its
      // own origin.
      std::lock_guard<std::mutex> lock(mutex);
      saved.clear();
    }
    StartProxy();
    RawClient c;
    ASSERT_TRUE(c.Open(proxy->Port()));
    c.Send(KeepAliveGet(origin, "/a"));
    // "abc" is framed by its length, so the answer is over although the origin is waiting for
    // another request.
    EXPECT_EQ(c.ReadAtLeast(first.size()), first);
    // The browser's next request on the same connection is answered at once.
    c.Send(KeepAliveGet(origin, "/next"));
    EXPECT_EQ(c.ReadAtLeast(Response(200, "next").size()), Response(200, "next")) << status;
    c.Close();
    auto saved = Saved();
    // Only the 200 answer to /next is stored.
    ASSERT_EQ(saved.size(), 1u) << status;
    EXPECT_EQ(saved[0].path, "/next");
    // Stopped so that the next round's StartProxy starts afresh.
    proxy->Stop();
  }
}

TEST_F(CaptureProxyTest, AnswerWithoutLengthIsRelayedUntilTheOriginCloses) {
  const std::string answer = "HTTP/1.1 404 Not Found\r\n\r\nabc";
  // No length: the answer ends only when the origin closes, after a pause of 1500.
  ScriptedOrigin origin([&](const std::string&) { return Script().Send(answer).Pause(1500).Send("def").Close(); });
  StartProxy();
  RawClient c;
  ASSERT_TRUE(c.Open(proxy->Port()));
  // Two requests in one write; an answer framed by close must leave /b unanswered.
  c.Send(KeepAliveGet(origin, "/a") + KeepAliveGet(origin, "/b"));
  bool closed = false;
  EXPECT_EQ(c.ReadToClose(&closed), answer + "def");
  EXPECT_TRUE(closed) << "an answer that ends by close ends the browser's connection too";
  // A body that ends by close is not stored.
  EXPECT_TRUE(Saved().empty());
}

// Several requests on one browser connection: each is answered in turn and captured as
// if it had come alone, whether the browser waits for each answer or sends ahead.
TEST_F(CaptureProxyTest, RequestsOnOneConnectionAreAnsweredInOrder) {
  ScriptedOrigin origin([](const std::string& req) {
    const std::string target = test::RequestTarget(req);
    // The HEAD answer announces 50 bytes and carries none; the proxy must not wait for them before
    // it takes the next request.
    if (req.rfind("HEAD ", 0) == 0) return Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n").NextRequest();
    if (target == "/first") return Script().Pause(300).Send(Response(200, "one")).NextRequest();
    // The answer echoes the request's last three bytes, here the body "a=1", giving "posted:a=1".
    if (target == "/form") return Script().Send(Response(200, "posted:" + req.substr(req.size() - 3)));
    if (target == "/missing") return Script().Send(Response(404, "no"));
    if (target == "/chunked") return Script().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    return Script().Send(Response(200, "two"));
  });
  // Relayed exactly as the origin sends it for /chunked.
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  struct Row {
    const char* name;
    bool one_write;  // all requests in one write, or each after the previous answer
    std::vector<std::pair<std::string, std::string>> exchanges;  // request, answer
    std::vector<std::string> stored;                             // paths, in order
  };
  // In the last row the HEAD and 404 answers are relayed but not stored, and the stray blank line
  // after the /chunked request is skipped before /second is read.
  const std::vector<Row> rows = {
      {"one write", true,
       {{KeepAliveGet(origin, "/first"), Response(200, "one")}, {KeepAliveGet(origin, "/second"), Response(200, "two")}},
       {"/first", "/second"}},
      {"two writes", false,
       {{KeepAliveGet(origin, "/first"), Response(200, "one")}, {KeepAliveGet(origin, "/second"), Response(200, "two")}},
       {"/first", "/second"}},
      {"a body, then the next request in the same write", true,
       {{KeepAliveGet(origin, "/form", "Content-Length: 3\r\n", "POST") + "a=1", Response(200, "posted:a=1")},
        {KeepAliveGet(origin, "/second"), Response(200, "two")}},
       {"/form", "/second"}},
      {"HEAD, 404, chunked, blank line", true,
       {{KeepAliveGet(origin, "/h", "", "HEAD"), "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n"},
        {KeepAliveGet(origin, "/missing"), Response(404, "no")},
        {KeepAliveGet(origin, "/chunked") + "\r\n", chunked},
        {KeepAliveGet(origin, "/second"), Response(200, "two")}},
       {"/chunked", "/second"}},
  };
  for (const Row& r : rows) {
    {
      // Each row starts with no saves and no counts.
      std::lock_guard<std::mutex> lock(mutex);
      saved.clear();
      counts.clear();
    }
    StartProxy();
    RawClient c;
    ASSERT_TRUE(c.Open(proxy->Port()));
    std::string all_requests, all_answers;
    for (const auto& [request, answer] : r.exchanges) {
      all_requests += request;
      all_answers += answer;
    }
    // With every request in one write, the proxy must hold later requests until earlier answers
    // are through; the answers must arrive joined in order.
    if (r.one_write) {
      c.Send(all_requests);
      EXPECT_EQ(c.ReadAtLeast(all_answers.size()), all_answers) << r.name;
    } else {
      for (const auto& [request, answer] : r.exchanges) {
        c.Send(request);
        EXPECT_EQ(c.ReadAtLeast(answer.size()), answer) << r.name;
      }
    }
    c.Close();
    std::vector<std::string> paths;
    for (const auto& s : Saved()) paths.push_back(s.path);
    EXPECT_EQ(paths, r.stored) << r.name;
    // HEAD and 404 exchanges are counted although they are not stored.
    EXPECT_EQ(Counts().size(), r.exchanges.size()) << r.name << ": every request is counted";
    proxy->Stop();
  }
}

// The connection ends after an answer when either side asks for it, or when the answer
// ends only by the origin closing; a request that follows on it is never answered then.
TEST_F(CaptureProxyTest, ConnectionEndsWhenAskedOrWhenTheEndIsUnknown) {
  struct Row {
    const char* name;
    std::string extra_request_headers;
    std::string answer;
  };
  // The HTTP/1.0 answer has a length but ends the connection by its version; the last answer has
  // no length at all.
  const std::vector<Row> rows = {
      {"the request asks to close", "Connection: close\r\n", Response(200, "x")},
      {"the answer asks to close", "", Response(200, "x", "Connection: close\r\n")},
      {"an HTTP/1.0 answer", "", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx"},
      {"an answer framed by close", "", "HTTP/1.1 200 OK\r\n\r\nx"},
  };
  for (const Row& r : rows) {
    // The origin closes after its answer in every row; the check is whether the proxy ever
    // forwards /b.
    ScriptedOrigin origin([&](const std::string&) { return Script().Send(r.answer).Close(); });
    StartProxy();
    RawClient c;
    ASSERT_TRUE(c.Open(proxy->Port()));
    c.Send(KeepAliveGet(origin, "/a", r.extra_request_headers) + KeepAliveGet(origin, "/b"));
    bool closed = false;
    EXPECT_EQ(c.ReadToClose(&closed), r.answer) << r.name;
    EXPECT_TRUE(closed) << r.name;
    // Exactly one request reached the origin: the second one in the same write is dropped.
    EXPECT_EQ(origin.Requests().size(), 1u) << r.name;
    proxy->Stop();
  }
}

TEST_F(CaptureProxyTest, IdleKeptOpenConnectionIsClosedAfterItsTimeOut) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "x")); });
  CaptureProxyConfig config;
  // A keep-alive time-out short enough for the idle close to come within the read's wait.
  config.keep_alive_timeout = 1;
  StartProxy(config);
  RawClient c;
  ASSERT_TRUE(c.Open(proxy->Port()));
  c.Send(KeepAliveGet(origin, "/a"));
  bool closed = false;
  // The answer comes first; then, with no further request, the proxy closes.
  EXPECT_EQ(c.ReadToClose(&closed, 60), Response(200, "x"));
  EXPECT_TRUE(closed) << "the proxy ends a connection that brings no further request";
  // No connection is still being served afterwards.
  EXPECT_TRUE(proxy->WaitIdle(60s));
}

TEST_F(CaptureProxyTest, StopEndsKeptOpenConnectionsAtOnce) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "x")); });
  CaptureProxyConfig config;
  // Long enough that during the test only Stop can end these connections.
  config.keep_alive_timeout = 3600;
  StartProxy(config);
  std::vector<RawClient> clients(3);
  for (auto& c : clients) {
    ASSERT_TRUE(c.Open(proxy->Port()));
    c.Send(KeepAliveGet(origin, "/a"));
    // Each client now holds a kept-open connection with nothing more to ask.
    EXPECT_EQ(c.ReadAtLeast(Response(200, "x").size()), Response(200, "x"));
  }
  // Stop runs on its own thread, so a Stop that hangs shows as a failed wait rather than a stuck
  // test.
  auto stopped = std::async(std::launch::async, [&] { proxy->Stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "Stop must not wait for idle browsers";
  for (auto& c : clients) {
    bool closed = false;
    // Closed with nothing more sent.
    EXPECT_EQ(c.ReadToClose(&closed, 30), "");
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(proxy->ActiveConnections(), 0u);
}

TEST_F(CaptureProxyTest, ResponsesThatAreNotStored) {
  struct Row {
    const char* name;
    Script script;
    const char* relayed;  // what the browser gets
  };
  // An empty body, a body cut before its length or its last chunk, a reset, an answer ended by
  // close and bytes that are not HTTP: none is stored, and in each case the browser's connection
  // ends. Bytes that are not a response reach the browser as nothing at all.
  const Row rows[] = {
      {"Content-Length 0", Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"),
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"cut before Content-Length", Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").Close(),
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
      {"cut before the last chunk",
       Script().Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n").Close(),
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
      {"reset mid-body", Script().Send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").Pause(300).Reset(), nullptr},
      {"no length", Script().Send("HTTP/1.1 200 OK\r\n\r\nto the end").Close(), "HTTP/1.1 200 OK\r\n\r\nto the end"},
      {"not HTTP", Script().Send("<html>not a response</html>"), ""},
  };
  for (const Row& r : rows) {
    // Each request gets its own copy of the row's script.
    ScriptedOrigin origin([&](const std::string&) { return r.script; });
    StartProxy();
    bool closed = false;
    std::string got = Exchange(Get(origin, "/x"), &closed);
    // After a reset the relayed bytes are not compared.
    if (r.relayed) {
      EXPECT_EQ(got, r.relayed) << r.name;
    }
    EXPECT_TRUE(closed) << r.name;
    EXPECT_TRUE(Saved().empty()) << r.name;
    proxy->Stop();
  }
}

TEST_F(CaptureProxyTest, RequestsThatNeverReachAnOrigin) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "x")); });
  StartProxy();
  // The origin in the block below is destroyed at its end, leaving a port nobody listens on, which
  // the "refused" row uses.
  int closed_port;
  {
    ScriptedOrigin gone([](const std::string&) { return Script(); });
    closed_port = gone.Port();
  }
  // The proxy's own address, for the row that asks it to fetch from itself.
  const std::string self = "127.0.0.1:" + std::to_string(proxy->Port());
  struct Row {
    std::string name;
    std::string request;
    std::string answer;  // sent before the connection is closed
  };
  const std::string origin_host = "127.0.0.1:" + std::to_string(origin.Port());
  // The proxy's fixed replies come from its own functions, so the rows compare against them.
  const std::string& canned = CannedProxyPage();
  const std::string& bad_address = BadAddressReply();
  const std::string& bad_gateway = BadGatewayPage();
  // Three kinds of answer. The canned page goes to heads that are not forwarded: no Host, two
  // lengths, a chunked request body, LF in the target, a head over 64 KiB. The bad-address reply
  // goes to hosts and ports that cannot be used: port 0 or 99999, a second port, an empty host,
  // user information. The bad-gateway page comes when no connection to an origin can be made, the
  // proxy itself included. CONNECT to port 25 gets a bare 403.
  const std::vector<Row> rows = {
      {"no Host", "GET http://h/a HTTP/1.1\r\nAccept: */*\r\n\r\n", canned},
      {"CONNECT to a port that is not allowed", "CONNECT 127.0.0.1:25 HTTP/1.1\r\nHost: 127.0.0.1:25\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"port 0", "GET / HTTP/1.1\r\nHost: 127.0.0.1:0\r\n\r\n", bad_address},
      {"port 99999", "GET / HTTP/1.1\r\nHost: 127.0.0.1:99999\r\n\r\n", bad_address},
      {"two ports in the target", "GET http://" + origin_host + ":80/x HTTP/1.1\r\nHost: " + origin_host + "\r\n\r\n",
       bad_address},
      {"two ports in Host", "GET /x HTTP/1.1\r\nHost: " + origin_host + ":80\r\n\r\n", bad_address},
      {"empty host", "GET http://:80/x HTTP/1.1\r\nHost: :80\r\n\r\n", bad_address},
      {"user information", "GET http://u:p@" + origin_host + "/x HTTP/1.1\r\nHost: " + origin_host + "\r\n\r\n",
       bad_address},
      // The origin cannot be asked: a failure, never an answer that looks like success.
      {"refused", "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(closed_port) + "\r\n\r\n", bad_gateway},
      {"unresolvable", "GET / HTTP/1.1\r\nHost: no-such-host.invalid\r\n\r\n", bad_gateway},
      {"the proxy itself", "GET http://" + self + "/ HTTP/1.1\r\nHost: " + self + "\r\n\r\n", bad_gateway},
      {"two lengths", Get(origin, "/", "Content-Length: 1\r\nContent-Length: 2\r\n"), canned},
      {"chunked request", Get(origin, "/", "Transfer-Encoding: chunked\r\n"), canned},
      {"LF in target", "GET /a\nb HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin.Port()) + "\r\n\r\n", canned},
      {"head over 64 KiB", Get(origin, "/", "X-Big: " + std::string(70000, 'b') + "\r\n"), canned},
  };
  for (const Row& r : rows) {
    bool closed = false;
    EXPECT_EQ(Exchange(r.request, &closed), r.answer) << r.name;
    EXPECT_TRUE(closed) << r.name;
  }
  // Waits until no connection is being served before checking the origin and the counts.
  EXPECT_TRUE(proxy->WaitIdle(60s));
  EXPECT_TRUE(origin.Requests().empty());
  EXPECT_TRUE(Counts().empty()) << "only requests that reached an origin are counted";
}

// RFC 9112 3.2.2: an absolute target names the origin whatever the Host line says; only
// http is fetched outside a tunnel, and any other scheme is refused before anything is
// fetched or stored.
TEST_F(CaptureProxyTest, AbsoluteTargetsDecideTheOriginAndOtherSchemesAreRefused) {
  // The decoy answers differently, so a request routed by the Host line would show in the answer.
  ScriptedOrigin target([](const std::string&) { return Script().Send(Response(200, "target")); });
  ScriptedOrigin decoy([](const std::string&) { return Script().Send(Response(200, "decoy")); });
  StartProxy();
  const std::string t = "127.0.0.1:" + std::to_string(target.Port());
  const std::string d = "127.0.0.1:" + std::to_string(decoy.Port());
  struct Row {
    std::string request;
    std::string answer;
    std::string stored_host;  // empty: nothing stored
    std::string origin_head;  // what the target origin gets (empty: nothing)
  };
  const std::string& refused = UnsupportedSchemeReply();
  // Any scheme but http is refused, in either case of letters. An http target is forwarded in
  // origin form, with Host set to the target and the path's case, the query and HTTP/1.0 kept. An
  // origin-form target goes by the Host line.
  const std::vector<Row> rows = {
      {"GET ftp://" + t + "/x HTTP/1.0\r\nHost: " + t + "\r\n\r\n", refused, "", ""},
      {"GET file:///etc/passwd HTTP/1.0\r\nHost: " + t + "\r\n\r\n", refused, "", ""},
      {"GET gopher:x HTTP/1.0\r\nHost: " + t + "\r\n\r\n", refused, "", ""},
      {"GET https://" + t + "/x HTTP/1.0\r\nHost: " + t + "\r\n\r\n", refused, "", ""},
      {"GET http://" + t + "/h HTTP/1.0\r\nHost: " + d + "\r\n\r\n", Response(200, "target"), t,
       "GET /h HTTP/1.0\r\nHost: " + t + "\r\n\r\n"},
      {"GET HTTP://" + t + "/H?q HTTP/1.0\r\nHost: " + d + "\r\n\r\n", Response(200, "target"), t,
       "GET /H?q HTTP/1.0\r\nHost: " + t + "\r\n\r\n"},
      {"GET /o HTTP/1.0\r\nHost: " + t + "\r\n\r\n", Response(200, "target"), t,
       "GET /o HTTP/1.0\r\nHost: " + t + "\r\n\r\n"},
  };
  // Running totals: a row that reaches the target or stores something adds one, so a refused row
  // that adds anything is caught.
  std::size_t expected_requests = 0, expected_saves = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.request);
    bool closed = false;
    EXPECT_EQ(Exchange(r.request, &closed), r.answer);
    EXPECT_TRUE(closed);
    if (!r.origin_head.empty()) {
      ASSERT_TRUE(target.WaitForRequests(++expected_requests));
      EXPECT_EQ(target.Requests().back(), r.origin_head);
    }
    auto saved = Saved();
    if (!r.stored_host.empty()) {
      ASSERT_EQ(saved.size(), ++expected_saves);
      EXPECT_EQ(saved.back().host, r.stored_host);
    }
    // Also catches a save by a row that expects none.
    EXPECT_EQ(saved.size(), expected_saves);
  }
  EXPECT_EQ(target.Requests().size(), expected_requests);
  EXPECT_TRUE(decoy.Requests().empty()) << "the Host line never routes an absolute target";
}

// A browser that ends its sending once the request is out still gets the answer, and
// then the connection ends.
TEST_F(CaptureProxyTest, RequestFollowedByAHalfCloseIsAnswered) {
  // The origin keeps its connection: one it closed without saying so could be taken
  // again for the POST (its close still on the way), which is never sent twice.
  ScriptedOrigin origin([](const std::string& req) {
    // NextRequest keeps the origin's connection open after each answer; the POST gets "posted" and
    // each GET gets "half".
    return Script().Send(Response(200, test::RequestTarget(req) == "/post" ? "posted" : "half")).NextRequest();
  });
  StartProxy();
  const std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  struct Row {
    std::string request;
    std::string answer;
  } rows[] = {
      {"GET http://" + host + "/a HTTP/1.0\r\nHost: " + host + "\r\n\r\n", Response(200, "half")},
      {"GET http://" + host + "/b HTTP/1.1\r\nHost: " + host + "\r\n\r\n", Response(200, "half")},
      {"POST http://" + host + "/post HTTP/1.0\r\nHost: " + host + "\r\nContent-Length: 4\r\n\r\nbody",
       Response(200, "posted")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.request);
    RawClient c;
    ASSERT_TRUE(c.Open(proxy->Port()));
    ASSERT_TRUE(c.Send(r.request));
    // The browser's half-close: it sends nothing more but can still read.
    c.EndSending();
    bool closed = false;
    EXPECT_EQ(c.ReadToClose(&closed), r.answer);
    EXPECT_TRUE(closed);
  }
  ASSERT_TRUE(origin.WaitForRequests(3));
  // The third request, the POST, reached the origin with its 4-byte body last.
  EXPECT_EQ(origin.Requests()[2].substr(origin.Requests()[2].size() - 4), "body");
  // All three answers are stored, the POST's included.
  EXPECT_EQ(Saved().size(), 3u);
}

// An origin that takes the request and then says nothing: once the idle limit has run
// out, the browser is told it timed out, and nothing is stored.
TEST_F(CaptureProxyTest, SilentOriginIsAGatewayTimeout) {
  // The origin waits for the proxy to close instead of answering; its 30000 outlasts an
  // upstream_idle_limit of 1.
  ScriptedOrigin origin([](const std::string&) { return Script().AwaitPeerClose(30000); });
  CaptureProxyConfig config;
  config.upstream_idle_limit = 1;
  StartProxy(config);
  bool closed = false;
  EXPECT_EQ(Exchange(Get(origin, "/slow"), &closed), GatewayTimeoutPage());
  EXPECT_TRUE(closed);
  // No body arrived, so nothing is stored.
  EXPECT_TRUE(Saved().empty());
}

TEST_F(CaptureProxyTest, RequestBodyIsForwardedWhole) {
  ScriptedOrigin origin([](const std::string& req) {
    std::size_t end = req.find("\r\n\r\n");
    // The answer body is the count of bytes after the head. For the form below that is "204800",
    // which the check computes the same way.
    return Script().Send(Response(200, std::to_string(req.size() - end - 4)));
  });
  StartProxy();
  // 200 KiB is 204800 bytes. It is sent in pieces of 1000, 100000 and the remaining 103800 (204800
  // − 101000), with pauses between.
  std::string form(200 * 1024, 'f');
  RawClient c;
  ASSERT_TRUE(c.Open(proxy->Port()));
  std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  std::string head = "POST http://" + host + "/form HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: "
                     "application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n";
  // The head and the body in pieces, with pauses, as a slow browser sends them.
  c.Send(head + form.substr(0, 1000));
  std::this_thread::sleep_for(100ms);
  c.Send(form.substr(1000, 100000));
  std::this_thread::sleep_for(100ms);
  c.Send(form.substr(101000));
  EXPECT_EQ(c.ReadAtLeast(Response(200, std::to_string(form.size())).size()), Response(200, std::to_string(form.size())));
  ASSERT_TRUE(origin.WaitForRequests(1));
  // The form arrived whole, as the last bytes of the forwarded request.
  EXPECT_EQ(origin.Requests()[0].substr(origin.Requests()[0].size() - form.size()), form);
}

TEST_F(CaptureProxyTest, OnlyThisDomainRelaysOtherSitesWithoutStoring) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "img")); });
  // Set before StartProxy, so no lock is taken.
  snapshot.only_this_domain = true;
  snapshot.site_domain = "example.com";
  StartProxy();
  // example.com does not cover the origin, so the image is relayed but not stored.
  EXPECT_EQ(Exchange(Get(origin, "/a.png")), Response(200, "img"));
  EXPECT_TRUE(Saved().empty());
  {
    // The same address on port 80 is another site than the one on the origin's port.
    std::lock_guard<std::mutex> lock(mutex);
    // Changed under the fixture's mutex because the proxy is running.
    snapshot.site_domain = SiteDomainOf("127.0.0.1");
  }
  EXPECT_EQ(Exchange(Get(origin, "/a.png")), Response(200, "img"));
  EXPECT_TRUE(Saved().empty());
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The domain with the origin's port matches, so the third exchange is stored.
    snapshot.site_domain = SiteDomainOf("127.0.0.1:" + std::to_string(origin.Port()));
  }
  EXPECT_EQ(Exchange(Get(origin, "/a.png")), Response(200, "img"));
  EXPECT_EQ(Saved().size(), 1u);
}

TEST_F(CaptureProxyTest, GzipDecodingFollowsTheSnapshot) {
  // "hello" compressed with gzip.
  const std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00\x00\x00", 25);
  ScriptedOrigin origin([&](const std::string&) { return Script().Send(Response(200, gz)); });
  // Decoding applies to the stored copy only.
  snapshot.gzip_decoding = true;
  StartProxy();
  EXPECT_EQ(Exchange(Get(origin, "/z")), Response(200, gz)) << "the browser gets the bytes as they came";
  auto saved = Saved();
  ASSERT_EQ(saved.size(), 1u);
  // Stored decoded.
  EXPECT_EQ(saved[0].body, "hello");
}

TEST_F(CaptureProxyTest, BrowserLeavingMidResponseStoresNothing) {
  ScriptedOrigin origin([](const std::string&) {
    // The declared 30000 bytes would all arrive (5000 + 5000 + 5000 + 15000); the first pause lets
    // the browser leave while the body is unfinished.
    return Script()
        .Send("HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n" + std::string(5000, 'a'))
        .Pause(1500)
        .Send(std::string(5000, 'b'))
        .Pause(500)
        .Send(std::string(5000, 'c'))
        .Pause(500)
        .Send(std::string(15000, 'd'));
  });
  StartProxy();
  {
    RawClient c;
    ASSERT_TRUE(c.Open(proxy->Port()));
    c.Send(Get(origin, "/big"));
    // Some bytes arrive before the browser closes.
    EXPECT_FALSE(c.ReadAtLeast(100).empty());
    c.Close();
  }
  // The origin's script has run its course, so a save would have happened by now.
  EXPECT_TRUE(origin.WaitIdle());
  EXPECT_TRUE(Saved().empty());
}

// Xorshift steps from a fixed seed give the same pseudo-random bytes every run; each byte is the
// low byte of the state.
std::string Noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

TEST_F(CaptureProxyTest, LargeBodiesRelayAndStoreThroughTheTemporaryFile) {
  // 3 MiB against a memory limit of 64 KiB, so the body has to go through the temporary file.
  const std::string body = Noise(3 << 20);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  ScriptedOrigin origin([&](const std::string&) {
    Script s;
    s.Send(head + body.substr(0, 1000)).Pause(50);
    // After the first 1000 bytes, pieces of 700000 start at 1000, 701000, 1401000, 2101000 and
    // 2801000; the last is 3145728 − 2801000 = 344728 bytes.
    for (std::size_t i = 1000; i < body.size(); i += 700000) s.Send(body.substr(i, 700000)).Pause(20);
    // The origin keeps the connection until the proxy closes it, so the end of the body comes from
    // Content-Length.
    return s.AwaitPeerClose(30000);
  });
  // Four runs: spliced or copied relay, each with the origin's site inside or outside
  // only_this_domain.
  for (bool splice : {true, false}) {
    for (bool other_site : {false, true}) {
      CaptureProxyConfig config;
      config.capture.memory_limit = 64 * 1024;  // stands in for 32 MiB
      config.splice_bodies = splice;
      // No proxy is running at this point, so no lock is taken.
      snapshot.only_this_domain = other_site;
      snapshot.site_domain = "example.com";
      {
        std::lock_guard<std::mutex> lock(mutex);
        saved.clear();
      }
      StartProxy(config);
      bool closed = false;
      std::string got = Exchange(Get(origin, "/big.bin"), &closed);
      EXPECT_TRUE(closed);
      // EXPECT_TRUE on the comparison keeps 3 MiB of bytes out of a failure message; the size is
      // printed instead.
      EXPECT_TRUE(got == head + body) << "splice " << splice << ", other site " << other_site << ": relayed "
                                      << got.size() << " bytes";
      auto stored = Saved();
      // Another site's response is relayed whole but not stored.
      if (other_site) {
        EXPECT_TRUE(stored.empty());
      } else {
        ASSERT_EQ(stored.size(), 1u) << "splice " << splice;
        EXPECT_TRUE(stored[0].body == body) << "splice " << splice << ": stored " << stored[0].body.size();
      }
      proxy->Stop();
    }
  }
}

using test::Gzip;

std::string Chunked(const std::string& body, std::size_t piece) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); i += piece) {
    char size[20];
    // Size in hex, then CRLF. 20 bytes hold the up to 16 hex digits of a 64-bit size, CRLF and the
    // terminator. The last piece may be shorter than piece.
    std::snprintf(size, sizeof size, "%zx\r\n", std::min(piece, body.size() - i));
    out += size + body.substr(i, piece) + "\r\n";
  }
  // The zero-size chunk and the final blank line end the body.
  return out + "0\r\n\r\n";
}

// Every file below folder (relative names), temporary ones included.
void ListFiles(const std::string& folder, const std::string& prefix, std::vector<std::string>& out) {
  for (const std::string& name : fs::ListDir(folder)) {
    // Recurses into subfolders, extending the prefix so that names come out relative to the first
    // folder.
    if (fs::IsDirectory(folder + "/" + name)) ListFiles(folder + "/" + name, prefix + name + "/", out);
    else out.push_back(prefix + name);
  }
}

// The proxy storing into a real site folder, with a body larger than its memory limit.
class LargeCaptureTest : public ProxyFixture {
 protected:
  // use_store makes the fixture store into a real site folder in the sandbox. The folder is
  // deleted first, so Files() lists only what this run leaves. keep_first becomes
  // process_page_parameters, and the recorder is whatever the test put in recorder_ before the
  // call.
  void StartStoring(bool splice, bool gzip_decoding = false, bool keep_first = true) {
    use_store = true;
    snapshot.store.site_host = "www.example.com";
    snapshot.store.site_folder = SiteFolderFor(sandbox_.Path() + "/save/", "www.example.com");
    snapshot.store.notifier = &notifier_;
    snapshot.store.process_page_parameters = keep_first;
    snapshot.gzip_decoding = gzip_decoding;
    fs::DeleteTree(snapshot.store.site_folder);
    CaptureProxyConfig config;
    config.capture.memory_limit = 64 * 1024;  // stands in for 32 MiB
    config.splice_bodies = splice;
    config.recorder = recorder_;
    StartProxy(config);
  }
  // Files of the other host's folder, where the test origin's responses go.
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    // The folder name goes through NativePath before it is listed.
    ListFiles(fs::NativePath(snapshot.store.site_folder), "", out);
    return out;
  }
  std::string Stored(const ScriptedOrigin& origin, const std::string& name) {
    return fs::ReadWhole(snapshot.store.site_folder + "/127.0.0.1_" + std::to_string(origin.Port()) + "/" + name)
        .value_or("<not stored>");
  }
  std::string StoredName(const ScriptedOrigin& origin, const std::string& name) {
    return "127.0.0.1_" + std::to_string(origin.Port()) + "/" + name;
  }

  test::Sandbox sandbox_;
  // Collects what the store reports; the large-body test expects nothing.
  RecordingNotifier notifier_;
  // Set by a test before StartStoring, which copies it into the config.
  WireRecorder* recorder_ = nullptr;  // an archive, when the test sets one
};

// The exchanges an archive would get.
class CollectingRecorder : public WireRecorder {
 public:
  // Record can be called from the proxy's threads while Take runs on the test's, hence the lock.
  void Record(const WireExchange& e) override {
    std::lock_guard<std::mutex> lock(mutex_);
    exchanges_.push_back(e);
  }
  std::vector<WireExchange> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns everything collected and leaves the list empty for the next run.
    return std::exchange(exchanges_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<WireExchange> exchanges_;
};

TEST_F(LargeCaptureTest, BodyIsWholeOnDiskWhenTheBrowserHasItsLastByte) {
  const std::string noise = Noise(3 << 20);
  std::string text;
  // Lines are added until the text reaches 3 MiB (3145728 bytes); gz is what the gzip cases send.
  for (int i = 0; text.size() < (3u << 20); ++i) text += "line " + std::to_string(i) + " of a long page\n";
  const std::string gz = Gzip(text);
  struct Case {
    const char* name;
    bool splice, gzip_decoding;
    std::string head, wire, stored;
  };
  // Any extra header goes before Content-Length.
  auto length_head = [](std::size_t n, const std::string& extra = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + extra +
           "Content-Length: " + std::to_string(n) + "\r\n\r\n";
  };
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Plain bodies are stored as they came, even with decoding on. A gzip body is stored decoded
  // when decoding is on and kept compressed when it is off. Chunked bodies are stored without
  // their framing, and decoded when they are also gzip.
  const std::vector<Case> cases = {
      {"length, spliced", true, false, length_head(noise.size()), noise, noise},
      {"length, copied", false, false, length_head(noise.size()), noise, noise},
      {"length, decoding on, not gzip", true, true, length_head(noise.size()), noise, noise},
      {"gzip, decoded on the way", true, true, length_head(gz.size(), "Content-Encoding: gzip\r\n"), gz, text},
      {"gzip, kept as it came", true, false, length_head(gz.size(), "Content-Encoding: gzip\r\n"), gz, gz},
      {"chunked", true, false, chunked_head, Chunked(noise, 100000), noise},
      {"chunked gzip, decoded", true, true, chunked_head, Chunked(gz, 30000), text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOrigin origin([&](const std::string&) {
      Script s;
      s.Send(c.head + c.wire.substr(0, 1000)).Pause(20);
      for (std::size_t i = 1000; i < c.wire.size(); i += 700000) s.Send(c.wire.substr(i, 700000));
      return s.AwaitPeerClose(30000);
    });
    // Each case runs with and without an archive; the stored file must be the same either way.
    for (const bool archived : {false, true}) {
      SCOPED_TRACE(archived ? "archived" : "not archived");
      CollectingRecorder archive;
      // Set before StartStoring, which hands it to the proxy.
      recorder_ = archived ? &archive : nullptr;
      StartStoring(c.splice, c.gzip_decoding);
      RawClient browser;
      ASSERT_TRUE(browser.Open(proxy->Port()));
      browser.Send(Get(origin, "/dl/big.bin"));
      // The browser gets the head and the wire bytes unchanged in every case, compressed and
      // chunked ones included.
      const std::string got = browser.ReadAtLeast(c.head.size() + c.wire.size());
      EXPECT_TRUE(got == c.head + c.wire) << "relayed " << got.size() << " bytes";
      // No waiting: the browser has the last byte, so the file is complete now.
      const std::string stored = Stored(origin, "dl/big.bin");
      EXPECT_TRUE(stored == c.stored) << "stored " << stored.size() << " of " << c.stored.size() << " bytes";
      // Only the final file is left; the temporary file used beyond the memory limit is gone.
      EXPECT_EQ(Files(), std::vector<std::string>{StoredName(origin, "dl/big.bin")}) << "no temporary file is left";
      browser.Close();
      // The archive is read only after Stop.
      proxy->Stop();
      // The archive gets the origin's bytes as they came, whichever way they were relayed.
      const std::vector<WireExchange> recorded = archive.Take();
      if (archived) {
        ASSERT_EQ(recorded.size(), 1u);
        // The archive holds the wire bytes, chunk framing and compression included, not the stored
        // form.
        EXPECT_TRUE(recorded[0].response == c.head + c.wire) << "archived " << recorded[0].response.size() << " bytes";
        // The recorded request is the origin-form one the proxy sent.
        EXPECT_EQ(recorded[0].request.rfind("GET /dl/big.bin HTTP/1.1\r\n", 0), 0u) << recorded[0].request;
      }
    }
  }
  // No case made the store report anything.
  EXPECT_TRUE(notifier_.Messages().empty());
}

// A large page is looked at for links while it passes, piece by piece: a link anywhere
// in it, also where the relay's pieces meet, has it rewritten when it is stored.
TEST_F(LargeCaptureTest, ALinkAnywhereInALargePageHasItRewritten) {
  const std::size_t size = 3 << 20;
  const std::string link = "http://other.net/x";
  for (bool splice : {true, false}) {
    // The link sits near the start, 7 bytes before the 1 MiB mark so that it straddles it, inside
    // the third MiB, ending on the page's last byte, or nowhere (npos).
    for (std::size_t at : {std::size_t{500}, std::size_t{(1 << 20) - 7}, std::size_t{(2 << 20) + 699990},
                           size - link.size(), std::string::npos}) {
      SCOPED_TRACE(std::string(splice ? "spliced" : "copied") + ", link at " + std::to_string(at));
      std::string page(size, 'x');
      std::string stored = page;
      if (at != std::string::npos) {
        page.replace(at, link.size(), link);
        stored = page.substr(0, at) + "/other.net/x" + page.substr(at + link.size());
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                               std::to_string(page.size()) + "\r\n\r\n";
      ScriptedOrigin origin([&](const std::string&) {
        Script s;
        s.Send(head + page.substr(0, 1000)).Pause(20);
        for (std::size_t i = 1000; i < page.size(); i += 700000) s.Send(page.substr(i, 700000));
        return s.AwaitPeerClose(30000);
      });
      StartStoring(splice);
      RawClient browser;
      ASSERT_TRUE(browser.Open(proxy->Port()));
      browser.Send(Get(origin, "/dl/page.html"));
      const std::string got = browser.ReadAtLeast(head.size() + page.size());
      // The browser gets the page as the origin sent it; only the stored copy is rewritten.
      EXPECT_TRUE(got == head + page) << "relayed " << got.size() << " bytes";
      EXPECT_TRUE(Stored(origin, "dl/page.html") == stored);
      browser.Close();
      proxy->Stop();
    }
  }
}

TEST_F(LargeCaptureTest, ResponseCutMidwayLeavesNoFileAndKeepsTheOldOne) {
  const std::string noise = Noise(3 << 20);
  struct Case {
    const char* name;
    bool splice;
    std::string head, wire;
  };
  // Declares the full 3 MiB, and every case sends less.
  const std::string length_head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(noise.size()) + "\r\n\r\n";
  // 2 MiB of the 3 MiB declared, or the chunked body cut 1000 bytes short of 3 MiB, which ends
  // before its last chunk.
  const std::vector<Case> cases = {
      {"length, spliced", true, length_head, noise.substr(0, 2 << 20)},
      {"length, copied", false, length_head, noise.substr(0, 2 << 20)},
      {"chunked, before the last chunk", true, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
       Chunked(noise, 100000).substr(0, (3 << 20) - 1000)},
  };
  for (const Case& c : cases) {
    for (bool old_file : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (old_file ? ", replacing a stored file" : ", new file"));
      ScriptedOrigin origin([&](const std::string&) {
        Script s;
        s.Send(c.head);
        for (std::size_t i = 0; i < c.wire.size(); i += 500000) s.Send(c.wire.substr(i, 500000)).Pause(10);
        // The close after the cut tells the proxy the body ended early.
        return s.Close();
      });
      // Every capture replaces the file: only a complete body may do so.
      StartStoring(c.splice, false, false);
      const std::string name = StoredName(origin, "dl/big.bin");
      if (old_file) {
        // Makes the origin's folder, the part of the name before its last '/'.
        ASSERT_TRUE(fs::MakeDirs(snapshot.store.site_folder + "/" + name.substr(0, name.rfind('/'))));
        ASSERT_TRUE(fs::WriteWhole(snapshot.store.site_folder + "/" + name, "old"));
      }
      bool closed = false;
      Exchange(Get(origin, "/dl/big.bin"), &closed);
      EXPECT_TRUE(closed);
      // Files are looked at only once no connection is being served.
      ASSERT_TRUE(proxy->WaitIdle(60s));
      if (old_file) {
        const std::string stored = Stored(origin, "dl/big.bin");
        EXPECT_TRUE(stored == "old") << "stored " << stored.size() << " bytes";
        EXPECT_EQ(Files(), std::vector<std::string>{name});
      } else {
        EXPECT_EQ(Files(), std::vector<std::string>{}) << "neither the file nor its temporary file";
      }
      proxy->Stop();
    }
  }
}

TEST_F(LargeCaptureTest, SymbolicLinkInTheSiteFolderIsNeverFollowed) {
  const std::string noise = Noise(1 << 20);
  ScriptedOrigin origin([&](const std::string&) {
    return Script().Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(noise.size()) + "\r\n\r\n" + noise);
  });
  StartStoring(true);
  const std::string outside = sandbox_.Path() + "/outside";
  ASSERT_TRUE(fs::MakeDirs(outside));
  ASSERT_TRUE(fs::MakeDirs(snapshot.store.site_folder));
  // The folder the response would go to is a link to a folder outside the site.
  const std::string link = fs::NativePath(snapshot.store.site_folder) + "/" + StoredName(origin, "");
  // StoredName with an empty name ends in '/'; without it, the string is the folder path the link
  // takes.
  ASSERT_EQ(::symlink(outside.c_str(), link.substr(0, link.size() - 1).c_str()), 0);
  bool closed = false;
  // Head plus body is longer than the noise alone, so the whole answer reached the browser.
  EXPECT_TRUE(Exchange(Get(origin, "/big.bin"), &closed).size() > noise.size()) << "relayed all the same";
  ASSERT_TRUE(proxy->WaitIdle(60s));
  // Nothing was written through the link.
  EXPECT_TRUE(fs::ListDir(outside).empty()) << "neither the file nor a temporary file outside";
}

TEST_F(CaptureProxyTest, BrowserLeavingALargeBodyStoresNothing) {
  ScriptedOrigin origin([](const std::string&) {
    Script s;
    // 8000000 bytes declared and sent in pieces of 100000 with pauses; with a 64 KiB memory limit
    // the body is beyond memory when the browser leaves.
    s.Send("HTTP/1.1 200 OK\r\nContent-Length: 8000000\r\n\r\n" + Noise(100000));
    for (int i = 0; i < 40; ++i) s.Pause(100).Send(Noise(100000));
    return s;
  });
  CaptureProxyConfig config;
  config.capture.memory_limit = 64 * 1024;
  StartProxy(config);
  {
    RawClient c;
    ASSERT_TRUE(c.Open(proxy->Port()));
    c.Send(Get(origin, "/big"));
    // The browser leaves after its first bytes.
    EXPECT_FALSE(c.ReadAtLeast(1000).empty());
    c.Close();
  }
  EXPECT_TRUE(proxy->WaitIdle(60s));
  EXPECT_TRUE(Saved().empty());
}

TEST_F(CaptureProxyTest, StopEndsIdleAndWaitingConnections) {
  // The origin never answers, leaving one connection waiting on it.
  ScriptedOrigin origin([](const std::string&) { return Script().AwaitPeerClose(120000); });
  StartProxy();
  // idle sends nothing at all; waiting has a request out to the silent origin.
  RawClient idle, waiting;
  ASSERT_TRUE(idle.Open(proxy->Port()));
  ASSERT_TRUE(waiting.Open(proxy->Port()));
  waiting.Send(Get(origin, "/silent"));
  // Stop comes only after the origin has the request, so waiting is mid-exchange.
  ASSERT_TRUE(origin.WaitForRequests(1));
  auto stopped = std::async(std::launch::async, [&] { proxy->Stop(); });
  ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "Stop must not wait for silent peers";
  bool closed = false;
  waiting.ReadToClose(&closed, 30);
  EXPECT_TRUE(closed);
  EXPECT_EQ(proxy->ActiveConnections(), 0u);
  RawClient late;
  // After Stop the port no longer accepts.
  EXPECT_FALSE(late.Open(proxy->Port()));
}

TEST_F(CaptureProxyTest, StopAcceptingLetsServedConnectionsFinish) {
  ScriptedOrigin origin([](const std::string&) { return Script().Pause(1000).Send(Response(200, "late")); });
  StartProxy();
  RawClient served;
  ASSERT_TRUE(served.Open(proxy->Port()));
  served.Send(Get(origin, "/slow"));
  ASSERT_TRUE(origin.WaitForRequests(1));
  // Called while the request to /slow is still waiting for its answer.
  proxy->StopAccepting();
  EXPECT_FALSE(proxy->Listening());
  RawClient late;
  EXPECT_FALSE(late.Open(proxy->Port())) << "new connections are refused";
  // The served connection still gets its answer, and the answer is stored.
  EXPECT_EQ(served.ReadToClose(), Response(200, "late"));
  EXPECT_EQ(Saved().size(), 1u);
}

TEST_F(CaptureProxyTest, ConnectionCapHoldsFurtherBrowsersInTheQueue) {
  ScriptedOrigin origin([](const std::string& req) {
    // /hold sends a head with no length and then waits, so each such connection stays busy.
    if (test::RequestTarget(req) == "/hold") return Script().Send("HTTP/1.1 200 OK\r\n\r\n").AwaitPeerClose(120000);
    return Script().Send(Response(200, "third"));
  });
  CaptureProxyConfig config;
  config.max_connections = 2;
  StartProxy(config);
  RawClient a, b, third;
  ASSERT_TRUE(a.Open(proxy->Port()));
  a.Send(Get(origin, "/hold"));
  ASSERT_TRUE(b.Open(proxy->Port()));
  b.Send(Get(origin, "/hold"));
  ASSERT_TRUE(origin.WaitForRequests(2));
  // Connecting succeeds although no slot is free.
  ASSERT_TRUE(third.Open(proxy->Port())) << "the listen queue takes it";
  third.Send(Get(origin, "/third"));
  // The third request does not reach the origin within two seconds while both slots are held.
  EXPECT_FALSE(origin.WaitForRequests(3, std::chrono::seconds(2))) << "not served while two are open";
  a.Close();  // the proxy notices the browser has gone and frees its place
  EXPECT_EQ(third.ReadToClose(), Response(200, "third"));
}

// A browser that asks again a little after each answer keeps its connection's thread:
// every request of the connection is served by the same one, while other threads wait
// idle beside it.
TEST_F(CaptureProxyTest, KeptOpenConnectionIsServedOnByItsThread) {
  ScriptedOrigin origin([](const std::string& req) {
    if (test::RequestTarget(req) == "/slow") return Script().Pause(200).Send(Response(200, "slow"));
    return Script().Send(Response(200, "page")).NextRequest();
  });
  std::mutex ids_mutex;
  std::vector<std::thread::id> ids;
  CaptureProxyConfig config;
  config.port = 0;
  // Built directly rather than through StartProxy so that the counter callback can record which
  // thread served each request.
  proxy = std::make_unique<CaptureProxy>(config, [] { return CaptureSnapshot{}; }, [&](std::uint32_t) {
    std::lock_guard<std::mutex> lock(ids_mutex);
    ids.push_back(std::this_thread::get_id());  // called on the connection's thread
  });
  // A saver that does nothing; only the threads matter here.
  proxy->SetSaver([](const StoreContext&, std::string_view, std::string_view, std::string_view, std::string_view,
                     std::string_view, const CapturedValidators&) {});
  ASSERT_TRUE(proxy->Start());
  {
    // Browsers served at the same time leave threads of their own behind, idle.
    std::vector<RawClient> others(3);
    // Three at once, each held by the 200 pause on /slow.
    for (auto& o : others) ASSERT_TRUE(o.Open(proxy->Port()) && o.Send(Get(origin, "/slow")));
    for (auto& o : others) EXPECT_EQ(o.ReadToClose(), Response(200, "slow"));
  }
  ASSERT_TRUE(proxy->WaitIdle(60s));
  {
    std::lock_guard<std::mutex> lock(ids_mutex);
    // The warm-up's ids are dropped, leaving only the kept connection's six.
    ids.clear();
  }
  RawClient c;
  ASSERT_TRUE(c.Open(proxy->Port()));
  constexpr int kRequests = 6;
  for (int i = 0; i < kRequests; ++i) {
    // A pause such as a browser's between a page and its next resource.
    if (i > 0) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(c.Send(KeepAliveGet(origin, "/p" + std::to_string(i))));
    EXPECT_EQ(c.ReadAtLeast(Response(200, "page").size()), Response(200, "page")) << i;
  }
  EXPECT_TRUE(proxy->WaitIdle(60s)) << "a connection waiting for its next request is not being served";
  std::lock_guard<std::mutex> lock(ids_mutex);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRequests));
  // All six requests were served by the same thread.
  for (const auto& id : ids) EXPECT_EQ(id, ids.front());
}

// With every thread waiting on a kept-open connection of its own, a new browser's
// request is still served: the waiting thread lets its connection go to the head
// reader, and that connection's next request is served as well.
TEST_F(CaptureProxyTest, ThreadWaitingOnAKeptConnectionMakesWayForANewOne) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "served")).NextRequest(); });
  CaptureProxyConfig config;
  // One slot, which the kept connection holds after its first answer.
  config.max_connections = 1;
  StartProxy(config);
  RawClient kept, other;
  ASSERT_TRUE(kept.Open(proxy->Port()));
  ASSERT_TRUE(kept.Send(KeepAliveGet(origin, "/first")));
  EXPECT_EQ(kept.ReadAtLeast(Response(200, "served").size()), Response(200, "served"));
  ASSERT_TRUE(other.Open(proxy->Port()));
  // The new browser is served although the only slot's thread was waiting on kept.
  ASSERT_TRUE(other.Send(Get(origin, "/other")));
  EXPECT_EQ(other.ReadToClose(), Response(200, "served"));
  ASSERT_TRUE(kept.Send(KeepAliveGet(origin, "/again")));
  // kept's next request is served as well.
  EXPECT_EQ(kept.ReadAtLeast(Response(200, "served").size()), Response(200, "served"));
  EXPECT_EQ(Counts().size(), 3u);
}

TEST_F(CaptureProxyTest, SlowAndSilentBrowsersHoldNoSlot) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "served")); });
  CaptureProxyConfig config;
  config.max_connections = 8;  // far fewer slots than slow browsers
  // These time-outs are what close the slow browsers at the end of the test.
  config.head_timeout = 10;
  config.first_receive_timeout = 10;
  StartProxy(config);
  // Half send part of a request line and then nothing; half send nothing at all.
  std::vector<RawClient> slow(1000);
  for (std::size_t i = 0; i < slow.size(); ++i) {
    ASSERT_TRUE(slow[i].Open(proxy->Port())) << i;
    if (i % 2 == 0) {
      // Half a request line that is never finished.
      ASSERT_TRUE(slow[i].Send("GET http://127.0.0.1:"));
    }
  }
  // Served with 1000 slow connections open and only 8 slots.
  EXPECT_EQ(Exchange(Get(origin, "/normal")), Response(200, "served"));
  RawClient kept;  // a browser whose kept-open connection gets its second request answered too
  ASSERT_TRUE(kept.Open(proxy->Port()));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(kept.Send(KeepAliveGet(origin, "/again")));
    EXPECT_EQ(kept.ReadAtLeast(Response(200, "served").size()), Response(200, "served"));
  }
  // The answers came while every slow browser was still waiting: none had to time out first.
  std::size_t open_count = 0;
  // StaysOpen(0) checks, without waiting, that none has been closed yet.
  for (auto& c : slow)
    if (c.StaysOpen(0)) ++open_count;
  EXPECT_EQ(open_count, slow.size());
  std::size_t closed_count = 0;
  for (auto& c : slow) {
    bool closed = false;
    // Each waits up to 30 for the proxy to close it.
    EXPECT_EQ(c.ReadToClose(&closed, 30), "");
    if (closed) ++closed_count;
  }
  EXPECT_EQ(closed_count, slow.size()) << "heads that never end and silent connections are closed by their time-outs";
}

// Out of descriptors, the proxy closes the connections that have waited longest for
// their first request and goes on accepting: a browser that asks then is answered.
TEST_F(CaptureProxyTest, OutOfDescriptorsTheLongestWaitingMakeRoom) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "room")); });
  StartProxy();
  constexpr int kIdle = 80;
  // Every client socket is made before the limit is lowered; connecting then costs this
  // process only the proxy's and the origin's ends.
  std::vector<int> idle;
  // Made before the limit is lowered, so connecting later opens no descriptor on the client side.
  for (int i = 0; i < kIdle; ++i) idle.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  SocketServer asker;
  ASSERT_TRUE(asker.Create());
  std::size_t open_now = 0;
  // Counts this process's open descriptors; the proxy, the origin and these sockets all live in
  // it.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++open_now;
  }
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // Restores the old limit on every way out, failed ASSERTs included.
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{old};
  rlimit low = old;
  // The 80 connections need 80 accepted descriptors on the proxy's side and there is room for 40,
  // so accepting fails partway through.
  low.rlim_cur = open_now + kIdle / 2;  // room for half of the idle ones
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(proxy->Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // connect succeeds through the listen queue whether or not the proxy accepts.
  for (int fd : idle) ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(asker.Connect("127.0.0.1", proxy->Port()));
  const std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  ASSERT_EQ(asker.Send("GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n"),
            static_cast<int>(std::string("GET http://" + host + "/ HTTP/1.1\r\nHost: " + host +
                                         "\r\nConnection: close\r\n\r\n").size()));
  // Reads until the proxy closes (an empty piece) or Receive fails.
  std::string answer, piece;
  while (asker.Receive(piece, 30) && !piece.empty()) answer += piece;
  EXPECT_EQ(answer, Response(200, "room"));
  // The first ones waited longest: they were closed to make room.
  char byte;
  // recv returning 0 means the proxy closed the oldest idle connection; MSG_DONTWAIT keeps one
  // that is still open from blocking.
  EXPECT_EQ(::recv(idle.front(), &byte, 1, MSG_DONTWAIT), 0);
  for (int fd : idle) ::close(fd);
}

// Out of descriptors, the room made for the connections that come next is theirs: while
// it holds, accepting them closes no further idle connection.
TEST_F(CaptureProxyTest, OutOfDescriptorsRoomMadeIsUsedBeforeMoreIsMade) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "room")); });
  StartProxy();
  constexpr int kIdle = 40;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) idle.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  SocketServer first, second;
  ASSERT_TRUE(first.Create() && second.Create());
  const std::string host = "127.0.0.1:" + std::to_string(origin.Port());
  const std::string get = "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
  auto open_count = [] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      (void)e;
      ++n;
    }
    return n;
  };
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(proxy->Port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The idle ones are accepted while there is room for them. The proxy accepts in order,
  // so they are in once an exchange after them is answered; that exchange also leaves a
  // connection thread for later. Its own descriptors are closed soon after: the count of
  // open ones settles.
  for (int fd : idle) ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  ASSERT_EQ(Exchange(get), Response(200, "room"));
  // Waits until the count of open descriptors stays the same for 20 samples in a row, giving up
  // after 3000.
  for (int same = 0, i = 0; same < 20 && i < 3000; ++i) {
    const std::size_t n = open_count();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    same = open_count() == n ? same + 1 : 0;
  }

  // Then the table is filled up to a lowered limit, so that the next accept fails.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct Restore {
    rlimit limit;
    std::vector<int> filler;
    // The fillers are closed before the limit is restored.
    ~Restore() {
      for (int fd : filler) ::close(fd);
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  } restore{old, {}};
  rlimit low = old;
  // The limit becomes what is open now, leaving no free place.
  low.rlim_cur = open_count();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  // dup fails once the table is full, so every place left is taken.
  for (int fd; (fd = ::dup(0)) >= 0;) restore.filler.push_back(fd);

  auto ask = [&](SocketServer& s) {
    // An empty string when connecting, or sending the whole request, fails.
    if (!s.Connect("127.0.0.1", proxy->Port()) || s.Send(get) != static_cast<int>(get.size())) return std::string();
    std::string answer, piece;
    while (s.Receive(piece, 30) && !piece.empty()) answer += piece;
    return answer;
  };
  auto closed_idle = [&] {
    std::size_t n = 0;
    char byte;
    // Counts the idle sockets the proxy has closed.
    for (int fd : idle) n += ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
    return n;
  };
  // The first asker finds the table full: room is made, for it and for the next. Checked
  // once the limit is back: a failure message needs descriptors of its own.
  for (int fd; (fd = ::dup(0)) >= 0;) restore.filler.push_back(fd);  // a place freed meanwhile
  const std::string first_answer = ask(first);
  // How many were closed to make room for the first asker.
  const std::size_t made = closed_idle();
  const std::string second_answer = ask(second);
  const std::size_t closed = closed_idle();
  ::setrlimit(RLIMIT_NOFILE, &old);
  // Answered; its own origin connection may have come before all the room was made (502).
  EXPECT_TRUE(first_answer.starts_with("HTTP/1.1 ")) << first_answer;
  // Room was made.
  EXPECT_GT(made, 0u);
  EXPECT_EQ(second_answer, Response(200, "room"));
  EXPECT_EQ(closed, made) << "an idle connection was closed although the room made held";
  for (int fd : idle) ::close(fd);
}

TEST_F(CaptureProxyTest, HeadOverTheLimitGetsTheCannedPage) {
  CaptureProxyConfig config;
  // 4096 bytes of head are allowed, and the request sends over 8000 with no end to its head.
  config.max_request_head = 4096;
  StartProxy(config);
  RawClient c;
  ASSERT_TRUE(c.Open(proxy->Port()));
  // The head is refused before anything is sent to the origin port.
  c.Send("GET http://127.0.0.1:1/ HTTP/1.1\r\nX: " + std::string(8000, 'a'));
  bool closed = false;
  EXPECT_EQ(c.ReadToClose(&closed), CannedProxyPage());
  EXPECT_TRUE(closed);
}

TEST_F(CaptureProxyTest, SharedCounterAndBindFailure) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "x")); });
  // Starts at 41, so one counted request leaves 42.
  std::atomic<std::uint32_t> counter{41};
  std::mutex lock;
  CaptureProxyConfig config;
  config.port = 0;
  proxy = std::make_unique<CaptureProxy>(config, [] { return CaptureSnapshot{}; });
  // The proxy counts into this shared counter under the given mutex.
  proxy->UseCounter(&counter, &lock);
  // The generic lambda accepts whatever the saver is called with.
  proxy->SetSaver([](auto&&...) {});
  ASSERT_TRUE(proxy->Start());
  Exchange(Get(origin, "/"));
  EXPECT_TRUE(proxy->WaitIdle(60s));
  EXPECT_EQ(counter.load(), 42u);

  CaptureProxyConfig same;
  // The port the first proxy holds, so binding it again fails.
  same.port = proxy->Port();
  CaptureProxy second(same, [] { return CaptureSnapshot{}; });
  EXPECT_FALSE(second.Start());
  EXPECT_EQ(second.StartResult(), ProxyStartResult::BindFailed);
  EXPECT_EQ(second.LastError(), 10048);
  CaptureProxyConfig bad;
  // A name rather than a numeric address, and Start fails.
  bad.bind_address = "localhost";
  CaptureProxy third(bad, [] { return CaptureSnapshot{}; });
  EXPECT_FALSE(third.Start());
  EXPECT_EQ(third.LastError(), 10022);
}

TEST_F(CaptureProxyTest, StartAndStopInALoop) {
  ScriptedOrigin origin([](const std::string&) { return Script().Send(Response(200, "x")); });
  // Twenty start and stop cycles, half of them with no traffic.
  for (int i = 0; i < 20; ++i) {
    StartProxy();
    if (i % 2 == 0) {
      EXPECT_EQ(Exchange(Get(origin, "/")), Response(200, "x"));
    }
    proxy->Stop();
  }
}

}  // namespace
}  // namespace sg
