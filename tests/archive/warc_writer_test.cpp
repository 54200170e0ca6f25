// The records of real exchanges with loopback origins (plain, chunked, gzip, a redirect,
// an HTTPS origin), written by the writer and read back, field by field.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <regex>

#include "archive/http_message.h"
#include "archive/record_spool.h"
#include "archive/warc_reader.h"
#include "archive/warc_writer.h"
#include "base/fs.h"
#include "gzip.h"
#include "sandbox.h"
#include "scripted_origin.h"
#include "tls_origin.h"

namespace sg::archive {
namespace {

// Next gives nothing at the end of the file or at the first failure; the error stays empty only at
// a clean end, so the check below shows that the whole file was read.
std::vector<WarcRecord> ReadAll(const std::string& path) {
  WarcReader reader;
  std::string error;
  EXPECT_TRUE(reader.Open(path, error)) << error;
  std::vector<WarcRecord> records;
  while (auto r = reader.Next(error)) records.push_back(std::move(*r));
  EXPECT_EQ(error, "");
  return records;
}

// Every request/response pair after the warcinfo record, checked against what crossed
// the connection: the origin's reply bytes and the request bytes the origin read.
void ExpectExchange(const WarcRecord& request, const WarcRecord& response, const std::string& address,
                    const std::string& sent_request, const std::string& reply, const std::string& payload) {
  // The pattern matches the version-4 UUID form: the third group starts with 4 and the fourth with
  // one of 8, 9, a or b.
  const std::regex id("<urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}>");
  const std::regex date("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  EXPECT_EQ(request.type, "request");
  EXPECT_EQ(response.type, "response");
  // These fields must be on both records of the pair.
  for (const WarcRecord* r : {&request, &response}) {
    SCOPED_TRACE(r->type + " " + address);
    EXPECT_TRUE(std::regex_match(r->Field("WARC-Record-ID"), id)) << r->Field("WARC-Record-ID");
    EXPECT_TRUE(std::regex_match(r->Field("WARC-Date"), date)) << r->Field("WARC-Date");
    EXPECT_EQ(r->Field("WARC-Target-URI"), address);
    EXPECT_EQ(r->Field("WARC-IP-Address"), "127.0.0.1");
    EXPECT_EQ(r->Field("WARC-Block-Digest"), Sha1Digest(r->block));
  }
  EXPECT_NE(request.Field("WARC-Record-ID"), response.Field("WARC-Record-ID"));
  // The request record refers to its response through WARC-Concurrent-To.
  EXPECT_EQ(request.Field("WARC-Concurrent-To"), response.Field("WARC-Record-ID"));
  EXPECT_EQ(request.Field("Content-Type"), "application/http;msgtype=request");
  EXPECT_EQ(response.Field("Content-Type"), "application/http;msgtype=response");
  // Both blocks hold the wire bytes exactly, with chunk framing, trailers and gzip coding left as
  // they were sent.
  EXPECT_EQ(request.block, sent_request);
  EXPECT_EQ(response.block, reply);
  // The payload digest covers the entity as each row gives it: chunk framing removed, content
  // coding kept.
  EXPECT_EQ(response.Field("WARC-Payload-Digest"), Sha1Digest(payload));
}

TEST(WarcWriterTest, RecordsHoldTheBytesThatCrossedTheConnection) {
  const std::string page = "<html><body>" + std::string(3000, 'x') + "</body></html>";
  const std::string packed = test::Gzip(page);
  struct Row {
    const char* path;
    std::string reply;    // the origin's bytes
    std::string payload;  // the entity: chunks off, content coding kept
    long status;          // of the fetch's final response
  };
  const std::vector<Row> rows = {
      {"/plain", test::Response(200, page, "Content-Type: text/html\r\n"), page, 200},
      {"/chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nX-Trailer: t\r\n\r\n",
       "hello, world", 200},
      {"/gzip", test::Response(200, packed, "Content-Encoding: gzip\r\n"), packed, 200},
      {"/chunked-gzip",
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [&] {
             char size[16];
             // The gzip bytes are split over two chunks; the second is 10 bytes long, and its size
             // line is "a", which is 10 in hex. Joining the chunks gives the packed bytes back.
             std::snprintf(size, sizeof size, "%zx", packed.size() - 10);
             return std::string(size) + "\r\n" + packed.substr(0, packed.size() - 10) + "\r\na\r\n" +
                    packed.substr(packed.size() - 10) + "\r\n0\r\n\r\n";
           }(),
       packed, 200},
      {"/missing", test::Response(404, "gone"), "gone", 404},
  };
  // The origin answers according to the request target; any target not in the rows gets a 500, so
  // a wrong path shows up as a status mismatch.
  test::ScriptedOrigin origin([&](const std::string& request) {
    const std::string target = test::RequestTarget(request);
    for (const Row& r : rows)
      if (target == r.path) return test::Script().Send(r.reply);
    return test::Script().Send(test::Response(500, "?"));
  });
  test::Sandbox box;
  std::string error;
  // The fourth option field is set here but is not checked anywhere in this test.
  auto writer = WarcWriter::Open({box / "a.warc", std::uint64_t{1} << 30, "sitegrab test", "crawl"}, error);
  ASSERT_TRUE(writer) << error;
  for (const Row& r : rows) {
    std::string get = "GET";
    FetchOptions o;
    o.recorder = writer.get();
    // The origin sends gzip whether or not this is set; the fetch still decodes it for its body,
    // while the record keeps the coded bytes.
    o.accept_compressed = true;
    const FetchResult f = HttpFetch(origin.Base() + r.path, get, o);
    EXPECT_EQ(f.http_status, r.status) << r.path;
    // The fetch itself still gives the decoded body.
    const std::string path = r.path;
    EXPECT_EQ(f.body, path == "/missing" ? "gone" : path == "/chunked" ? "hello, world" : page) << r.path;
  }
  writer.reset();
  const std::vector<WarcRecord> records = ReadAll(box / "a.warc");
  // One warcinfo record, then a request and a response for each row: 1 + 2 * 5 = 11.
  ASSERT_EQ(records.size(), 1 + 2 * rows.size());
  EXPECT_EQ(records[0].type, "warcinfo");
  // WARC-Filename holds the base name only, without the sandbox folder.
  EXPECT_EQ(records[0].Field("WARC-Filename"), "a.warc");
  EXPECT_NE(records[0].block.find("software: sitegrab test\r\n"), std::string::npos);
  const std::vector<std::string> requests = origin.Requests();
  // The origin read one request for each row, in the order of the fetches, so requests[i] pairs
  // with rows[i].
  ASSERT_EQ(requests.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    ExpectExchange(records[1 + 2 * i], records[2 + 2 * i], origin.Base() + rows[i].path, requests[i], rows[i].reply,
                   rows[i].payload);
}

// A redirect is an exchange of its own; an HTTPS exchange is recorded inside the TLS
// connection, in plain bytes.
TEST(WarcWriterTest, RedirectsAndHttpsAreExchangesToo) {
  test::Sandbox box;
  // The redirect has an empty body, so its payload digest is the digest of "".
  const std::string moved = "HTTP/1.1 301 Moved\r\nLocation: /to\r\nContent-Length: 0\r\n\r\n";
  const std::string landed = test::Response(200, "here");
  test::ScriptedOrigin origin([&](const std::string& request) {
    return test::Script().Send(test::RequestTarget(request) == "/from" ? moved : landed);
  });
  // The TLS origin's CA is reached by the fetch only through extra_ca_file, which is set further
  // down.
  test::TlsOrigin tls(box / "ca");
  const std::string secret = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret";
  tls.Route("/s", secret);
  ASSERT_TRUE(tls.Start());
  std::string error;
  auto writer = WarcWriter::Open({box / "b.warc.gz", std::uint64_t{1} << 30, "sitegrab", ""}, error);
  ASSERT_TRUE(writer) << error;
  std::string get = "GET";
  FetchOptions o;
  o.recorder = writer.get();
  // The fetch follows the 301 to /to, so this one call records two exchanges.
  EXPECT_EQ(HttpFetch(origin.Base() + "/from", get, o).body, "here");
  o.extra_ca_file = tls.CaPath();
  const std::string secure = "https://127.0.0.1:" + std::to_string(tls.Port()) + "/s";
  EXPECT_EQ(HttpFetch(secure, get, o).body, "secret");
  // There are three exchanges: the redirect, the page it leads to, and the HTTPS fetch.
  EXPECT_EQ(writer->Exchanges(), 3u);
  writer.reset();
  // One gzip member per record: the file is a row of whole members.
  const std::string file = *fs::ReadWhole(box / "b.warc.gz");
  // Each member start is found by the gzip magic bytes and the deflate method byte; 7 members
  // means a warcinfo record plus 3 exchanges of 2 records each.
  std::size_t members = 0;
  for (std::size_t at = file.find("\x1f\x8b\x08"); at != std::string::npos; at = file.find("\x1f\x8b\x08", at + 1))
    ++members;
  EXPECT_EQ(members, 7u);
  const std::vector<WarcRecord> records = ReadAll(box / "b.warc.gz");
  ASSERT_EQ(records.size(), 7u);
  const std::vector<std::string> requests = origin.Requests();
  ASSERT_EQ(requests.size(), 2u);
  ExpectExchange(records[1], records[2], origin.Base() + "/from", requests[0], moved, "");
  ExpectExchange(records[3], records[4], origin.Base() + "/to", requests[1], landed, "here");
  // The HTTPS request bytes are those the TLS origin read after decryption.
  ExpectExchange(records[5], records[6], secure, tls.Heads().at(0), secret, "secret");
}

TEST(WarcWriterTest, FilesRollOverWithNumberedNames) {
  struct Name {
    const char* path;
    unsigned index;
    const char* want;
  };
  // Index 0 keeps the name unchanged. Any other index adds a dash and five zero-padded digits
  // before ".warc" in the last part of the path; a ".warc" in a folder name is ignored, and a name
  // without ".warc" gets the number at its end.
  for (const Name& n : std::vector<Name>{{"/t/out.warc.gz", 0, "/t/out.warc.gz"},
                                         {"/t/out.warc.gz", 1, "/t/out-00001.warc.gz"},
                                         {"/t/a.warc/out.warc", 12, "/t/a.warc/out-00012.warc"},
                                         {"/t/archive", 2, "/t/archive-00002"}})
    EXPECT_EQ(WarcFileName(n.path, n.index), n.want);

  test::Sandbox box;
  std::string error;
  // Because of the 600-byte limit, one exchange with a response of more than 400 bytes already
  // fills a file.
  auto writer = WarcWriter::Open({box / "r.warc.gz", 600, "sitegrab", ""}, error);
  ASSERT_TRUE(writer) << error;
  WireExchange e{"http://h.example/p", "", "GET /p HTTP/1.1\r\nHost: h.example\r\n\r\n",
                 test::Response(200, std::string(400, 'a'))};
  for (int i = 0; i < 3; ++i) writer->Record(e);
  const std::vector<std::string> files = writer->Files();
  writer.reset();
  // Each exchange passes the limit, so each goes into a file of its own, after its warcinfo.
  ASSERT_EQ(files.size(), 3u);
  // The third file has index 2.
  EXPECT_EQ(files[2], box / "r-00002.warc.gz");
  for (const std::string& f : files) {
    const std::vector<WarcRecord> records = ReadAll(f);
    // Each file holds a warcinfo record, a request and a response.
    ASSERT_EQ(records.size(), 3u) << f;
    EXPECT_EQ(records[0].type, "warcinfo");
    EXPECT_EQ(records[2].block, e.response);
  }
}

TEST(WarcWriterTest, NotModifiedIsARevisitOfTheServerNotModifiedProfile) {
  const WireExchange e{"http://h.example/p", "10.0.0.1", "GET /p HTTP/1.1\r\nIf-None-Match: \"1\"\r\n\r\n",
                       "HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\n\r\n"};
  // The third argument becomes WARC-Refers-To-Date, the date of the capture being revisited.
  const WarcRecord r = RevisitRecord(e, "2026-01-02T03:04:05Z", "2025-12-01T00:00:00Z");
  EXPECT_EQ(r.type, "revisit");
  EXPECT_EQ(r.Field("WARC-Profile"), "http://netpreserve.org/warc/1.1/revisit/server-not-modified");
  EXPECT_EQ(r.Field("WARC-Refers-To-Target-URI"), "http://h.example/p");
  EXPECT_EQ(r.Field("WARC-Refers-To-Date"), "2025-12-01T00:00:00Z");
  EXPECT_EQ(r.Field("WARC-IP-Address"), "10.0.0.1");
  // The revisit keeps the whole 304 response, head included, as its block.
  EXPECT_EQ(r.block, e.response);
  EXPECT_EQ(r.Field("WARC-Block-Digest"), Sha1Digest(e.response));
}

TEST(WarcRecordTest, DigestsAreSha1InBase32) {
  // SHA-1 gives 160 bits, which base32 writes as 160 / 5 = 32 characters after the "sha1:" prefix.
  EXPECT_EQ(Sha1Digest(""), "sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ");
  EXPECT_EQ(Sha1Digest("abc"), "sha1:VGMT4NSHA2AWVOR6EVYXQUGCNSONBWE5");
  // The layout is: version line, WARC-Type, the given fields in their order, Content-Length last,
  // a blank line, the block, then two CRLFs.
  EXPECT_EQ(RecordBytes({"resource", {{"WARC-Target-URI", "x"}}, "ab"}),
            "WARC/1.1\r\nWARC-Type: resource\r\nWARC-Target-URI: x\r\nContent-Length: 2\r\n\r\nab\r\n\r\n");
}

TEST(WarcReaderTest, BadFilesEndWithAnErrorNotACrash) {
  const std::string good = RecordBytes({"resource", {}, "0123456789"});
  struct Row {
    const char* name;
    std::string bytes;
    std::size_t records;
    const char* error;  // part of the error; empty: none
  };
  const std::vector<Row> rows = {
      {"two records", good + good, 2, ""},
      {"one gzip member for the whole file", test::Gzip(good + good), 2, ""},
      {"cut block", good.substr(0, good.size() - 8), 0, "cut short"},
      {"no version line", "HTTP/1.1 200 OK\r\n\r\n", 0, "WARC version"},
      {"bad length", "WARC/1.1\r\nContent-Length: -3\r\n\r\n", 0, "Content-Length"},
      {"no length", "WARC/1.1\r\nWARC-Type: x\r\n\r\n", 0, "no Content-Length"},
      {"broken gzip after a record", test::Gzip(good) + std::string("\x1f\x8b\x08\x00garbage", 11), 1, ""},
      {"empty", "", 0, ""},
  };
  for (const Row& r : rows) {
    WarcReader reader;
    reader.OpenBytes(r.bytes);
    std::string error;
    std::size_t n = 0;
    while (reader.Next(error)) ++n;
    EXPECT_EQ(n, r.records) << r.name;
    // Rows with an empty error text check only the record count, never the message.
    if (*r.error) {
      EXPECT_NE(error.find(r.error), std::string::npos) << r.name << ": " << error;
    }
  }
}

TEST(HttpMessageTest, PayloadTakesTheCodingsOff) {
  const std::string packed = test::Gzip("body text");
  struct Row {
    const char* name;
    std::string message;
    bool decode;
    std::optional<std::string> want;
  };
  // A chunked message that is cut short still yields the bytes that arrived ("ab", though the size
  // said 4), while a bad size line or a body that is not gzip yields no payload at all.
  const std::vector<Row> rows = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd", true, "abcd"},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n2\r\ncd\r\n0\r\n\r\n", true, "abcd"},
      {"chunked, cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nab", true, "ab"},
      {"chunked, bad size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n", true, std::nullopt},
      {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed, true, "body text"},
      {"gzip kept", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed, false, packed},
      {"gzip that is not", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nplain", true, std::nullopt},
      {"bare line ends", "HTTP/1.0 200 OK\nContent-Length: 2\n\nhi", true, "hi"},
  };
  for (const Row& r : rows) {
    auto m = SplitMessage(r.message);
    ASSERT_TRUE(m) << r.name;
    // Every row is a 200 response, whether its head uses CRLF or bare LF line ends.
    EXPECT_EQ(m->status, 200) << r.name;
    EXPECT_EQ(PayloadOf(*m, r.decode, 1 << 20), r.want) << r.name;
  }
}

// A response handed over piece by piece gives the records (and index lines) that the
// whole response gives, whatever the pieces: small ones kept in memory, large ones
// waiting in a file beside the archive, plain or in gzip members.
TEST(WarcWriterTest, ResponsesTakenPieceByPieceMakeTheRecordsOfWholeOnes) {
  // 1.5 MiB of bytes, each taken from the top 8 bits of a 32-bit linear congruential state that
  // wraps modulo 2^32.
  std::string noise(1536 * 1024, '\0');
  std::uint32_t x = 12345;
  for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  std::string text;
  // At least 2 MiB of numbered lines; the chunked row takes exactly 0x200000 = 2,097,152 bytes of
  // them, matching the hex size line "200000".
  for (int i = 0; text.size() < (2u << 20); ++i) text += "line " + std::to_string(i) + "\n";
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Several rows are malformed (a bad size, a missing line end after a chunk, a cut after CR, a
  // cut inside a size line, no HTTP head at all); the piecewise path must still produce what
  // Record produces for them.
  const std::vector<std::pair<const char*, std::string>> responses = {
      {"length", test::Response(200, "<p>hello</p>", "Content-Type: text/html; charset=gbk\r\n")},
      {"bare line ends", "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nbody"},
      {"chunked with extensions", chunked + "5;a=b\r\nhello\r\n 7 \r\n, world\r\n0\r\nT: 1\r\n\r\n"},
      {"chunked, bad size", chunked + "5\r\nhello\r\nzz\r\nab\r\n"},
      {"chunked, no line end after a chunk", chunked + "5\r\nhelloX3\r\nabc\r\n0\r\n\r\n"},
      {"chunked, cut after a CR", chunked + "5\r\nhello\r"},
      {"chunked, cut in a size line", chunked + "5\r\nhello\r\n1"},
      {"no head", "not HTTP at all"},
      {"large, with a length", test::Response(200, noise, "Content-Type: application/octet-stream\r\n")},
      {"large, chunked", chunked + "200000\r\n" + text.substr(0, 0x200000) + "\r\n0\r\n\r\n"},
  };
  // Both the plain form and the gzip-member form of the archive are checked.
  for (const char* name : {"a.warc", "a.warc.gz"}) {
    SCOPED_TRACE(name);
    test::Sandbox box;
    std::string error;
    // Both writers share every option, the last field included; only the path differs.
    WarcWriterOptions whole_options{box / name, std::uint64_t{1} << 30, "sitegrab", "", true};
    WarcWriterOptions pieces_options = whole_options;
    // name + 1 drops the leading 'a', giving "b.warc" or "b.warc.gz".
    pieces_options.path = box / (std::string("b") + (name + 1));
    auto whole = WarcWriter::Open(whole_options, error);
    auto pieces = WarcWriter::Open(pieces_options, error);
    ASSERT_TRUE(whole && pieces) << error;
    for (const auto& [what, response] : responses) {
      const WireExchange e{"http://h.example/" + std::string(what), "", "GET / HTTP/1.1\r\n\r\n", response};
      whole->Record(e);
      std::unique_ptr<WireResponse> r = pieces->StartResponse();
      // Pieces that cut the head, the size lines and the line ends anywhere.
      std::string_view rest = response;
      // substr stops at the end of the response, so short responses run out early and empty pieces
      // are appended; for "no head" (15 bytes) the pieces are 1, 14, 0 and 0 bytes.
      for (std::size_t n : {std::size_t{1}, std::size_t{17}, std::size_t{3}, std::size_t{65536}}) {
        const std::string_view piece = rest.substr(0, n);
        ASSERT_TRUE(r->Append(piece)) << what;
        rest.remove_prefix(piece.size());
      }
      while (!rest.empty()) {
        ASSERT_TRUE(r->Append(rest.substr(0, 300000))) << what;
        // Taking the min keeps remove_prefix within the bytes that are left.
        rest.remove_prefix(std::min<std::size_t>(rest.size(), 300000));
      }
      // The response field is left empty because the response bytes arrived through Append.
      r->Finish({e.address, e.ip, e.request, {}});
    }
    EXPECT_EQ(pieces->Exchanges(), responses.size());
    whole.reset();
    pieces.reset();
    const std::vector<WarcRecord> a = ReadAll(whole_options.path);
    const std::vector<WarcRecord> b = ReadAll(pieces_options.path);
    ASSERT_EQ(a.size(), 1 + 2 * responses.size());
    ASSERT_EQ(b.size(), a.size());
    // Index 0 is skipped: it is the warcinfo record, whose WARC-Filename differs between the a and
    // b files.
    for (std::size_t i = 1; i < a.size(); ++i) {
      SCOPED_TRACE(a[i].Field("WARC-Target-URI") + " " + a[i].type);
      EXPECT_EQ(b[i].type, a[i].type);
      // EXPECT_TRUE on == rather than EXPECT_EQ avoids printing megabyte-sized blocks when they
      // differ.
      EXPECT_TRUE(b[i].block == a[i].block);
      // Record IDs and dates are left out of the comparison because they differ for every record.
      for (const char* field : {"WARC-Target-URI", "WARC-Block-Digest", "WARC-Payload-Digest", "Content-Type"})
        EXPECT_EQ(b[i].Field(field), a[i].Field(field)) << field;
    }
    // The index lines differ only in the file's name and the time of writing (and, in
    // gzip members, in the sizes that the records' random identifiers give).
    auto index = [](const std::string& path) {
      std::string lines = *fs::ReadWhole(path + ".cdxj");
      // 14-digit timestamps are replaced, since the two files are written at different times.
      lines = std::regex_replace(lines, std::regex(" \\d{14} "), " T ");
      // Only files ending in 'z' (the gzip form) have their length and offset values replaced by
      // the field name.
      if (path.back() == 'z') lines = std::regex_replace(lines, std::regex("\"(length|offset)\": \"\\d+\""), "$1");
      return std::regex_replace(lines, std::regex("\"filename\": \"[ab]\\."), "\"filename\": \"");
    };
    EXPECT_EQ(index(pieces_options.path), index(whole_options.path));
    // No spool is left beside the archive.
    EXPECT_EQ(fs::ListDir(box.Path()).size(), 4u);
  }
}

// A gzip member made piece by piece is the member made at once, byte for byte.
TEST(WarcWriterTest, GzipMemberMadePieceByPieceIsTheSame) {
  std::string bytes;
  // Roughly 1 MiB of numbers; at 70001 bytes per piece this gives 15 pieces, the last one shorter.
  for (int i = 0; bytes.size() < (1u << 20); ++i) bytes += std::to_string(i * 7919 % 1000003) + " ";
  test::Sandbox box;
  GzipSpool member(box.Path());
  for (std::size_t at = 0; at < bytes.size(); at += 70001) ASSERT_TRUE(member.Add(std::string_view(bytes).substr(at, 70001)));
  ASSERT_TRUE(member.Finish());
  std::string out;
  ASSERT_TRUE(member.Out().ForEach([&](std::string_view piece) {
    out += piece;
    return true;
  }));
  // The result must equal test::Gzip of the whole input byte for byte, not just decompress to the
  // same bytes.
  EXPECT_TRUE(out == test::Gzip(bytes));
}

// An exchange whose records cannot be written whole leaves the archive as it was before
// it: the file ends with the last whole record, and the failure is told.
TEST(WarcWriterTest, AnExchangeThatCannotBeWrittenWholeIsLeftOut) {
  test::Sandbox box;
  std::string error;
  auto writer = WarcWriter::Open({box / "c.warc", std::uint64_t{1} << 30, "sitegrab", ""}, error);
  ASSERT_TRUE(writer) << error;
  const WireExchange small{"http://h.example/s", "", "GET /s HTTP/1.1\r\n\r\n", test::Response(200, "small")};
  writer->Record(small);
  const std::uint64_t before = fs::StampOf(box / "c.warc")->size;
  // The large response waits in memory; the file may not grow by as much.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit limited = old;
  // The limit leaves 100000 bytes of room, while the next response alone holds 200000 bytes.
  limited.rlim_cur = before + 100000;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  std::unique_ptr<WireResponse> r = writer->StartResponse();
  const bool appended = r->Append(test::Response(200, std::string(200000, 'z')));
  r->Finish({"http://h.example/z", "", "GET /z HTTP/1.1\r\n\r\n", {}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_TRUE(appended);
  EXPECT_NE(writer->Error().find("File too large"), std::string::npos) << writer->Error();
  // The failed exchange is not counted, so only the first exchange remains.
  EXPECT_EQ(writer->Exchanges(), 1u);
  writer.reset();
  // The file is back at its size from before the failed exchange, so no partial record remains.
  EXPECT_EQ(fs::StampOf(box / "c.warc")->size, before);
  const std::vector<WarcRecord> records = ReadAll(box / "c.warc");
  // The three records are the warcinfo record and the small exchange's request and response.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].block, small.response);
}

}  // namespace
}  // namespace sg::archive
