// The notices go out as whole HTTP replies that a browser accepts: a status line, a
// content type with its charset, a Content-Length that matches, and the notice's bytes.
// And a .php page served by either profile never shows its dispatch lines.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "preview/replies.h"
#include "preview_fixture.h"
#include "store/query_variant.h"
#include "sysint/process.h"

namespace sg::test {
namespace {

using preview::PreviewProfile;
using preview::PreviewSite;

struct ParsedReply {
  std::string status_line;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// RFC 9112: status line, header fields up to the empty line, then exactly
// Content-Length bytes of body. nullopt when the bytes are not such a message.
std::optional<ParsedReply> ParseReply(const std::string& bytes) {
  const std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  ParsedReply reply;
  std::size_t line_end = bytes.find("\r\n");
  reply.status_line = bytes.substr(0, line_end);
  if (reply.status_line.rfind("HTTP/1.1 ", 0) != 0 || reply.status_line.size() < 13) return std::nullopt;
  for (std::size_t at = line_end + 2; at < end + 2; at = line_end + 2) {
    line_end = bytes.find("\r\n", at);
    const std::string field = bytes.substr(at, line_end - at);
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string name = ToLowerAscii(field.substr(0, colon));
    if (reply.headers.count(name)) return std::nullopt;
    reply.headers[name] = Trim(field.substr(colon + 1));
  }
  auto length = reply.headers.find("content-length");
  if (length == reply.headers.end()) return std::nullopt;
  reply.body = bytes.substr(end + 4);
  if (std::to_string(reply.body.size()) != length->second) return std::nullopt;
  return reply;
}

class NoticeReplyTest : public PreviewFixture {};

TEST_F(NoticeReplyTest, EveryNoticeIsAWholeHttpReplyInBothProfiles) {
  TinyOrigin origin;
  origin.Set("/empty.html", "");  // a 200 with nothing in it
  const std::string live = origin.Host();
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    const char* what;
    PreviewProfile profile;
    std::string site_host;
    bool online;
    bool only_this_domain;
    std::string target;
    std::string status;
    const std::string& notice;
  } cases[] = {
      {"missing, online off", PreviewProfile::Sitegrab(), live, false, false, "/missing.html", "404 Not Found",
       preview::NotDownloadedNotice()},
      {"another site's domain", PreviewProfile::Sitegrab(), live, false, true, "/www.other.example.net/x.js",
       "403 Forbidden", preview::ForeignDomainNotice()},
      {"live site unreachable", PreviewProfile::Sitegrab(), closed, true, false, "/missing.html", "502 Bad Gateway",
       preview::NotDownloadedNotice()},
      {"live site gives nothing", PreviewProfile::Sitegrab(), live, true, false, "/empty.html", "502 Bad Gateway",
       preview::NotDownloadedNotice()},
      {"sitepreview, unreachable", PreviewProfile::Sitepreview(), closed, false, false, "/missing.html",
       "502 Bad Gateway", preview::NotDownloadedNotice()},
      {"sitepreview, nothing", PreviewProfile::Sitepreview(), live, false, false, "/empty.html", "502 Bad Gateway",
       preview::NotDownloadedNotice()},
  };
  for (const auto& c : cases) {
    values_.Update([&](PreviewSite& s) {
      s.store.site_host = c.site_host;
      s.online_browse = c.online;
      s.only_this_domain = c.only_this_domain;
    });
    Start(c.profile);
    Exchanged r = Get(c.target);
    server_->Stop();
    EXPECT_TRUE(r.closed) << c.what;
    auto reply = ParseReply(r.bytes);
    ASSERT_TRUE(reply) << c.what << ": " << r.bytes.substr(0, 80);
    EXPECT_EQ(reply->status_line, "HTTP/1.1 " + c.status) << c.what;
    EXPECT_EQ(reply->headers["content-type"], "text/html; charset=gbk") << c.what;
    EXPECT_EQ(reply->body, c.notice) << c.what;  // the notice's own bytes, unchanged
  }
  EXPECT_FALSE(Has("empty.html"));
}

// Only a success of the live site becomes a file of the copy. Its word that a file is
// not there goes back to the browser with its status and stays out of the copy; any
// other answer is a failed download.
TEST_F(NoticeReplyTest, TheLiveSitesStatusDecidesWhatIsStoredAndSent) {
  TinyOrigin origin;
  auto reply = [](const std::string& status, const std::string& type, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  origin.SetReply("/img/ok.png", reply("200 OK", "image/png", png));
  origin.SetReply("/img/missing.png", reply("404 Not Found", "text/html", "<h1>Not here</h1>"));
  origin.SetReply("/favicon.ico", reply("410 Gone", "", ""));
  origin.SetReply("/broken.html", reply("500 Internal Server Error", "text/html", "oops"));
  origin.SetReply("/list.asp?id=3", reply("404 Not Found", "text/html", "no list"));
  struct Case {
    std::string target;
    std::string status;
    std::string type;
    std::string body;
    std::string stored;  // the file the body is kept in; empty: nothing is stored
  } cases[] = {
      {"/img/ok.png", "200 OK", "image/png", png, "img/ok.png"},
      {"/img/missing.png", "404 Not Found", "text/html", "<h1>Not here</h1>", ""},
      {"/favicon.ico", "410 Gone", "text/html; charset=gbk", preview::NotDownloadedNotice(), ""},
      {"/broken.html", "502 Bad Gateway", "text/html; charset=gbk", preview::NotDownloadedNotice(), ""},
      {"/list.asp?id=3", "404 Not Found", "text/html", "no list", ""},
  };
  for (PreviewProfile profile : {PreviewProfile::Sitegrab(), PreviewProfile::Sitepreview()}) {
    fs::DeleteTree(Utf8ToGbk(folder_));
    fs::MakeDirs(Utf8ToGbk(folder_));
    values_.Update([&](PreviewSite& s) {
      s.store.site_host = origin.Host();
      s.online_browse = true;
    });
    Start(profile);
    for (const Case& c : cases) {
      auto got = ParseReply(Get(c.target).bytes);
      ASSERT_TRUE(got) << c.target;
      EXPECT_EQ(got->status_line, "HTTP/1.1 " + c.status) << c.target;
      EXPECT_EQ(got->headers["content-type"], c.type) << c.target;
      EXPECT_EQ(got->body, c.body) << c.target;
      if (!c.stored.empty()) {
        EXPECT_EQ(Read(c.stored), c.body) << c.target;
      }
    }
    server_->Stop();
    EXPECT_EQ(fs::ListDir(Utf8ToGbk(folder_)), std::vector<std::string>{"img"}) << "nothing but the success is stored";
    EXPECT_FALSE(Has("img/missing.png"));
  }
}

// What a real browser makes of the reply: the notice's text, not an error page.
TEST_F(NoticeReplyTest, ChromiumShowsTheNotice) {
  if (!sysint::InPath("chromium")) GTEST_SKIP() << "chromium is not installed";
  Start();
  const std::string profile = box_ / "chromium";
  fs::MakeDirs(profile);
  sysint::SpawnRunner runner(120);
  const sysint::CommandResult shown =
      runner.Run({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--user-data-dir=" + profile, "--dump-dom", Base() + "missing.html"});
  ASSERT_EQ(shown.exit_code, 0);
  EXPECT_NE(shown.output.find("此页面没有被下载。"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("澄岚整站服务器提示"), std::string::npos) << shown.output;
}

// The live page of a query address is kept as a variant with a dispatch line in the
// base file; the line compares the query as the browser sent it, and neither profile
// ever shows that line when it serves the base file.
TEST_F(NoticeReplyTest, PhpBaseFilesAreServedWithoutTheirDispatchLines) {
  TinyOrigin origin;
  origin.Set("/doku.php?id=wiki%3Asyntax", "SYNTAX");
  origin.Set("/doku.php?id=wiki:syntax", "SYNTAX");
  const std::string placeholder = preview::DynamicPlaceholder();
  for (PreviewProfile profile : {PreviewProfile::Sitegrab(), PreviewProfile::Sitepreview()}) {
    fs::DeleteTree(Utf8ToGbk(folder_));
    fs::MakeDirs(Utf8ToGbk(folder_));
    values_.Update([&](PreviewSite& s) {
      s.store.site_host = origin.Host();
      s.online_browse = true;
    });
    Start(profile);
    EXPECT_EQ(Get("/doku.php?id=wiki%3Asyntax").bytes.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(Read("doku.php_id=wiki_syntax"), "SYNTAX");
    const std::string base = Read("doku.php");
    const std::string head = "<?php $_SERVER['QUERY_STRING'] == 'id=wiki%3Asyntax' && exit(include('";
    EXPECT_EQ(base.substr(0, head.size()), head);
    EXPECT_TRUE(EndsWith(base, "'));?>" + placeholder)) << base;
    // The line names the variant beside it by its file name, so the copy still works
    // when its folder moves to another server.
    EXPECT_EQ(base, PhpDispatchLine("id=wiki%3Asyntax", "doku.php_id=wiki_syntax") + placeholder);
    // The same page asked with the character unescaped is the same variant.
    Exchanged again = Get("/doku.php?id=wiki:syntax");
    EXPECT_TRUE(EndsWith(again.bytes, "\r\n\r\nSYNTAX")) << again.bytes;
    EXPECT_EQ(Read("doku.php"), base);
    // The base file itself: its lines are removed before it is sent.
    const auto served = ParseReply(Get("/doku.php").bytes);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, placeholder);
    server_->Stop();
  }
}

}  // namespace
}  // namespace sg::test
