/*
 * Table tests for the response parsing helpers: status code, end of head, Content-Length, hex
 * chunk sizes and the incremental ChunkedDecoder. Each table pins the edge cases: where parsing
 * stops, which inputs give 0 or -1, and where values saturate. The decoder is fed one byte, three
 * bytes and all bytes at a time, so its results must not depend on where the input is cut.
 */
#include "capture/response_parse.h"


#include <gtest/gtest.h>

namespace sg {
namespace {

TEST(ParseStatusCodeTest, Table) {
  struct Row {
    const char* response;
    int code;
  };
  // Digits after the first space are read up to the first non-digit, so "2x0" gives 2. A bare
  // "HTTP/1.1 200" with nothing after it gives 0, as do a lowercase prefix and a line break before
  // the space. An overlong number clamps to INT_MAX.
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\n", 200},
      {"HTTP/1.0 404 Not Found\r\n\r\n", 404},
      {"HTTP/1.1 302\r\nLocation: /a\r\n", 302},  // no reason phrase: the next space is later
      {"HTTP/1.1 200", 0},                         // no second space yet
      {"HTTP/1.1 2x0 OK\r\n", 2},
      {"HTTP/1.1\r\n 200 OK", 0},  // a line break before the first space
      {"http/1.1 200 OK\r\n", 0},
      {"<html>", 0},
      {"", 0},
      {"HTTP/1.1 99999999999999999999 OK\r\n", 2147483647},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseStatusCode(r.response), r.code) << r.response;
}

TEST(FindBodyStartTest, FirstBlankLine) {
  // 25 is the offset just past the first blank line: 15 for the status line, plus 2, plus 4 for
  // "A: b", plus 2 and 2. The later blank line inside the body is ignored.
  EXPECT_EQ(FindBodyStart("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody\r\n\r\n"), 25u);
  EXPECT_EQ(FindBodyStart("HTTP/1.1 200 OK\r\nA: b\r\n"), std::string::npos);
  // Starting the search at 20 still finds the same blank line.
  EXPECT_EQ(FindBodyStart("HTTP/1.1 200 OK\r\nA: b\r\n\r\n", 20), 25u);
}

TEST(ParseContentLengthTest, Table) {
  struct Row {
    const char* head;
    std::int64_t length;
  };
  // The header name matches without regard to case, and spaces and tabs around the value are
  // trimmed. Digits before a dot are taken, so "12.9" gives 12. A header whose name only ends in
  // Content-Length does not match. A sign, no digits, letters or a value too large give -1.
  const Row rows[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 5},
      {"HTTP/1.1 200 OK\r\nContent-Length:123\r\n\r\n", 123},
      {"HTTP/1.1 200 OK\r\ncontent-length: 7 \r\n\r\n", 7},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12.9\r\n\r\n", 12},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 0},
      {"HTTP/1.1 200 OK\r\nX-Original-Content-Length: 9\r\nContent-Length: 3\r\n\r\n", 3},
      {"HTTP/1.1 200 OK\r\nX-Original-Content-Length: 9\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", -1},
      {"HTTP/1.1 200 OK\r\nContent-Length:\t 8\t\r\n\r\n", 8},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseContentLength(HttpHead(r.head)), r.length) << r.head;
}

TEST(ChunkedTest, HexSizes) {
  // Parsing stops at the first non-hex character, so "1A;ext=1" gives 26, and a leading non-hex
  // character gives 0. Eighteen F's clamp to UINT64_MAX rather than wrapping.
  EXPECT_EQ(ParseHexSize("1a"), 26u);
  EXPECT_EQ(ParseHexSize("1A;ext=1"), 26u);
  EXPECT_EQ(ParseHexSize("x1"), 0u);
  EXPECT_EQ(ParseHexSize(""), 0u);
  EXPECT_EQ(ParseHexSize("FFFFFFFFFFFFFFFF"), UINT64_MAX);
  EXPECT_EQ(ParseHexSize("FFFFFFFFFFFFFFFFFF"), UINT64_MAX);  // saturates
}

std::string FeedAll(ChunkedDecoder& d, const std::string& in, std::size_t step) {
  std::string out;
  // Feeding stops once the decoder is done or has failed, so slices after that point are never
  // fed.
  for (std::size_t i = 0; i < in.size() && !d.Done() && !d.Failed(); i += step) {
    d.Feed(std::string_view(in).substr(i, step), [&](std::string_view p) { out.append(p); });
  }
  return out;
}

TEST(ChunkedTest, IncrementalDecoderTable) {
  struct Row {
    std::string body;
    bool done;
    std::string payload;  // checked when done
  };
  // A chunk extension 10 bytes longer than kMaxLineExtra makes the size line too long, and
  // decoding fails.
  const std::string big_ext(ChunkedDecoder::kMaxLineExtra + 10, 'e');
  const Row rows[] = {
      {"1a\r\nabcdefghijklmnopqrstuvwxyz\r\n5\r\n12345\r\n0\r\n\r\n", true, "abcdefghijklmnopqrstuvwxyz12345"},
      {"5;a=b\r\nhello\r\n0\r\n\r\n", true, "hello"},
      {"5 \r\nhello\r\n0\r\n\r\n", true, "hello"},
      {"5\r\nhello\r\n0\r\nX-Trailer: 1\r\nY: 2\r\n\r\n", true, "hello"},  // trailers are not body
      {"0\r\n\r\n", true, ""},
      {"5\r\nhello\r\n", false, ""},                         // no last chunk yet
      {"5\r\nhello\r\n0\r\n", false, ""},                    // no blank line yet
      {"-1\r\nx\r\n0\r\n\r\n", false, ""},                   // negative size
      {"\r\nhello\r\n0\r\n\r\n", false, ""},                 // empty size
      {"FFFFFFFFFFFFFFFF\r\nx\r\n0\r\n\r\n", false, ""},     // beyond every bound
      {"00000000000000005\r\nhello\r\n0\r\n\r\n", false, ""},  // 17 digits
      {"5\nhello\r\n0\r\n\r\n", false, ""},                  // bare LF
      {"5\r\nhelloX\r\n0\r\n\r\n", false, ""},               // no CR LF after the data
      {"5;" + big_ext + "\r\nhello\r\n0\r\n\r\n", false, ""},
  };
  for (const Row& r : rows) {
    // Steps of 1, 3 and the whole body each split size lines, CR LFs and data at different places,
    // and every step must give the same done flag and payload.
    for (std::size_t step : {std::size_t{1}, std::size_t{3}, r.body.size()}) {
      ChunkedDecoder d;
      std::string out = FeedAll(d, r.body, step);
      EXPECT_EQ(d.Done(), r.done) << r.body.substr(0, 40) << " step " << step;
      if (r.done) {
        EXPECT_EQ(out, r.payload) << r.body.substr(0, 40);
      }
    }
  }
  // A body cut off before its last chunk: the payload so far, neither done nor failed.
  struct Cut {
    std::string body;
    std::string payload;
    bool failed;
  };
  const std::string payload26 = "abcdefghijklmnopqrstuvwxyz";
  // "10" is hex for 16 bytes, of which only "short" arrives; that is handed on at once. Seventeen
  // digits fail before any payload is handed on.
  const Cut cuts[] = {
      {"1a\r\n" + payload26 + "\r\n5\r\n12345\r\n", payload26 + "12345", false},
      {"5;name=v\r\nhello\r\n", "hello", false},
      {"10\r\nshort", "short", false},
      {"FFFFFFFFFFFFFFFFF\r\nab\r\n", "", true},  // 17 digits: refused before any payload
      {"", "", false},
  };
  for (const Cut& c : cuts) {
    ChunkedDecoder d;
    std::string out;
    d.Feed(c.body, [&](std::string_view p) { out.append(p); });
    EXPECT_EQ(out, c.payload) << c.body;
    EXPECT_EQ(d.Failed(), c.failed) << c.body;
    EXPECT_FALSE(d.Done()) << c.body;
  }
  // Bytes after the end are not consumed.
  ChunkedDecoder d;
  std::string tail = "0\r\n\r\nHTTP/1.1 200 OK";
  // Feed returns how many bytes it consumed: the 5 bytes of "0\r\n\r\n", leaving the next
  // response's bytes untouched.
  EXPECT_EQ(d.Feed(tail, [](std::string_view) {}), 5u);
  EXPECT_TRUE(d.Done());
}

}  // namespace
}  // namespace sg
