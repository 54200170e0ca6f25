/*
 * Drives ResponseCapture with raw HTTP responses cut into segments, and checks the verdict for
 * each segment and what reaches the save callback. CaptureRun wraps one capture for a fixed
 * request and copies each saved response into its saved vector. The later tests build captures by
 * hand so they can reach UsedOfLast, WantsClose, the file opener and the real store. Every run
 * calls Inspect once per segment until a verdict other than Continue, then calls Finish once after
 * Complete.
 */
#include "capture/response_capture.h"


#include <gtest/gtest.h>

#include "base/fs.h"
#include "gzip.h"
#include "sandbox.h"
#include "store/capture_store.h"
#include "store/site_index.h"

namespace sg {
namespace {

using Verdict = ResponseCapture::Verdict;

// One response as the save callback received it, copied out of its string_views so that it
// outlives the call; the validators are not kept.
struct Saved {
  std::string host, path, body, content_type, referer;
};

using test::Gzip;

// Feeds segments the way the relay does and records what gets stored.
class CaptureRun {
 public:
  // The lambda captures this and appends to saved, which is declared before capture_ and so is
  // already constructed. By default gzip decoding is off, recording is on and the limits are the
  // defaults.
  explicit CaptureRun(bool gzip = false, bool record = true, CaptureLimits limits = {})
      : capture_(Request(gzip, record), [this](std::string_view h, std::string_view p, std::string_view b,
                                               std::string_view c, std::string_view r, const CapturedValidators&) {
          saved.push_back({std::string(h), std::string(p), std::string(b), std::string(c), std::string(r)});
        }, limits) {}

  // Returns the verdict of each segment.
  std::vector<Verdict> Feed(const std::vector<std::string>& segments) {
    std::vector<Verdict> out;
    // Stops at the first verdict other than Continue, so segments after Complete or Abort are
    // never inspected and the result can be shorter than the input. Finish is called only after
    // Complete.
    for (const auto& s : segments) {
      Verdict v = capture_.Inspect(s);
      out.push_back(v);
      if (v == Verdict::Complete) capture_.Finish();
      if (v != Verdict::Continue) break;
    }
    return out;
  }

  ResponseCapture& capture() { return capture_; }
  std::vector<Saved> saved;

 private:
  // Every CaptureRun asks for the same host, path and referer, so tests check these fields once
  // and then mostly compare bodies and verdicts.
  static CaptureRequest Request(bool gzip, bool record) {
    CaptureRequest r;
    r.host = "www.example.com";
    r.path = "/a.html";
    r.referer = "http://www.example.com/";
    r.gzip_decoding = gzip;
    r.record = record;
    return r;
  }
  ResponseCapture capture_;
};

// C, A and D are the Continue, Abort and Complete verdicts, given short names to keep the
// expected-verdict rows short.
const Verdict C = Verdict::Continue, A = Verdict::Abort, D = Verdict::Complete;

TEST(ResponseCaptureTest, LengthInTwoSegmentsIsStoredAfterTheSecond) {
  CaptureRun run;
  // Content-Length 5 with only "he" in the first segment leaves 3 bytes owed, so the first segment
  // gives Continue and "llo" completes the body.
  EXPECT_EQ(run.Feed({"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhe", "llo"}),
            (std::vector<Verdict>{C, D}));
  ASSERT_EQ(run.saved.size(), 1u);
  EXPECT_EQ(run.saved[0].body, "hello");
  EXPECT_EQ(run.saved[0].host, "www.example.com");
  EXPECT_EQ(run.saved[0].path, "/a.html");
  EXPECT_EQ(run.saved[0].content_type, "text/html");
  EXPECT_EQ(run.saved[0].referer, "http://www.example.com/");
}

TEST(ResponseCaptureTest, ChunkedIsStoredWithoutFraming) {
  const std::string p26 = "abcdefghijklmnopqrstuvwxyz";
  CaptureRun run;
  // 0x1a is 26, so the first chunk is the whole alphabet, cut after ten letters. The second
  // chunk's size line is split between its CR and its LF. The stored body is 26 + 5 = 31 bytes,
  // with no size lines or CR LFs.
  EXPECT_EQ(run.Feed({"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\n" + p26.substr(0, 10),
                      p26.substr(10) + "\r\n5\r", "\n12345\r\n0\r\n", "\r\n"}),
            (std::vector<Verdict>{C, C, C, D}));
  ASSERT_EQ(run.saved.size(), 1u);
  EXPECT_EQ(run.saved[0].body, p26 + "12345");
  EXPECT_EQ(run.saved[0].body.size(), 31u);
}

TEST(ResponseCaptureTest, WhatIsRelayedButNeverStored) {
  struct Row {
    const char* name;
    std::vector<std::string> segments;
    std::vector<Verdict> verdicts;
  };
  // None of the rows stores anything. Rows that end on Continue never finish: they have no length,
  // are cut short of their length or last chunk, have an invalid chunk size, or have a head far
  // larger than the capture accepts.
  const Row rows[] = {
      // Answers other than 200 are followed to their end, so the connection can go on.
      {"302", {"HTTP/1.1 302 Found\r\nLocation: /b\r\nContent-Length: 3\r\n\r\nabc"}, {D}},
      {"404", {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\n", "abc"}, {C, D}},
      {"304", {"HTTP/1.1 304 Not Modified\r\n\r\n"}, {D}},
      {"500 chunked", {"HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", "0\r\n\r\n"}, {C, D}},
      {"Content-Length 0", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, {D}},
      {"no length", {"HTTP/1.1 200 OK\r\n\r\n", "until the origin closes"}, {C, C}},
      {"cut by Content-Length", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"}, {C}},
      {"cut chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"}, {C}},
      {"broken chunk size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\nx\r\n0\r\n\r\n"}, {C}},
      {"head over the bound", {"HTTP/1.1 200 OK\r\nX: " + std::string(300000, 'x') + "\r\nContent-Length: 1\r\n\r\nz"}, {C}},
  };
  for (const Row& r : rows) {
    // A fresh CaptureRun per row keeps one row's state out of the next row.
    CaptureRun run;
    EXPECT_EQ(run.Feed(r.segments), r.verdicts) << r.name;
    EXPECT_TRUE(run.saved.empty()) << r.name;
  }
}

// Where each response ends: the verdicts, how many bytes of the last segment lie beyond
// its end, whether it asks to end the connection, and what is stored.
TEST(ResponseCaptureTest, FramingTellsWhereTheResponseEnds) {
  struct Row {
    const char* name;
    bool head_request;
    std::vector<std::string> segments;
    std::vector<Verdict> verdicts;
    std::size_t beyond_end;  // bytes of the last segment after the end (after Complete)
    bool wants_close;
    const char* stored;  // nullptr: nothing
  };
  // In the first row the segment ends with 9 body bytes but the length is 2, so 7 lie beyond. In
  // the second row the last segment "\r\nHTTP/1.1 200" is 14 bytes; only its leading CR LF belongs
  // to the response, so 12 lie beyond.
  const Row rows[] = {
      {"bytes after the length", false, {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokGARBAGE"}, {D}, 7, false, "ok"},
      {"bytes after the last chunk", false,
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n", "\r\nHTTP/1.1 200"},
       {C, D}, 12, false, "ok"},
      {"trailers end the chunked body", false,
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-T: 1\r\n\r\n"}, {D}, 0, false, "ok"},
      {"HEAD announces a length it does not send", true, {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n"}, {D}, 0, false, nullptr},
      {"204", false, {"HTTP/1.1 204 No Content\r\n\r\n"}, {D}, 0, false, nullptr},
      {"100 Continue, then the answer", false,
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-", "Length: 2\r\n\r\nok"}, {C, D}, 0, false, "ok"},
      {"103 and the answer in one segment", false,
       {"HTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, {D}, 0, false, "ok"},
      {"Connection: close", false, {"HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok"}, {D}, 0, true, "ok"},
      {"HTTP/1.0", false, {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}, {D}, 0, true, "ok"},
      {"HTTP/1.0 keep-alive", false,
       {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok"}, {D}, 0, false, "ok"},
      {"ends by close", false, {"HTTP/1.1 200 OK\r\n\r\nabc"}, {C}, 0, true, nullptr},
      {"101", false, {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n"}, {C}, 0, true, nullptr},
      {"broken chunk size", false, {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}, {C}, 0, true, nullptr},
  };
  for (const Row& r : rows) {
    CaptureRequest request;
    request.host = "h";
    request.path = "/a";
    request.head_request = r.head_request;
    std::vector<std::string> stored;
    // A generic lambda that keeps only the body; every other argument is ignored.
    ResponseCapture capture(request, [&](auto, auto, std::string_view body, auto, auto, auto&) { stored.emplace_back(body); });
    std::vector<Verdict> verdicts;
    for (const auto& s : r.segments) {
      verdicts.push_back(capture.Inspect(s));
      if (verdicts.back() == D) capture.Finish();
      if (verdicts.back() != C) break;
    }
    EXPECT_EQ(verdicts, r.verdicts) << r.name;
    // UsedOfLast is checked only after Complete. It must equal the last segment's size minus the
    // bytes beyond the end; for "okGARBAGE" that is everything up to and including "ok".
    if (verdicts.back() == D) {
      EXPECT_EQ(capture.UsedOfLast(), r.segments[verdicts.size() - 1].size() - r.beyond_end) << r.name;
    }
    // WantsClose is checked for every row, including those left on Continue.
    EXPECT_EQ(capture.WantsClose(), r.wants_close) << r.name;
    EXPECT_EQ(stored, r.stored ? std::vector<std::string>{r.stored} : std::vector<std::string>{}) << r.name;
  }
}

TEST(ResponseCaptureTest, NotHttpAborts) {
  // Each of these first segments aborts at once: one does not start with HTTP, one has a
  // misspelled version, one has a line break before the status, and one has a status code with no
  // reason phrase.
  for (std::string first : {"<html>hello</html>", "HTTX/1.1 200 OK\r\n", "HTTP/1.1\r\n200 OK\r\n\r\n",
                            "HTTP/1.1 200\r\n\r\n"}) {
    CaptureRun run;
    EXPECT_EQ(run.Feed({first}), std::vector<Verdict>{A}) << first;
  }
  // A status line split across segments is not a reason to give up.
  CaptureRun run;
  // "HT" and "TP/1.1 20" cannot be judged yet, so they give Continue; the blank line is split
  // between the third and fourth segments, and Complete comes only with "ok".
  EXPECT_EQ(run.Feed({"HT", "TP/1.1 20", "0 OK\r\nContent-Length: 2\r\n", "\r\nok"}), (std::vector<Verdict>{C, C, C, D}));
  ASSERT_EQ(run.saved.size(), 1u);
  EXPECT_EQ(run.saved[0].body, "ok");
}

// With decoding on, a gzip body is stored decoded and a body without Content-Encoding is stored
// unchanged. With decoding off, the compressed bytes are stored as they were sent.
TEST(ResponseCaptureTest, GzipDecodingOnAndOff) {
  std::string page = "<html>" + std::string(5000, 'z') + "</html>";
  std::string gz = Gzip(page);
  std::string response = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) +
                         "\r\n\r\n" + gz;
  std::string plain = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  {
    CaptureRun on(true);
    on.Feed({response});
    ASSERT_EQ(on.saved.size(), 1u);
    EXPECT_EQ(on.saved[0].body, page);
    CaptureRun on_plain(true);
    on_plain.Feed({plain});
    ASSERT_EQ(on_plain.saved.size(), 1u);
    EXPECT_EQ(on_plain.saved[0].body, "hello") << "a plain body is stored as it came";
  }
  CaptureRun off(false);
  off.Feed({response});
  ASSERT_EQ(off.saved.size(), 1u);
  EXPECT_EQ(off.saved[0].body, gz);
}

TEST(ResponseCaptureTest, NotRecordedIsCompleteButNotStored) {
  // With record false, framing still runs to Complete so the connection can go on, but the save
  // callback is never called.
  CaptureRun run(false, false);
  EXPECT_EQ(run.Feed({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}), std::vector<Verdict>{D});
  EXPECT_TRUE(run.saved.empty());
}

// Under Content-Length 3 the body would be "3\r\n", the first three bytes after the head. Storing
// "abc" shows that the chunk framing decided, and that the zero chunk was consumed.
TEST(ResponseCaptureTest, ChunkedWinsOverContentLength) {
  CaptureRun run;
  run.Feed({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"});
  ASSERT_EQ(run.saved.size(), 1u);
  EXPECT_EQ(run.saved[0].body, "abc");
}

TEST(ResponseCaptureTest, LargeBodiesGoThroughATemporaryFile) {
  CaptureLimits small;
  small.memory_limit = 4096;  // stands in for 32 MiB
  std::string body;
  // About 100000 bytes of comma-separated counters, far over the 4096-byte limit.
  for (int i = 0; body.size() < 100000; ++i) body += std::to_string(i) + ",";
  // Announced length over the limit, fed in relay-sized segments.
  {
    CaptureRun run(false, true, small);
    std::vector<std::string> segs{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"};
    // Slices of 8191 bytes, so segment boundaries fall at offsets that do not line up with the
    // limit.
    for (std::size_t i = 0; i < body.size(); i += 8191) segs.push_back(body.substr(i, 8191));
    EXPECT_EQ(run.Feed(segs).back(), D);
    ASSERT_EQ(run.saved.size(), 1u);
    EXPECT_EQ(run.saved[0].body, body);
  }
  // Chunked, growing past the limit, then gzip-decoded from the file.
  {
    CaptureRun run(true, true, small);
    std::string gz = Gzip(body);
    std::string chunked;
    // Each 1000-byte gzip piece gets a hex size line ("3e8" for 1000, less for the last piece).
    // The 777-byte segments below then cut across size lines, data and CR LFs.
    for (std::size_t i = 0; i < gz.size(); i += 1000) {
      std::string piece = gz.substr(i, 1000);
      char size[16];
      std::snprintf(size, sizeof size, "%zx", piece.size());
      chunked += std::string(size) + "\r\n" + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    std::vector<std::string> segs{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
    for (std::size_t i = 0; i < chunked.size(); i += 777) segs.push_back(chunked.substr(i, 777));
    EXPECT_EQ(run.Feed(segs).back(), D);
    ASSERT_EQ(run.saved.size(), 1u);
    EXPECT_EQ(run.saved[0].body, body);
  }
}

// A body written into the store's file as it arrives is stored exactly as the same
// body held whole and handed to the save routine: decoded, undecodable, cut and
// oversized gzip streams alike.
TEST(ResponseCaptureTest, BodiesStreamedToTheStoreMatchWholeBodies) {
  std::string text;
  // About 200000 bytes of repetitive text, which gzip compresses well.
  for (int i = 0; text.size() < 200000; ++i) text += "row " + std::to_string(i) + " of the table\n";
  const std::string gz = Gzip(text);
  // Noise bytes made by a fixed arithmetic formula; they are not a gzip stream and serve as
  // undecodable input.
  std::string noise(150000, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Case {
    const char* name;
    bool decode;
    std::string body;
    GunzipLimits gunzip;
  };
  GunzipLimits tight_ratio;
  tight_ratio.max_ratio = 5;  // the text compresses far better than that: a "bomb"
  GunzipLimits tight_output;
  tight_output.max_output = 100000;
  std::string linked;
  for (int i = 0; linked.size() < 100000; ++i)
    linked += "<a href=\"http://www.example.com/p" + std::to_string(i) + ".html\">p</a>\n";
  // Every case is run with a length and with chunks, held in memory and streamed, and the two
  // stored files must be the same. This covers a rewritten page, a good gzip stream, an
  // undecodable stream, cut and broken streams, and streams over the ratio or output limit.
  const std::vector<Case> cases = {
      {"links rewritten", false, linked, {}},
      {"gzip decoded", true, gz, {}},
      {"gzip kept as it came", false, gz, {}},
      {"not gzip, decoding on", true, noise, {}},
      {"gzip cut short", true, gz.substr(0, gz.size() / 2), {}},
      {"gzip followed by other bytes", true, gz + noise, {}},
      {"gzip broken midway", true, gz.substr(0, 2000) + noise, {}},
      {"gzip past the ratio limit", true, gz, tight_ratio},
      {"gzip past the output limit", true, gz, tight_output},
  };
  test::Sandbox sandbox;
  for (const Case& c : cases) {
    for (bool chunked : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (chunked ? ", chunked" : ", with a length"));
      std::string wire = c.body;
      std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n";
      if (chunked) {
        wire.clear();
        // Chunks of 5000 bytes; the chunked head replaces the Content-Length head.
        for (std::size_t i = 0; i < c.body.size(); i += 5000) {
          std::string piece = c.body.substr(i, 5000);
          char size[16];
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          wire += size + piece + "\r\n";
        }
        wire += "0\r\n\r\n";
        head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      }
      // stored[0]: held whole in memory; stored[1]: streamed into the store's file.
      std::string stored[2];
      // A 64 MiB memory limit keeps the body in memory. A 4096-byte limit, together with the file
      // opener, makes the capture write into the store's file as the body arrives.
      for (int streamed = 0; streamed < 2; ++streamed) {
        StoreContext store;
        store.site_host = "www.example.com";
        // A separate sandbox folder per mode keeps the two stored files apart, and DeleteTree
        // clears whatever the previous case left there.
        store.site_folder = SiteFolderFor(sandbox / (std::to_string(streamed) + "/"), store.site_host);
        fs::DeleteTree(store.site_folder);
        CaptureRequest request;
        request.host = "www.example.com";
        request.path = "/files/data.bin";
        request.gzip_decoding = c.decode;
        CaptureLimits limits;
        limits.gunzip = c.gunzip;
        limits.memory_limit = streamed ? 4096 : std::size_t{64} << 20;
        ResponseCapture capture(request, [&](std::string_view h, std::string_view p, std::string_view b,
                                             std::string_view t, std::string_view r, const CapturedValidators& v) {
          SaveCapturedResponse(store, h, p, b, t, r, v);
        }, limits);
        if (streamed) {
          // The opener is set only for the streamed run; it opens the final file in the store for
          // this host and path.
          capture.SetFileOpener([&](std::string_view type, CapturedFile::Opening& result, const CapturedValidators& v) {
            return CapturedFile::Open(store, request.host, request.path, type, request.referer, result, v);
          });
        }
        const std::string response = head + wire;
        Verdict v = C;
        // Slices of 3000 bytes, stopping at the first verdict that is not Continue.
        for (std::size_t i = 0; i < response.size() && v == C; i += 3000) v = capture.Inspect(response.substr(i, 3000));
        ASSERT_EQ(v, D);
        capture.Finish();
        // A missing file reads as "<not stored>"; the later size check stops two missing files
        // from passing as equal.
        stored[streamed] = fs::ReadWhole(store.site_folder + "/files/data.bin").value_or("<not stored>");
        // Exactly one entry in the folder: the streamed path must not leave a temporary file next
        // to the stored one.
        EXPECT_EQ(fs::ListDir(store.site_folder + "/files").size(), 1u) << "no temporary file beside it";
      }
      EXPECT_GT(stored[0].size(), 1000u);
      EXPECT_TRUE(stored[1] == stored[0]) << "streamed " << stored[1].size() << " bytes, whole " << stored[0].size();
    }
  }
}

// The copy's index keeps a captured file's validators as the origin sent them, whether
// the body was held in memory or written into the store's file as it came.
TEST(ResponseCaptureIndex, TheRowKeepsTheResponsesValidators) {
  test::Sandbox sandbox;
  const std::string body(6000, 'x');
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nETag: \"v7\"\r\n"
                               "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\nContent-Length: 6000\r\n\r\n" + body;
  for (int streamed = 0; streamed < 2; ++streamed) {
    SCOPED_TRACE(streamed ? "streamed" : "in memory");
    StoreContext store;
    store.site_host = "www.example.com";
    store.site_folder = SiteFolderFor(sandbox / (std::to_string(streamed) + "/"), store.site_host);
    // With indexed set, saving also writes a row to the site index, which is read back below.
    store.indexed = true;
    CaptureRequest request;
    request.host = "www.example.com";
    request.path = "/files/data.bin";
    CaptureLimits limits;
    // The 6000-byte body goes over the 4096 limit, so it is streamed; under 1 MiB it is held in
    // memory. The opener is set in both modes.
    limits.memory_limit = streamed ? 4096 : std::size_t{1} << 20;
    ResponseCapture capture(request, [&](std::string_view h, std::string_view p, std::string_view b,
                                         std::string_view t, std::string_view r, const CapturedValidators& v) {
      SaveCapturedResponse(store, h, p, b, t, r, v);
    }, limits);
    capture.SetFileOpener([&](std::string_view type, CapturedFile::Opening& result, const CapturedValidators& v) {
      return CapturedFile::Open(store, request.host, request.path, type, request.referer, result, v);
    });
    ASSERT_EQ(capture.Inspect(response), Verdict::Complete);
    capture.Finish();
    // The row is looked up by the file's path under the site folder, written with a backslash.
    auto row = SiteIndex::Existing(store.site_folder)->ByFile("files\\data.bin");
    ASSERT_TRUE(row);
    // The ETag keeps its quotes, and the date is kept as the text the origin sent.
    EXPECT_EQ(row->etag, "\"v7\"");
    EXPECT_EQ(row->last_modified, "Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(row->origin, "capture");
    EXPECT_EQ(row->size, body.size());
  }
}

}  // namespace
}  // namespace sg
