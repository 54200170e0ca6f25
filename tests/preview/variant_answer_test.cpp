// Query variants as both preview profiles answer them, and as PHP answers the same copy:
// queries that sanitise to one name stay apart, a style sheet kept under a query comes
// back as a style sheet, and a query never stored is not passed off as the base page.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "preview/replies.h"
#include "preview_fixture.h"
#include "store/capture_store.h"
#include "store/query_variant.h"

namespace sg::test {
namespace {

using preview::PreviewProfile;
using preview::PreviewSite;

// What a capture stored, and the type the copy must answer it with.
struct Captured {
  std::string path;
  std::string body;
  std::string header;  // the origin's Content-Type
  std::string served;  // the type the copy announces
};

// Pages of a wiki whose titles differ only in '/' or ':' against '_', and style sheets
// and scripts that its loader hands out by query.
const std::vector<Captured>& Wiki() {
  static const std::vector<Captured> rows = {
      {"/index.php?title=PostgreSQL/13", "<html>slash", "text/html; charset=UTF-8", "text/html"},
      {"/index.php?title=PostgreSQL_13", "<html>underscore", "text/html", "text/html"},
      {"/index.php?title=Category:Tools", "<html>category", "text/html", "text/html"},
      {"/index.php?title=Category_Tools", "<html>plain", "", "text/html"},
      {"/load.php?only=styles&skin=x", "body{color:red}", "text/css; charset=utf-8", "text/css; charset=utf-8"},
      {"/load.php?only=scripts", "var a=1;", "text/javascript", "text/javascript"},
  };
  return rows;
}

class VariantAnswerTest : public PreviewFixture {
 protected:
  void CaptureWiki() {
    const StoreContext store = values_.Get()->store;
    for (const Captured& c : Wiki()) SaveCapturedResponse(store, "", c.path, c.body, c.header, "");
  }
};

TEST_F(VariantAnswerTest, EachQueryIsAnsweredWithItsOwnPageAndType) {
  CaptureWiki();
  for (PreviewProfile profile : {PreviewProfile::Sitegrab(), PreviewProfile::Sitepreview()}) {
    Start(profile);
    for (const Captured& c : Wiki()) EXPECT_EQ(Get(c.path).bytes, Ok(c.served, c.body)) << profile.default_port << c.path;
    server_->Stop();
    server_.reset();
  }
  EXPECT_TRUE(Fetched().empty());
}

// A page without an extension keeps its lines in its index.html; the page itself is
// served without them.
TEST_F(VariantAnswerTest, ABaseFileOfAnyNameIsServedWithoutItsLines) {
  const StoreContext store = values_.Get()->store;
  SaveCapturedResponse(store, "", "/dir/page?x=1", "<p>one", "text/html", "");
  SaveCapturedResponse(store, "", "/dir/page?x=2", "<p>two", "text/html", "");
  ASSERT_EQ(ReadDispatchLines(Read("dir/page/index.html")).size(), 2u);
  Start();
  EXPECT_EQ(Get("/dir/page/index.html").bytes, Ok("text/html", "<p>one"));
  EXPECT_EQ(Get("/dir/page?x=2").bytes, Ok("text/html", "<p>two"));
}

TEST_F(VariantAnswerTest, AQueryNeverStoredGetsTheNoticeOffline) {
  CaptureWiki();
  Start();
  const std::string notice = Notice("404 Not Found", preview::NotDownloadedNotice());
  // Another loader query, and a title that sanitises like two stored ones.
  for (const char* target : {"/load.php?only=other", "/index.php?title=PostgreSQL:13", "/index.php?title=New"})
    EXPECT_EQ(Get(target).bytes, notice) << target;
  // The same query with an escaped character is the stored page.
  EXPECT_EQ(Get("/index.php?title=Category%3ATools").bytes, Ok("text/html", "<html>category"));
  EXPECT_TRUE(Fetched().empty());
}

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// PHP's own server on a loopback port, serving a folder as a host of the copy would:
// no php.ini, short tags off. Stopped (and waited for) when it goes out of scope.
class PhpServer {
 public:
  PhpServer(const std::string& php, const std::string& root) : port_(ClosedPort()) {
    std::vector<std::string> args = {php, "-n", "-d", "short_open_tag=Off", "-S",
                                     "127.0.0.1:" + std::to_string(port_), "-t", root};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* envp[] = {nullptr};
    if (::posix_spawn(&pid_, php.c_str(), &actions, nullptr, argv.data(), envp) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~PhpServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  PhpServer(const PhpServer&) = delete;
  PhpServer& operator=(const PhpServer&) = delete;

  // One request, with a few tries while the server comes up (at most ten seconds).
  Exchanged Get(const std::string& target) const {
    Exchanged got;
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      got = Exchange(port_, GetRequest(target, "Connection: close\r\n"), 30);
      if (got.connected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// The header value of name in a raw reply (names compared without regard to case).
std::string HeaderOf(const std::string& reply, const std::string& name) {
  const std::string lower = ToLowerAscii(reply.substr(0, reply.find("\r\n\r\n")));
  const std::size_t at = lower.find("\r\n" + ToLowerAscii(name) + ":");
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size() + 3;
  return std::string(TrimBlanks(reply.substr(from, reply.find("\r\n", from) - from)));
}

// The copy put on a PHP server: its dispatch lines answer each query with its own page,
// set the recorded type, and fall through to the base page for anything else.
TEST_F(VariantAnswerTest, PhpAnswersEachQueryOfTheCopyAlike) {
  const std::string php = FindOnPath("php");
  if (php.empty()) GTEST_SKIP() << "php (php-cli) is not installed";
  CaptureWiki();
  PhpServer server(php, folder_);
  for (const Captured& c : Wiki()) {
    const Exchanged got = server.Get(c.path);
    ASSERT_TRUE(got.connected) << "php -S did not answer";
    EXPECT_TRUE(EndsWith(got.bytes, "\r\n\r\n" + c.body)) << c.path << "\n" << got.bytes;
    // The recorded type is sent (PHP adds its own charset to a text type without one).
    EXPECT_EQ(HeaderOf(got.bytes, "Content-Type").rfind(c.served, 0), 0u) << c.path << "\n" << got.bytes;
  }
  // A query never stored falls through to the base page, as the server's own rule.
  EXPECT_TRUE(EndsWith(server.Get("/index.php?title=New").bytes, "\r\n\r\n<html>slash"));
}

}  // namespace
}  // namespace sg::test
