/*
 * Tests how a proxy request head is checked and rewritten for the origin, and the canned answers
 * sent when the origin fails. ParseProxyRequest sorts raw head bytes into a RequestCheck and, on
 * Ok, fills a ProxyRequest with the origin, the body length and what the browser wants for its
 * connection. RewriteRequestHeaders edits the header lines of an HttpHead. UpstreamHead also
 * shortens the target and sets Host, and ForwardedPath reads the path back from the result. Every
 * test runs a table of rows in a loop and passes the input as the failure message, so a failing
 * row names itself.
 */
#include "capture/proxy_headers.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "capture/proxy_request.h"

namespace sg {
namespace {

// Only the first line of each name is edited, in any letter case, and only header
// lines: the request line and lines without their CR LF stay as they are.
TEST(RewriteRequestHeadersTest, FirstLineOfEachName) {
  struct Row {
    const char* bytes;
    const char* expected;
  };
  // Rows in order: DNT is dropped wherever it sits; of two DNT lines only the first goes; nothing
  // is added when a name is absent; DNT inside the target is left alone; a lowercase connection:
  // close becomes Connection: keep-alive; a head without its final CR LF is returned as it came;
  // only the first of two Cache-Control lines becomes no-cache.
  const Row rows[] = {
      {"GET / HTTP/1.1\r\nA: 1\r\nDNT: 1\r\nB: 2\r\n\r\n", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n"},
      {"GET / HTTP/1.1\r\nDNT: 1\r\nDNT: 2\r\n\r\n", "GET / HTTP/1.1\r\nDNT: 2\r\n\r\n"},
      {"GET / HTTP/1.1\r\nA: 1\r\n\r\n", "GET / HTTP/1.1\r\nA: 1\r\n\r\n"},  // never added
      {"GET /DNT.html HTTP/1.1\r\nA: 1\r\n\r\n", "GET /DNT.html HTTP/1.1\r\nA: 1\r\n\r\n"},
      {"GET / HTTP/1.1\r\nconnection: close\r\n\r\n", "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"},
      {"GET / HTTP/1.1\r\nDNT: 1", "GET / HTTP/1.1\r\nDNT: 1"},  // no CRLF: unchanged
      {"GET / HTTP/1.1\r\nCache-Control: a\r\nCache-Control: b\r\n\r\n",
       "GET / HTTP/1.1\r\nCache-Control: no-cache\r\nCache-Control: b\r\n\r\n"},
  };
  // HttpHead wraps the raw bytes; the row's input doubles as the failure message.
  for (const Row& r : rows) EXPECT_EQ(RewriteRequestHeaders(HttpHead(r.bytes)), r.expected) << r.bytes;
}

TEST(RewriteRequestHeadersTest, ByteForByte) {
  // A full browser head. Against the expected head below, Accept-Encoding, both conditional
  // headers, Proxy-Connection and DNT are gone, max-age=0 turns into no-cache, and the remaining
  // lines keep their order.
  const std::string browser =
      "GET http://www.example.com/a.html HTTP/1.1\r\n"
      "Accept: text/html\r\n"
      "Accept-Encoding: gzip, deflate\r\n"
      "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\n"
      "If-None-Match: \"abc\"\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Connection: keep-alive\r\n"
      "Cache-Control: max-age=0\r\n"
      "DNT: 1\r\n"
      "Host: www.example.com\r\n"
      "Referer: http://www.example.com/\r\n"
      "\r\n";
  const std::string origin =
      "GET /a.html HTTP/1.1\r\n"
      "Accept: text/html\r\n"
      "Connection: keep-alive\r\n"
      "Cache-Control: no-cache\r\n"
      "Host: www.example.com\r\n"
      "Referer: http://www.example.com/\r\n"
      "\r\n";
  // The host given matches the target's, so the absolute target is cut to /a.html in origin form.
  EXPECT_EQ(UpstreamHead(HttpHead(browser), "www.example.com"), origin);
  // ForwardedPath reads the target back from the request line of the rebuilt head.
  EXPECT_EQ(ForwardedPath(origin), "/a.html");

  // Only Proxy-Connection: the origin gets no Connection line at all.
  EXPECT_EQ(RewriteRequestHeaders(HttpHead("GET / HTTP/1.1\r\nProxy-Connection: keep-alive\r\nHost: h\r\n\r\n")),
            "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
}

TEST(CannedProxyPageTest, ExactHeadAndConsistentLength) {
  const std::string& page = CannedProxyPage();
  // The head ends at the first blank line; everything after it is the body.
  std::size_t end = page.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  std::string head = page.substr(0, end + 4);
  std::string body = page.substr(end + 4);
  // The expected Content-Length is computed from the body's size here, so editing the page's text
  // without its length makes this fail.
  EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nContent-Type: text/html\r\nServer: Lumo.Proxy 1.0\r\nConnection: close\r\n\r\n");
  // The body opens with the HTML 4.01 strict doctype.
  EXPECT_TRUE(StartsWith(body, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                               "\"http://www.w3.org/TR/html4/strict.dtd\">"));
  // GBK bytes, not UTF-8: the title and the tool's name.
  EXPECT_NE(body.find("<TITLE>" + G("无法连接目标服务器") + "</TITLE>"), std::string::npos);
  EXPECT_NE(body.find("<h1>" + G("无法连接目标服务器") + "</h1>"), std::string::npos);
  EXPECT_NE(body.find(G("目标服务器地址无效、更换域名或暂时不可用。")), std::string::npos);
  EXPECT_NE(body.find(G("澄岚整站下载工具")), std::string::npos);
  // The page declares its charset in the markup, which must agree with the encoding of its text
  // bytes.
  EXPECT_NE(body.find("charset=GB2312"), std::string::npos);
  EXPECT_NE(body.find("BODY { font: 9pt/12pt " + G("宋体") + " }"), std::string::npos);
  EXPECT_NE(body.find("A:visited { color: maroon }"), std::string::npos);
  EXPECT_NE(body.find("width=500 border=0 cellspacing=10"), std::string::npos);
  EXPECT_EQ(body.find("\xe6\x97\xa0"), std::string::npos) << "no UTF-8 left in the page";
}

// An origin that cannot serve the request gets the same page under a failure status.
TEST(CannedProxyPageTest, GatewayFailuresCarryThePageUnderTheirStatus) {
  const std::string& canned = CannedProxyPage();
  // rest runs from the first CR LF to the end, so it holds every header and the whole body; only
  // the status line may differ. The failure pages therefore keep the canned page's Content-Length
  // and Connection: close.
  const std::string rest = canned.substr(canned.find("\r\n"));
  EXPECT_EQ(BadGatewayPage(), "HTTP/1.1 502 Bad Gateway" + rest);
  EXPECT_EQ(GatewayTimeoutPage(), "HTTP/1.1 504 Gateway Timeout" + rest);
}

TEST(ProxyRequestTest, ParseTable) {
  struct Row {
    const char* head;
    RequestCheck check;
    const char* host;
    int port;
    std::uint64_t length;
  };
  const Row rows[] = {
      {"GET http://h/a HTTP/1.1\r\nHost: h\r\n\r\n", RequestCheck::Ok, "h", 80, 0},
      {"GET http://h:8080/a HTTP/1.1\r\nHost:  h:8080 \r\n\r\n", RequestCheck::Ok, "h", 8080, 0},
      {"GET / HTTP/1.1\r\nhost: h\r\n\r\n", RequestCheck::Ok, "h", 80, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n", RequestCheck::Ok, "h", 80, 12},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", RequestCheck::Ok, "h", 80, 5},
      {"CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n", RequestCheck::Connect, "", 80, 0},
      {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", RequestCheck::NoHost, "", 80, 0},
      {"GET / HTTP/1.1\r\nX-Forwarded-Host: h\r\n\r\n", RequestCheck::NoHost, "", 80, 0},
      {"GET / HTTP/1.1\r\nHost: h:0\r\n\r\n", RequestCheck::BadPort, "", 80, 0},
      {"GET / HTTP/1.1\r\nHost: h:65536\r\n\r\n", RequestCheck::BadPort, "", 80, 0},
      {"GET / HTTP/1.1\r\nHost: h:99999\r\n\r\n", RequestCheck::BadPort, "", 80, 0},
      {"GET / HTTP/1.1\r\nHost: h:x\r\n\r\n", RequestCheck::BadPort, "", 80, 0},
      {"GET http://h:80:80/x HTTP/1.1\r\nHost: h\r\n\r\n", RequestCheck::BadAuthority, "", 80, 0},
      {"GET HTTP://h:99999/x HTTP/1.1\r\nHost: h\r\n\r\n", RequestCheck::BadPort, "", 80, 0},
      {"GET /x HTTP/1.1\r\nHost: h:80:80\r\n\r\n", RequestCheck::BadAuthority, "", 80, 0},
      {"GET /x HTTP/1.1\r\nHost: \r\n\r\n", RequestCheck::BadAuthority, "", 80, 0},
      {"GET /x HTTP/1.1\r\nHost: :80\r\n\r\n", RequestCheck::BadAuthority, "", 80, 0},
      {"GET /x HTTP/1.1\r\nHost: user@h\r\n\r\n", RequestCheck::BadAuthority, "", 80, 0},
      {"GET http://user:pw@h/x HTTP/1.1\r\nHost: h\r\n\r\n", RequestCheck::BadAuthority, "", 80, 0},
      {"GET http://[::1]:8080/x HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", RequestCheck::Ok, "[::1]", 8080, 0},
      // The absolute target names the origin; the Host line does not (RFC 9112 3.2.2).
      {"GET http://t:81/x HTTP/1.1\r\nHost: h\r\n\r\n", RequestCheck::Ok, "t", 81, 0},
      {"GET https://t/x HTTP/1.1\r\nHost: h\r\n\r\n", RequestCheck::Ok, "t", 443, 0},
      {"GET ftp://t/x HTTP/1.1\r\nHost: t\r\n\r\n", RequestCheck::BadScheme, "", 80, 0},
      {"GET file:///etc/passwd HTTP/1.1\r\nHost: t\r\n\r\n", RequestCheck::BadScheme, "", 80, 0},
      {"GET http:/x HTTP/1.1\r\nHost: t\r\n\r\n", RequestCheck::BadAuthority, "", 80, 0},
      {"GET /a\nb HTTP/1.1\r\nHost: h\r\n\r\n", RequestCheck::BadTarget, "", 80, 0},
      {"GET /a\rb HTTP/1.1\r\nHost: h\r\n\r\n", RequestCheck::BadTarget, "", 80, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", RequestCheck::BadFraming, "h", 80, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", RequestCheck::BadFraming, "h", 80, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +5\r\n\r\n", RequestCheck::BadFraming, "h", 80, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 010\r\n\r\n", RequestCheck::BadFraming, "h", 80, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", RequestCheck::BadFraming, "h", 80, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1 2\r\n\r\n", RequestCheck::BadFraming, "h", 80, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\t7\t\r\n\r\n", RequestCheck::Ok, "h", 80, 7},
      {"GET / HTTP/1.1\r\nHost:\th\t\r\n\r\n", RequestCheck::Ok, "h", 80, 0},
      // Lines the origin could read otherwise than we do: a hidden Transfer-Encoding
      // after a bare LF, a blank before the colon, a folded line, a line without a colon.
      {"POST / HTTP/1.1\r\nHost: h\r\nX: 1\nTransfer-Encoding: chunked\r\n\r\n", RequestCheck::BadHead, "", 80, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding : chunked\r\n\r\n", RequestCheck::BadHead, "", 80, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", RequestCheck::BadHead, "", 80, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\nDNT\r\n\r\n", RequestCheck::BadHead, "", 80, 0},
  };
  for (const Row& r : rows) {
    ProxyRequest req;
    RequestCheck c = ParseProxyRequest(r.head, req);
    EXPECT_EQ(c, r.check) << r.head;
    if (c == RequestCheck::Ok) {
      EXPECT_EQ(req.host, r.host) << r.head;
      EXPECT_EQ(req.port, r.port) << r.head;
      EXPECT_EQ(req.body_length, r.length) << r.head;
    }
  }
  ProxyRequest req;
  // The array keeps the NUL inside the target. Building the string with an explicit length, sizeof
  // nul - 1, drops only the array's final terminator; a plain const char* would stop at the inner
  // NUL and parse as /a.
  const char nul[] = "GET /a\0b HTTP/1.1\r\nHost: h\r\n\r\n";
  EXPECT_EQ(ParseProxyRequest(std::string(nul, sizeof nul - 1), req), RequestCheck::BadTarget);
}

// The host the store gets, and whether the browser's connection may carry another request.
TEST(ProxyRequestTest, StoreHostAndConnectionWishes) {
  struct Row {
    const char* head;
    const char* store_host;
    bool wants_close;
    bool head_method;
  };
  // store_host drops the default port 80 but keeps any other (h:8080). wants_close is set by a
  // close token in Connection, in any case and anywhere in the list, or by Proxy-Connection:
  // close. X-Connection and the value closed do not count. HTTP/1.0 wants close unless it sends
  // Proxy-Connection: Keep-Alive.
  const Row rows[] = {
      {"GET http://h/a HTTP/1.1\r\nHost: h\r\n\r\n", "h", false, false},
      {"GET http://h:80/a HTTP/1.1\r\nHost: h:80\r\n\r\n", "h", false, false},
      {"GET http://h:8080/a HTTP/1.1\r\nHost: h:8080\r\n\r\n", "h:8080", false, false},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "h", true, false},
      {"GET / HTTP/1.1\r\nHost: h\r\nconnection: TE, Close\r\n\r\n", "h", true, false},
      {"GET / HTTP/1.1\r\nHost: h\r\nProxy-Connection: close\r\n\r\n", "h", true, false},
      {"GET / HTTP/1.1\r\nHost: h\r\nProxy-Connection: keep-alive\r\n\r\n", "h", false, false},
      {"GET / HTTP/1.1\r\nHost: h\r\nX-Connection: close\r\n\r\n", "h", false, false},
      {"GET /close HTTP/1.1\r\nHost: h\r\nConnection: closed\r\n\r\n", "h", false, false},
      {"GET / HTTP/1.0\r\nHost: h\r\n\r\n", "h", true, false},
      {"GET / HTTP/1.0\r\nHost: h\r\nProxy-Connection: Keep-Alive\r\n\r\n", "h", false, false},
      {"HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", "h", false, true},
  };
  for (const Row& r : rows) {
    ProxyRequest req;
    // Every row must parse as Ok; the test covers only the fields filled on success.
    ASSERT_EQ(ParseProxyRequest(r.head, req), RequestCheck::Ok) << r.head;
    EXPECT_EQ(req.store_host, r.store_host) << r.head;
    EXPECT_EQ(req.wants_close, r.wants_close) << r.head;
    EXPECT_EQ(req.head_method, r.head_method) << r.head;
  }
}

TEST(ProxyRequestTest, UpstreamTargets) {
  struct Row {
    const char* line;
    const char* host;
    const char* forwarded;
    const char* path;
    const char* sent_host;  // the Host line the origin gets (the target's authority)
  };
  const Row rows[] = {
      {"GET http://h/a.html HTTP/1.1", "h", "GET /a.html HTTP/1.1", "/a.html", "h"},
      {"GET http://h:8080/a?x=1 HTTP/1.1", "h", "GET /a?x=1 HTTP/1.1", "/a?x=1", "h:8080"},
      {"GET http://h HTTP/1.1", "h", "GET / HTTP/1.1", "/", "h"},
      {"GET http://h?q HTTP/1.1", "h", "GET /?q HTTP/1.1", "/?q", "h"},
      {"GET HTTP://H/a HTTP/1.1", "h", "GET /a HTTP/1.1", "/a", "H"},
      {"GET https://h:8443/s HTTP/1.1", "h", "GET /s HTTP/1.1", "/s", "h:8443"},
      {"GET /already HTTP/1.1", "h", "GET /already HTTP/1.1", "/already", "h"},
      {"GET http://other/a HTTP/1.1", "h", "GET http://other/a HTTP/1.1", "http://other/a", "h"},
      {"GET http://hx/a HTTP/1.1", "h", "GET http://hx/a HTTP/1.1", "http://hx/a", "h"},
      {"GET http://h/a HTTP/1.0", "h", "GET /a HTTP/1.0", "", "h"},
  };
  for (const Row& r : rows) {
    // Each head gets the row's host as Host and a Referer that must come through unchanged.
    std::string head = std::string(r.line) + "\r\nHost: " + r.host + "\r\nReferer: http://h/r\r\n\r\n";
    std::string up = UpstreamHead(HttpHead(head), r.host);
    EXPECT_EQ(up, std::string(r.forwarded) + "\r\nHost: " + r.sent_host + "\r\nReferer: http://h/r\r\n\r\n")
        << r.line;
    EXPECT_EQ(ForwardedPath(up), r.path) << r.line;
  }
}

}  // namespace
}  // namespace sg
