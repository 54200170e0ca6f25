// The CDXJ index beside an archive file: its keys, and each line's fields checked
// against the records it points at.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "archive/cdxj.h"
#include "archive/warc_reader.h"
#include "archive/warc_writer.h"
#include "base/fs.h"
#include "sandbox.h"
#include "scripted_origin.h"

namespace sg::archive {
namespace {

TEST(CdxjTest, KeysAreAddressesInSurtForm) {
  struct Row {
    const char* address;
    const char* key;
  };
  const Row rows[] = {
      {"http://www.Example.com/", "com,example)/"},
      {"http://example.com", "com,example)/"},
      {"https://docs.example.org:443/a/B/?b=2&a=1#top", "org,example,docs)/a/b?a=1&b=2"},
      {"http://example.com:8080/x.css", "com,example:8080)/x.css"},
      {"https://example.com:80/", "com,example:80)/"},
      {"http://127.0.0.1:8080/doc/index.html", "127.0.0.1:8080)/doc/index.html"},
      {"http://user@example.com/p?", "com,example)/p?"},
  };
  for (const Row& r : rows) EXPECT_EQ(SurtKey(r.address), r.key) << r.address;
  // A timestamp becomes 14 digits with fractional seconds dropped; an unparsable text gives an
  // empty string.
  EXPECT_EQ(CdxTimestamp("2026-12-13T17:30:05Z"), "20261213173005");
  EXPECT_EQ(CdxTimestamp("2026-12-13T17:30:05.123Z"), "20261213173005");
  EXPECT_EQ(CdxTimestamp("yesterday"), "");
}

std::string JsonField(const std::string& line, const std::string& name) {
  std::smatch m;
  const std::regex field("\"" + name + "\": \"([^\"]*)\"");
  return std::regex_search(line, m, field) ? m[1].str() : "<none>";
}

TEST(CdxjTest, EachResponseAndRevisitHasItsSortedLine) {
  test::Sandbox box;
  std::string error;
  WarcWriterOptions options{box / "c.warc.gz", 1 << 20, "sitegrab", ""};
  options.cdxj = true;
  auto writer = WarcWriter::Open(options, error);
  ASSERT_TRUE(writer) << error;
  const std::string page = "HTTP/1.1 200 OK\r\nContent-Type: Text/HTML; charset=utf-8\r\nContent-Length: 4\r\n\r\n<p>x";
  const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Type: image/png\r\nContent-Length: 2\r\n\r\nno";
  writer->Record({"http://www.h.example/b?z=1&a=2", "", "GET /b?z=1&a=2 HTTP/1.1\r\n\r\n", page});
  writer->Record({"http://h.example:8080/a.png", "", "GET /a.png HTTP/1.1\r\n\r\n", missing});
  writer->RecordRevisit({"http://h.example/", "", "GET / HTTP/1.1\r\nIf-None-Match: \"1\"\r\n\r\n",
                         "HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\n\r\n"});
  // Destroying the writer closes the file, which writes the .cdxj beside it.
  writer.reset();  // the index is written as the file closes

  const std::string text = fs::ReadWhole(box / "c.warc.gz.cdxj").value_or("");
  std::vector<std::string> lines;
  // Splits the index at '\n'. A last piece without a newline would not be counted.
  for (std::size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(text.substr(from, end - from));
  ASSERT_EQ(lines.size(), 3u) << text;
  // Sorting puts "example,h)/" before "example,h)/b?..." before "example,h:8080)/...", because ')'
  // sorts below ':'.
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));

  struct Want {
    const char* key;
    const char* url;
    const char* mime;
    const char* status;
    const char* type;
  };
  const Want wants[] = {
      {"example,h)/", "http://h.example/", "warc/revisit", "304", "revisit"},
      {"example,h)/b?a=2&z=1", "http://www.h.example/b?z=1&a=2", "text/html", "200", "response"},
      {"example,h:8080)/a.png", "http://h.example:8080/a.png", "image/png", "404", "response"},
  };
  const std::string archive = fs::ReadWhole(box / "c.warc.gz").value_or("");
  for (std::size_t i = 0; i < 3; ++i) {
    const Want& w = wants[i];
    const std::string& line = lines[i];
    SCOPED_TRACE(line);
    const std::size_t space = line.find(' ');
    EXPECT_EQ(line.substr(0, space), w.key);
    // Right after the key: a 14-digit timestamp, then a space.
    EXPECT_TRUE(std::regex_match(line.substr(space + 1, 15), std::regex("\\d{14} ")));
    EXPECT_EQ(JsonField(line, "url"), w.url);
    EXPECT_EQ(JsonField(line, "mime"), w.mime);
    EXPECT_EQ(JsonField(line, "status"), w.status);
    EXPECT_EQ(JsonField(line, "filename"), "c.warc.gz");
    // Offset and length cut exactly the record out of the file: one whole gzip member.
    const std::size_t offset = std::stoull(JsonField(line, "offset"));
    const std::size_t length = std::stoull(JsonField(line, "length"));
    ASSERT_LE(offset + length, archive.size());
    // The slice is copied to its own file and read alone. A successful read of exactly one record
    // proves that offset and length fall on member boundaries.
    ASSERT_TRUE(fs::WriteWhole(box / "one.warc.gz", archive.substr(offset, length)));
    WarcReader reader;
    ASSERT_TRUE(reader.Open(box / "one.warc.gz", error)) << error;
    auto record = reader.Next(error);
    ASSERT_TRUE(record) << error;
    EXPECT_EQ(record->type, w.type);
    EXPECT_EQ(record->Field("WARC-Target-URI"), w.url);
    EXPECT_EQ(line.substr(space + 1, 14), CdxTimestamp(record->Field("WARC-Date")));
    if (record->type == "response") {
      // The digest is compared only for responses; the revisit is checked through its type and
      // address.
      EXPECT_EQ(JsonField(line, "digest"), record->Field("WARC-Payload-Digest"));
    }
    EXPECT_FALSE(reader.Next(error)) << "the slice holds one record";
  }
  // Writing the slice with fs::WriteWhole and reading it create no index beside it.
  EXPECT_FALSE(fs::Exists(box / "one.warc.gz.cdxj"));
}

}  // namespace
}  // namespace sg::archive
