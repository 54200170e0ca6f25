// Pure request-side functions: target and Referer, decoding, preview addresses, the
// confinement and host checks, and the exact reply bytes.
#include <gtest/gtest.h>

#include "base/text.h"
#include "preview/replies.h"
#include "preview/request.h"

namespace sg::preview {
namespace {

// ParseRequest reads a target only from a first line that ends in CR LF and has a second space
// before that line end; otherwise target and Referer both stay empty. The target runs from the
// first space to the last space on that line, so "GET /a b.html HTTP/1.1" gives "/a b.html" and
// keeps the inner space. The Referer value is trimmed of blanks at both ends.
TEST(ParseRequest, TargetIsBetweenFirstSpaceAndLastSpaceBeforeTheLineEnd) {
  struct Case {
    std::string request, target, referer;
  } cases[] = {
      {"GET /a.html HTTP/1.1\r\nHost: x\r\n\r\n", "/a.html", ""},
      {"GET /a b.html HTTP/1.1\r\n\r\n", "/a b.html", ""},
      {"GET /a.html HTTP/1.1\r\nReferer:  http://h/p.html \r\n\r\n", "/a.html", "http://h/p.html"},
      {"GET /a.html HTTP/1.1", "", ""},              // no CR LF: no target
      {"GET /a.html\r\n\r\n", "", ""},               // no second space before the line end
      {"GARBAGE", "", ""},
      {"", "", ""},
  };
  // Each request is streamed into the failure message, so a failing row names its own input.
  for (const auto& c : cases) {
    RequestLine line = ParseRequest(c.request);
    EXPECT_EQ(line.target, c.target) << c.request;
    EXPECT_EQ(line.referer, c.referer) << c.request;
  }
}

// Decoding is one pass: %XX with hex digits of either case becomes that byte, '+' becomes a space,
// and a '%' without two hex digits after it stays literal. So "/%252e%252e/x" only turns %25 into
// '%' and ends as "/%2e%2e/x". In "/.%%32%65/" the first '%' is kept because '%' follows it, then
// %32 and %65 decode. "+/a+" becomes " /a " before the trim, and %00 yields a real NUL byte.
TEST(DecodeRequestTarget, EscapesPlusAndBrokenEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/caf%C3%A9.html", "/caf\xC3\xA9.html"},
      {"/caf%c3%a9.html", "/caf\xC3\xA9.html"},
      {"/a+b.html", "/a b.html"},
      {"/%zz.html", "/%zz.html"},
      {"/100%", "/100%"},
      {"/x%4", "/x%4"},
      {"/x%41", "/xA"},
      {"/%252e%252e/x", "/%2e%2e/x"},  // one pass only
      {"/.%%32%65/", "/.%2e/"},
      {"+/a+", "/a"},                  // spaces at both ends are trimmed
      {"/a%00b", std::string("/a\0b", 4)},
  };
  // Each input is streamed into the failure message so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(DecodeRequestTarget(c.in), c.out) << c.in;
}

TEST(PreviewAddressOf, OwnHostOtherHostAndNoPath) {
  const std::string base = "http://127.0.0.1:4416/";
  EXPECT_EQ(PreviewAddressOf("http://www.example.com/dir/x.html", "www.example.com", base),
            "http://127.0.0.1:4416/dir/x.html");
  EXPECT_EQ(PreviewAddressOf("http://img.example.net/a.png", "www.example.com", base),
            "http://127.0.0.1:4416/img.example.net/a.png");
  EXPECT_EQ(PreviewAddressOf("http://www.example.com", "www.example.com", base), "http://127.0.0.1:4416//");
  EXPECT_EQ(PreviewAddressOf("http://WWW.Example.com:8080/a", "www.example.com:8080", base),
            "http://127.0.0.1:4416/a");
  EXPECT_EQ(PreviewAddressOf("http://www.example.com/a", "www.example.com", "http://127.0.0.1:4417/"),
            "http://127.0.0.1:4417/a");
}

// A ".." step between '/' or '\\' separators, or at either end, is refused only before the '?'.
// Dots inside a longer name such as "..." or "..a" pass, and "%2e%2e" is not decoded here, so it
// stays a literal name. An empty target counts as confined.
TEST(IsConfinedTarget, DotDotSegmentsAndNulAreRefusedAnywhereBeforeTheQuery) {
  struct Case {
    std::string target;
    bool confined;
  } cases[] = {
      {"/a/b.html", true},
      {"/", true},
      {"", true},
      {"/..", false},
      {"/../../etc/passwd", false},
      {"/a/../../etc/passwd", false},
      {"..\\..\\x", false},
      {"/a\\..\\b", false},
      {"/list.asp?u=../../x", true},  // the query is sanitised before it names a file
      {"/...", true},
      {"/..a/b..", true},
      {"/%2e%2e/x", true},            // literal name, not a parent step
  };
  for (const auto& c : cases) EXPECT_EQ(IsConfinedTarget(c.target), c.confined) << c.target;
  // The explicit length keeps the embedded NUL; built from the literal alone, the string would
  // stop at it.
  EXPECT_FALSE(IsConfinedTarget(std::string("/file\0.html", 11)));
  // This NUL lies after the '?', yet it is still refused, unlike a ".." in the query.
  EXPECT_FALSE(IsConfinedTarget(std::string("/list.asp?u=\0", 13)));
}

// The first segment, after one or two leading slashes or backslashes and up to '/', '\\' or '?',
// must be a bare host with an optional port from 1 to 65535. '@', '#', a blank or '%' reject it,
// because '@' and '#' change which host a URL names. An empty port, 0 or 65536 also rejects it,
// and "/" has no host at all.
TEST(IsPlainHostSegment, OnlyHostAndPort) {
  struct Case {
    std::string path;
    bool plain;
  } cases[] = {
      {"/www.example.com/a.js", true},
      {"//cdn.example.cn?x=1", true},
      {"/www.example.com:8080/a", true},
      {"\\static.example.tw\\a", true},
      {"/x.example.com@169.254.169.254/a.com", false},
      {"/169.254.169.254#.com/x", false},
      {"/127.0.0.1:22#.com/x", false},
      {"/a.com:0/x", false},
      {"/a.com:65536/x", false},
      {"/a.com:/x", false},
      {"/a b.com/x", false},
      {"/a.com%2f/x", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainHostSegment(c.path), c.plain) << c.path;
}

TEST(EscapeForUpstream, ControlsSpaceHashAndPercent) {
  // '%' is escaped too, so "%d" becomes "%25d" and an existing escape is never passed through as
  // one.
  EXPECT_EQ(EscapeForUpstream("http://h/a b#c%d\r\n\x7f"), "http://h/a%20b%23c%25d%0D%0A%7F");
  // The query separators '?', '&' and '=' pass through unchanged.
  EXPECT_EQ(EscapeForUpstream("http://h/list.asp?id=5&p=2"), "http://h/list.asp?id=5&p=2");
}

// Every byte at or above 0x80 is escaped one byte at a time in uppercase hex, whatever its
// encoding. Space, '%', '#', control bytes, DEL and the listed punctuation are escaped as well,
// while '?', '&', '=' and ':' stay as they are.
TEST(EscapeForLocation, OnlyAsciiThatAnAddressAllows) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://127.0.0.1:4416/news/index.html", "http://127.0.0.1:4416/news/index.html"},
      {"http://127.0.0.1:4416/list.asp?id=5&p=2", "http://127.0.0.1:4416/list.asp?id=5&p=2"},
      {"http://h/" + G("目录") + "/index.html", "http://h/%C4%BF%C2%BC/index.html"},  // GBK bytes
      {"http://h/\xE7\x9B\xAE/index.html", "http://h/%E7%9B%AE/index.html"},        // UTF-8 bytes
      {"http://h/a b%c#d\r\n\x7f", "http://h/a%20b%25c%23d%0D%0A%7F"},
      {"http://h/\"<>\\^`{|}", "http://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeForLocation(c.in), c.out) << c.in;
}

TEST(Replies, RedirectAndSuccessBytes) {
  EXPECT_EQ(RedirectReply("http://127.0.0.1:4416/index.html"),
            "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nLocation: http://127.0.0.1:4416/index.html\r\n\r\n\r\n");
  // The CR LF is escaped inside the Location value, so the "Set-Cookie" text adds no header line
  // of its own.
  EXPECT_EQ(RedirectReply("http://127.0.0.1:4416/a\r\nSet-Cookie: x/index.html"),
            "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nLocation: http://127.0.0.1:4416/a%0D%0ASet-Cookie: x/index.html"
            "\r\n\r\n\r\n");
  // Content-Length counts body bytes: "body{}" is 6. Content-Type has no space after its colon,
  // even when the type is empty.
  EXPECT_EQ(SuccessReply("text/css", "body{}"),
            "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nServer: Apache\r\nContent-Type:text/css\r\n"
            "Content-Length: 6\r\n\r\nbody{}");
  EXPECT_EQ(SuccessReply("", ""),
            "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nServer: Apache\r\nContent-Type:\r\nContent-Length: 0\r\n\r\n");
  // A connection that ends after the reply says so in place of Keep-Alive.
  EXPECT_EQ(SuccessReply("text/css", "body{}", false),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: Apache\r\nContent-Type:text/css\r\n"
            "Content-Length: 6\r\n\r\nbody{}");
}

TEST(Replies, NoticesAreGbkWithTheirFrame) {
  const std::string head =
      " <fieldset style='border:#FF9933 solid; background-color:#FFFFCC; font-size:12px; padding:5px;'><legend>"
      "<strong>\xB3\xCE\xE1\xB0\xD5\xFB\xD5\xBE\xB7\xFE\xCE\xF1\xC6\xF7\xCC\xE1\xCA\xBE</strong></legend> \r\n<p>";
  const std::string tail = "</p>\r\n</fieldset>\r\n";
  // Taking addresses works because each notice accessor returns a reference.
  for (const std::string* notice : {&ForeignDomainNotice(), &NotDownloadedNotice()}) {
    EXPECT_EQ(notice->substr(0, head.size()), head);
    EXPECT_EQ(notice->substr(notice->size() - tail.size()), tail);
  }
  // "此页面没有被下载。" then the full-width space, and 在线浏览 between curly quotes.
  const std::string& missing = NotDownloadedNotice();
  EXPECT_NE(missing.find("\xB4\xCB\xD2\xB3\xC3\xE6\xC3\xBB\xD3\xD0\xB1\xBB\xCF\xC2\xD4\xD8\xA1\xA3\xA1\xA1"), std::string::npos);
  EXPECT_NE(missing.find("\xA1\xB0\xD4\xDA\xCF\xDF\xE4\xAF\xC0\xC0\xA1\xB1"), std::string::npos);
  // The text between the frame head and tail is converted to UTF-8 so it can be compared against
  // readable text.
  EXPECT_EQ(GbkToUtf8(ForeignDomainNotice().substr(head.size(), ForeignDomainNotice().size() - head.size() - tail.size())),
            "此域名并非您需要下载的域名。因此放弃下载。如果需要下载请取消选项。");
  EXPECT_EQ(DynamicPlaceholder(), "\xD5\xE2\xCA\xC7\xD2\xBB\xB8\xF6\xB6\xAF\xCC\xAC\xCE\xC4\xBC\xFE");
}

}  // namespace
}  // namespace sg::preview
