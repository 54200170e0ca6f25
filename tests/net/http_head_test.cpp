/*
 * Checks how HttpHead parses the raw bytes of an HTTP head and what its lookups return. A table of
 * rows pairs each head with a name, the value Find should give and the first problem Malformed
 * should report. Direct tests then cover the start line, the parsed lines and their offsets, the
 * end of the head, repeated names, token matching and the cap on the number of lines. Each
 * HttpHead is built once from its bytes and then only queried. The rows show that lookup ignores
 * the case of the name and that values come back trimmed of blanks.
 */
#include "net/http_head.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace sg {
namespace {

using P = HttpHead::Problem;

// One lookup per row: the head, the name asked for, the value found (nullptr: none),
// and the head's first problem.
TEST(HttpHeadTest, FindTable) {
  // One table row; a null value means Find must return nothing for that name.
  struct Row {
    std::string head;
    const char* name;
    const char* value;
    P problem;
  };
  // The rows show that a line with no colon or a bad name does not stop later lines from being
  // read. A line holding a bare LF, a bare CR or a NUL makes both its own name and the names after
  // it on that line unfindable. An over-long line is dropped, but the fields after it are still
  // found.
  const Row rows[] = {
      {"GET / HTTP/1.1\r\nReferer: http://a/b \r\n\r\n", "Referer", "http://a/b", P::None},
      {"GET / HTTP/1.1\r\nreferer:http://a/b\r\n\r\n", "REFERER", "http://a/b", P::None},  // any case, no space
      {"HTTP/1.1 200 OK\r\nContent-Type: \t text/html\t \r\n\r\n", "Content-Type", "text/html", P::None},
      {"A\r\nReferer: " + G("　") + "x" + G("　") + "\r\n\r\n", "Referer", "x", P::None},  // full-width blanks
      {"HTTP/1.1 200 OK\r\nX: 1\r\nX: 2\r\n\r\n", "X", "1", P::None},                     // the first one
      {"HTTP/1.1 200 OK\r\nX:\r\nY:  \t\r\n\r\n", "Y", "", P::None},                      // empty values
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html", "Content-Type", nullptr, P::None},  // no CR LF yet
      {"HTTP/1.1 200 OK\r\n\r\nContent-Type: a\r\n\r\n", "Content-Type", nullptr, P::None},  // after the head
      {"GET /Host: x HTTP/1.1\r\n\r\n", "Host", nullptr, P::None},                          // the start line
      {"GET / HTTP/1.1\r\nX-Forwarded-Host: h\r\n\r\n", "Host", nullptr, P::None},
      {"GET / HTTP/1.1\r\nHostname: h\r\n\r\n", "Host", nullptr, P::None},
      {"GET / HTTP/1.1\r\nHost\r\nA: 1\r\n\r\n", "A", "1", P::NoColon},  // later fields still read
      {"GET / HTTP/1.1\r\n: x\r\n\r\n", "", nullptr, P::NoColon},
      {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", "Host", nullptr, P::BadName},
      {"GET / HTTP/1.1\r\nA b: h\r\n\r\n", "A b", nullptr, P::BadName},
      {"GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", "X", "a", P::Folded},  // the fold is not joined
      {"GET / HTTP/1.1\r\nX: a\r\n\tb: c\r\n\r\n", "b", nullptr, P::Folded},
      {"GET / HTTP/1.1\r\nX: a\nHost: h\r\n\r\n", "Host", nullptr, P::BareCrLf},
      {"GET / HTTP/1.1\r\nX: a\nHost: h\r\n\r\n", "X", nullptr, P::BareCrLf},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", "X", nullptr, P::BareCrLf},
      {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), "X", nullptr, P::BareCrLf},
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'v') + "\r\nY: 1\r\n\r\n", "X", nullptr, P::TooLong},
      {"GET / HTTP/1.1\r\nX: " + std::string(70000, 'v') + "\r\nY: 1\r\n\r\n", "Y", "1", P::TooLong},
      // A value ending in a double-byte lead byte still ends at its CR LF.
      {"GET / HTTP/1.1\r\nX: \xB0\r\nHost: h\r\n\r\n", "Host", "h", P::None},
  };
  for (const Row& r : rows) {
    HttpHead head(r.head);
    std::optional<std::string_view> v = head.Find(r.name);
    // Only the first 60 bytes go into failure messages, so the 70000-byte rows stay readable.
    const std::string shown = r.head.substr(0, 60);
    if (r.value) {
      EXPECT_EQ(v.value_or("<none>"), r.value) << shown;
    } else {
      // gtest builds the streamed message only when the expectation fails, and v then holds a
      // value, so *v is never read from an empty optional.
      EXPECT_FALSE(v.has_value()) << shown << " gave " << *v;
    }
    EXPECT_EQ(head.Malformed(), r.problem) << shown;
  }
}

TEST(HttpHeadTest, LinesStartLineEndAndRepeatedNames) {
  const std::string bytes = "POST /a HTTP/1.1\r\nHost: h\r\nConnection: TE,\tClose\r\nconnection: x\r\n\r\nbody";
  HttpHead head(bytes);
  EXPECT_EQ(head.StartLine(), "POST /a HTTP/1.1");
  // The head ends in "\r\n\r\n" followed by "body", so bytes.size() - 4 is where the body starts;
  // End points just past the blank line.
  EXPECT_EQ(head.End(), bytes.size() - 4);
  // Three lines are expected (Host, Connection and connection); the start line is not among them.
  ASSERT_EQ(head.Lines().size(), 3u);
  const HttpHead::Line& line = head.Lines()[1];
  EXPECT_EQ(line.offset, bytes.find("Connection"));
  // text keeps the line's CR LF, while value drops the name, the colon, the leading space and the
  // terminator.
  EXPECT_EQ(line.text, "Connection: TE,\tClose\r\n");
  EXPECT_EQ(line.name, "Connection");
  EXPECT_EQ(line.value, "TE,\tClose");
  // All returns every match in the order the lines appear, whatever the case of their names.
  EXPECT_EQ(head.All("CONNECTION"), (std::vector<std::string_view>{"TE,\tClose", "x"}));
  EXPECT_TRUE(head.HasToken("connection", "close"));
  EXPECT_TRUE(head.HasToken("Connection", "x"));
  // HasToken matches whole tokens split at commas and blanks, ignoring case, so "clos" does not
  // match "Close".
  EXPECT_FALSE(head.HasToken("Connection", "clos"));
  EXPECT_FALSE(head.HasToken("Host", "close"));

  // A copy keeps its values valid after the original is gone.
  HttpHead copy = HttpHead("HTTP/1.1 200 OK\r\nA: b\r\n");
  // The temporary HttpHead is destroyed at the end of the previous statement, yet the view Find
  // returns still reads "b".
  EXPECT_EQ(copy.Find("a").value_or(""), "b");
  // Without a blank line the head is unfinished, so End is npos even though a field was read.
  EXPECT_EQ(copy.End(), std::string::npos);
  EXPECT_EQ(HttpHead("no line end").StartLine(), "no line end");
  // Input with no CR LF is all start line and yields no field lines.
  EXPECT_TRUE(HttpHead("no line end").Lines().empty());
}

TEST(HttpHeadTest, LineCountIsCapped) {
  std::string bytes = "GET / HTTP/1.1\r\n";
  // Five fields follow the start line, two more than max_lines allows.
  for (int i = 0; i < 5; ++i) bytes += "A: " + std::to_string(i) + "\r\n";
  bytes += "\r\n";
  HttpHead::Limits limits;
  limits.max_lines = 3;
  HttpHead head(bytes, limits);
  EXPECT_EQ(head.Malformed(), P::TooMany);
  // Only the first three fields are kept. End is npos because reading stopped before the blank
  // line.
  EXPECT_EQ(head.All("A").size(), 3u);
  EXPECT_EQ(head.End(), std::string::npos);
  // The default limits accept the same five fields.
  EXPECT_EQ(HttpHead(bytes).Malformed(), P::None);
}

}  // namespace
}  // namespace sg
