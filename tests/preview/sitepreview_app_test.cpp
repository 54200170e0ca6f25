// The sitepreview program: start-up from url.txt, the built binary's messages and exit
// status, serving, and a clean end on SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "base/notifier.h"
#include "preview_fixture.h"
#include "previewapp/preview_app.h"

// Declared so posix_spawn passes this process's environment, including SG_BINARY_DIR, on to the
// child.
extern char** environ;

namespace sg::test {
namespace {

// A pid of -1 means the spawn failed. The caller must close out and err itself.
struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of stdout
  int err = -1;  // read end of stderr
};

// The built program: under SG_BINARY_DIR when the environment names it, else where this
// build put it.
std::string Binary() {
  // When SG_BINARY_DIR is set, BinaryDir supplies the tree that holds the binary; otherwise the
  // path fixed at build time is used.
  if (std::getenv("SG_BINARY_DIR")) return BinaryDir() + "/src/previewapp/sitepreview";
  return SG_SITEPREVIEW_BINARY;
}

Child Spawn(const std::string& cwd, const std::vector<std::string>& args) {
  Child child;
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the program, except fds 1 and 2, which dup2 creates
  // without that flag. On failure the Child is returned with pid -1.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The child starts in cwd, so a url.txt given by a relative name is looked up there.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> all{Binary()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // posix_spawn needs non-const char*, and `all` must outlive the call because argv points into
  // its strings.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn reports failure through its return value, so the pid is reset to -1 for the
  // callers' ASSERT_GT to catch.
  if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The write ends were closed just above, so the child holds the only writers and a read sees end
  // of file once it exits.
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Reads fd until it closes, until `until` appears, or the time is up.
std::string ReadFrom(int fd, const std::string& until = {}, int seconds = 60) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    if (!until.empty() && text.find(until) != std::string::npos) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Returns the exit code, or 128 plus the signal number for a killed child, or -1 after the
// deadline; the child is then killed and reaped, leaving no zombie behind.
int WaitExit(pid_t pid, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::usleep(20000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// The first pass has no url.txt and the second an empty one; both must end with status 1 and the
// message on stderr. ReadFrom without a marker returns only when stderr closes.
TEST(SitepreviewProgram, MissingOrEmptyUrlTxtEndsWithTheMessage) {
  Sandbox box;
  for (bool create_empty : {false, true}) {
    if (create_empty) {
      ASSERT_TRUE(fs::WriteWhole(box / "url.txt", ""));
    }
    Child child = Spawn(box.Path(), {"--headless", "--port", "0", "--root", box.Path()});
    ASSERT_GT(child.pid, 0) << Binary();
    const std::string err = ReadFrom(child.err);
    EXPECT_EQ(WaitExit(child.pid), 1);
    EXPECT_NE(err.find("目录下的url.txt 不存在，内容是原被下载网站的域名。请补上后重试。\u3000"), std::string::npos) << err;
    ::close(child.out);
    ::close(child.err);
  }
}

TEST(SitepreviewProgram, ServesTheFolderAndStopsOnSigterm) {
  Sandbox cwd;
  Sandbox root;
  // ClosedPort gives a port with nothing listening, so any fetch from the origin would fail.
  ASSERT_TRUE(fs::WriteWhole(cwd / "url.txt", "127.0.0.1:" + std::to_string(ClosedPort())));
  ASSERT_TRUE(fs::WriteWhole(root / "index.html", "<p>site</p>"));
  Child child = Spawn(cwd.Path(), {"--port", "0", "--root", root.Path()});
  ASSERT_GT(child.pid, 0);
  // With --port 0 the program prints its address on stdout, and the port is parsed after the
  // prefix; atoi stops at the '/' that follows the digits.
  const std::string out = ReadFrom(child.out, "\n");
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
  const int port = std::atoi(out.c_str() + prefix.size());
  ASSERT_GT(port, 0);
  // "/" is redirected to index.html on the port actually bound.
  Exchanged r = Exchange(port, GetRequest("/"));
  EXPECT_EQ(r.bytes, "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nLocation: http://127.0.0.1:" + std::to_string(port) +
                         "/index.html\r\n\r\n\r\n");
  EXPECT_NE(Exchange(port, GetRequest("/index.html")).bytes.find("<p>site</p>"), std::string::npos);
  // A silent connection, already accepted, must not keep the program from ending.
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitExit(child.pid), 0);
  char byte;
  pollfd p{silent, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 60000), 1);
  EXPECT_LE(::recv(silent, &byte, 1, 0), 0);  // closed by the server's end
  ::close(silent);
  ::close(child.out);
  ::close(child.err);
}

// Without flags, the missing page is fetched once from the origin and answered 200. With
// --offline, the origin receives no request and the missing page gets 404. The stored page never
// reaches the origin.
TEST(SitepreviewProgram, OfflineServesTheCopyAndAsksTheOriginNothing) {
  struct Row {
    std::vector<std::string> flags;
    std::size_t origin_requests;  // for one stored and one missing page
    const char* missing_answer;   // the start of the reply for the missing page
  };
  const Row rows[] = {
      {{}, 1, "HTTP/1.1 200"},                   // the missing page comes from the origin
      {{"--offline"}, 0, "HTTP/1.1 404"},        // and not at all when offline
  };
  for (const Row& row : rows) {
    // The number of flags labels which row a failure came from.
    SCOPED_TRACE(row.flags.size());
    TinyOrigin origin;
    origin.SetFallback("<p>from the origin</p>");
    Sandbox site;
    ASSERT_TRUE(fs::WriteWhole(site / "url.txt", origin.Host()));
    ASSERT_TRUE(fs::WriteWhole(site / "stored.html", "<p>stored</p>"));
    std::vector<std::string> args{"--headless", "--port", "0", "--root", site.Path()};
    args.insert(args.end(), row.flags.begin(), row.flags.end());
    Child child = Spawn(site.Path(), args);
    ASSERT_GT(child.pid, 0);
    const std::string out = ReadFrom(child.out, "\n");
    const int port = std::atoi(out.c_str() + std::string("http://127.0.0.1:").size());
    ASSERT_GT(port, 0) << out;
    EXPECT_NE(Exchange(port, GetRequest("/stored.html")).bytes.find("<p>stored</p>"), std::string::npos);
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(Exchange(port, GetRequest("/missing.html")).bytes.rfind(row.missing_answer, 0), 0u);
    EXPECT_EQ(origin.Requests().size(), row.origin_requests);
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(WaitExit(child.pid), 0);
    ::close(child.out);
    ::close(child.err);
  }
}

// Start without url.txt fails and sends exactly one MissingUrlTxtMessage. Once url.txt exists, the
// host is read without its CR LF. A second app on the port the first still holds fails with
// BindFailedMessage. on_state records only Started and Stopped, so the failed starts report no
// state.
TEST(PreviewApp, StartReadsUrlTxtAndReportsATakenPort) {
  Sandbox cwd;
  RecordingNotifier notifier;
  previewapp::PreviewApp app(notifier);
  std::vector<previewapp::ServiceState> states;
  app.on_state = [&](previewapp::ServiceState s) { states.push_back(s); };
  previewapp::PreviewAppOptions options;
  // Paths are handed to the app converted by Utf8ToGbk.
  options.working_folder = Utf8ToGbk(cwd.Path());
  options.root = Utf8ToGbk(cwd.Path());
  options.port = 0;
  EXPECT_FALSE(app.Start(options));
  ASSERT_EQ(notifier.Texts().size(), 1u);
  EXPECT_EQ(notifier.Texts()[0], previewapp::MissingUrlTxtMessage());

  ASSERT_TRUE(fs::WriteWhole(cwd / "url.txt", "www.example.com\r\n"));  // an editor's line end is not part of the host
  ASSERT_TRUE(app.Start(options));
  EXPECT_EQ(app.SiteHost(), "www.example.com");
  EXPECT_EQ(app.Address(), "http://127.0.0.1:" + std::to_string(app.Port()) + "/");

  previewapp::PreviewApp second(notifier);
  // The first app is still listening here, so this port is taken.
  options.port = app.Port();
  EXPECT_FALSE(second.Start(options));
  ASSERT_EQ(notifier.Texts().size(), 2u);
  EXPECT_EQ(notifier.Texts()[1], previewapp::BindFailedMessage(app.Port()));
  app.Stop();
  EXPECT_EQ(states, (std::vector<previewapp::ServiceState>{previewapp::ServiceState::Started, previewapp::ServiceState::Stopped}));
}

}  // namespace
}  // namespace sg::test
