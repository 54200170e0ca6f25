// An archive's responses become a site copy: decoded, under the names a crawl gives
// them, with the site named by the first response and nothing but 2xx answers stored.
#include <gtest/gtest.h>

#include "archive/warc_import.h"
#include "archive/warc_writer.h"
#include "base/fs.h"
#include "gzip.h"
#include "sandbox.h"
#include "scripted_origin.h"

namespace sg::archive {
namespace {

// The fourth and fifth rows are answers other than 2xx (404 and 206), so they count as skipped;
// the other three are stored.
TEST(WarcImportTest, ResponsesBecomeTheFilesOfACopy) {
  test::Sandbox box;
  const std::string css = "body { color: red }";
  // The second row sends these gzip bytes in chunked framing, so the import has to remove both
  // codings to get back the plain css.
  const std::string packed = test::Gzip(css);
  struct Row {
    const char* uri;
    std::string response;
    const char* file;  // below the site folder; null: nothing stored
    std::string content;
  };
  // The URIs vary on purpose: an explicit :80 and a URI wrapped in angle brackets both land in the
  // same site folder as the plain one, and "/" is stored as index.html.
  const std::vector<Row> rows = {
      {"http://www.site.example/", test::Response(200, "<html>home</html>", "Content-Type: text/html\r\n"),
       "index.html", "<html>home</html>"},
      {"http://www.site.example:80/a/s.css",
       "HTTP/1.1 200 OK\r\nContent-Type: text/css\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             char size[16];
             // "%zx" prints the size in lowercase hex with no leading zeros, as a chunk size line
             // needs (300 bytes would give "12c"); one chunk and then the zero-size last chunk
             // follow.
             std::snprintf(size, sizeof size, "%zx", packed.size());
             return std::string(size) + "\r\n" + packed + "\r\n0\r\n\r\n";
           }(),
       "a/s.css", css},
      {"<http://www.site.example/img/p.png>", test::Response(200, "PNGDATA", "Content-Type: image/png\r\n"), "img/p.png",
       "PNGDATA"},
      {"http://www.site.example/gone.html", test::Response(404, "not here"), nullptr, ""},
      {"http://www.site.example/part.bin", "HTTP/1.1 206 Partial\r\nContent-Length: 2\r\n\r\nab", nullptr, ""},
  };
  std::string error;
  // The 1 << 30 byte limit is far above what these five records take, so everything goes into this
  // one file.
  auto writer = WarcWriter::Open({box / "in.warc.gz", std::uint64_t{1} << 30, "other tool", ""}, error);
  ASSERT_TRUE(writer) << error;
  // Every record has an empty IP and the same request bytes; only the URI and the response differ
  // from row to row.
  for (const Row& r : rows) writer->Record({r.uri, "", "GET / HTTP/1.1\r\n\r\n", r.response});
  // The writer is destroyed before anything reads the file, as in each test here that reads an
  // archive back.
  writer.reset();

  ImportOptions options;
  options.warc_path = box / "in.warc.gz";
  options.save_folder = box / "save/";
  const ImportResult result = ImportWarc(options);
  ASSERT_TRUE(result.ok) << result.error;
  // Every response record is counted, whatever its status: 3 stored plus 2 skipped gives the 5
  // rows.
  EXPECT_EQ(result.responses, rows.size());
  EXPECT_EQ(result.stored, 3u);
  EXPECT_EQ(result.skipped, 2u);
  EXPECT_EQ(result.site_host, "www.site.example");
  // The first response's URI uses http, so the site is not marked as HTTPS.
  EXPECT_FALSE(result.https);
  const std::string site = box / "save/www.site.example";
  for (const Row& r : rows) {
    // Rows with no file are checked below, by looking for the name the crawl would have given
    // them.
    if (!r.file) continue;
    const auto stored = fs::ReadWhole(site + "/" + r.file);
    ASSERT_TRUE(stored) << r.file;
    EXPECT_EQ(*stored, r.content) << r.file;
  }
  EXPECT_FALSE(fs::Exists(site + "/gone.html"));
  EXPECT_FALSE(fs::Exists(site + "/part.bin"));
}

TEST(WarcImportTest, AnUnreadableOrEmptyArchiveIsSaidSo) {
  test::Sandbox box;
  ImportOptions options;
  options.warc_path = box / "missing.warc";
  options.save_folder = box / "save/";
  ImportResult r = ImportWarc(options);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("cannot read"), std::string::npos);
  // This file can be read but holds no WARC record, so it fails for a different reason than the
  // missing file.
  ASSERT_TRUE(fs::WriteWhole(box / "junk.warc", "this is no archive\r\n\r\n"));
  options.warc_path = box / "junk.warc";
  r = ImportWarc(options);
  EXPECT_FALSE(r.ok);
  // When an import fails, no site folder is named and the save folder is never created.
  EXPECT_TRUE(r.site_folder.empty());
  EXPECT_FALSE(fs::Exists(box / "save"));
}

}  // namespace
}  // namespace sg::archive
