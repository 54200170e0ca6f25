// `sitegrab crawl` as a user runs it: a whole crawl, Ctrl-C, bad arguments.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "crawl_cli_fixture.h"
#include "crawl_test_util.h"
#include "sandbox.h"
#include "site_server.h"
#include "tls_origin.h"

// The HTTPS test below changes this process's environment with setenv and unsetenv, and Start
// copies the environment from here when it builds the program's, so a variable set just before
// Start reaches only that one run.
extern char** environ;

namespace sg::crawler {
namespace {

// A loopback port that nobody listens on: bound, then let go.
int ClosedPort() {
  // No port is set in the address, so bind lets the system pick a free loopback port and
  // getsockname reads back which one it was; once the socket is closed nothing listens there, and
  // a connect to it is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port in a sockaddr_in is in network byte order, so it is turned back before being used in
  // a URL.
  return ntohs(a.sin_port);
}

// The exit status follows the worst cause as a shell script would test it, and the
// summary counts the causes and names each failed address with its reason.
TEST_F(CrawlCli, ExitStatusAndSummaryNameWhatFailed) {
  // The "/big/" body is (1 << 20) + 1 = 1048577 bytes, one byte more than the 1 MiB that its row
  // allows with --max-body-mib 1.
  test::SiteServer srv({{"/ok/", {200, "<a href=\"a.html\">a</a><img src=\"i.gif\">"}},
                        {"/ok/a.html", {200, "A"}},
                        {"/ok/i.gif", {200, "GIF", "image/gif"}},
                        {"/part/", {200, "<a href=\"a.html\">a</a><a href=\"gone.html\">g</a>"}},
                        {"/part/a.html", {200, "A"}},
                        {"/missing/", {404, "no"}},
                        {"/big/", {200, std::string((1 << 20) + 1, 'b')}}});
  // Its certificate comes from an authority kept under box_/ca that no row hands to the program,
  // so the https row expects the trust failure and exit status 5.
  test::TlsOrigin origin(box_ / "ca");
  origin.Route("/", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx");
  ASSERT_TRUE(origin.Start());
  // One crawl per row: the exit status it must end with, a text the summary must contain, the
  // failed address's line, and any options added to the common ones.
  struct Row {
    const char* name;
    std::string url;
    int status;
    const char* summary;
    const char* failure;  // the failed address's line; empty: none failed
    std::vector<std::string> extra_args = {};
  };
  // Statuses as the rows expect them: 0 when all is saved or the file limit stops the crawl, 1 for
  // a body over the size limit, 4 for a refused connection or an unknown name, 5 for an untrusted
  // certificate, 8 for an HTTP error; "saved 3" is the start page, a.html and i.gif.
  const Row rows[] = {
      {"full success", srv.Url("/ok/"), 0, "saved 3  failed 0", ""},
      {"404 start", srv.Url("/missing/"), 8, "not saved 1: HTTP error 1", "/missing/  HTTP 404"},
      {"partial failure", srv.Url("/part/"), 8, "not saved 1: HTTP error 1", "/part/gone.html  HTTP 404"},
      {"refused port", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/", 4,
       "not saved 1: connection refused 1", "Failed to connect"},
      {"unknown host", "http://nowhere.invalid/", 4, "not saved 1: name not found 1", "nowhere.invalid/  "},
      {"certificate not trusted", "https://127.0.0.1:" + std::to_string(origin.Port()) + "/", 5,
       "not saved 1: TLS error 1", "not trusted"},
      {"file limit", srv.Url("/ok/"), 0, "file limit reached: 1 file saved", "", {"--max-files", "1"}},
      {"body over the limit", srv.Url("/big/"), 1, "not saved 1: over the size limit 1", "/big/  over the size limit",
       {"--max-body-mib", "1"}},
  };
  test::Watchdog dog("sitegrab crawl failures");
  // Each row saves into its own folder (save1, save2, ...), so no crawl finds the files of an
  // earlier row present already.
  int n = 0;
  for (const Row& row : rows) {
    // With no delay and no retries, a failing row answers at once instead of asking again.
    std::vector<std::string> args = {row.url, "--delay-ms", "0", "--retries", "0", "--save-folder",
                                     box_ / ("save" + std::to_string(++n))};
    args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
    CliRun r = Wait(Start(args));
    EXPECT_EQ(r.status, row.status) << row.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(row.summary), std::string::npos) << row.name << "\n" << r.out;
    if (*row.failure) {
      EXPECT_NE(r.out.find(row.failure), std::string::npos) << row.name << "\n" << r.out;
      // A row with a failure must not print the completion message that a full success prints, as
      // CopiesTheSiteAndSaysSo expects.
      EXPECT_EQ(r.out.find("下载完成！"), std::string::npos) << row.name << ": the summary replaces it";
    } else {
      // Without a failure the summary has no "not saved" part at all.
      EXPECT_EQ(r.out.find("not saved"), std::string::npos) << row.name << "\n" << r.out;
    }
  }
}

// The lines of a crawl's log without their time (checked for its form), sorted.
std::vector<std::string> LogFields(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(test::ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    // "YYYY-MM-DD HH:MM:SS" and a tab, then the rest.
    EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[13] == ':' && line[19] == '\t') << line;
    // The min keeps a line shorter than 20 characters, already reported by the check above, from
    // making substr throw; such a line becomes empty.
    lines.push_back(line.substr(std::min<std::size_t>(20, line.size())));
  }
  // Sorting lets the comparison ignore the order in which the lines were written.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Puts an expected list in the same order as LogFields returns.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// One line per address (a page that is also a resource included): status, bytes,
// address, then the file or the reason. The log is in the site folder unless --log
// names another place; a second crawl notes what was present already.
TEST_F(CrawlCli, TheLogHasOneLinePerAddress) {
  // a.html is named twice, as a link and as an image, yet must give one log line; gone.html is not
  // served and answers 404.
  test::SiteServer srv({{"/", {200, "<a href=\"a.html\">a</a><a href=\"gone.html\">g</a><img src=\"a.html\">"}},
                        {"/a.html", {200, "AAAA"}}});
  test::Watchdog dog("sitegrab crawl log");
  // The site's files lie in a folder named after the host and port under the save folder.
  const std::string site = box_ / ("save/127.0.0.1_" + std::to_string(srv.Port()));
  // Log fields are tab-separated: HTTP status, bytes, address, then the file or the reason; a
  // failed address has 0 bytes.
  const std::string gone = "404\t0\t" + srv.Url("/gone.html") + "\tnot saved: HTTP 404";

  CliRun r = Wait(Start({srv.Url("/"), "--delay-ms", "0", "--save-folder", box_ / "save"}));
  // The 404 of gone.html makes the exit status 8, as in the first test's rows.
  EXPECT_EQ(r.status, 8) << r.err;
  EXPECT_NE(r.out.find("log: " + site + "/sitegrab-log.txt"), std::string::npos) << r.out;
  // The stored start page goes through the link rewrite, so its size is read from the file rather
  // than taken from what the server sent.
  const auto index_size = std::filesystem::file_size(site + "/index.html");
  EXPECT_EQ(LogFields(site + "/sitegrab-log.txt"),
            Sorted({"200\t" + std::to_string(index_size) + "\t" + srv.Url("/") + "\tindex.html",
                    "200\t4\t" + srv.Url("/a.html") + "\ta.html", gone}));

  const std::string other_log = box_ / "second.log";
  // The same save folder again, with the log sent elsewhere by --log.
  r = Wait(Start({srv.Url("/"), "--delay-ms", "0", "--save-folder", box_ / "save", "--log", other_log}));
  EXPECT_EQ(r.status, 8) << r.err;
  // Files already there are logged with "-" and 0 bytes, while gone.html is asked again and fails
  // again, so the status stays 8.
  EXPECT_EQ(LogFields(other_log), Sorted({
                                      "-\t0\t" + srv.Url("/") + "\tindex.html (present already)",
                                      "-\t0\t" + srv.Url("/a.html") + "\ta.html (present already)", gone}));
}

TEST_F(CrawlCli, CopiesTheSiteAndSaysSo) {
  test::SiteServer srv({{"/", {200, "<a href=\"/a.html\">a</a> <img src=\"/i.gif\" > "}},
                        {"/a.html", {200, "<a href=\"sub/b.html\">b</a>"}},
                        {"/sub/b.html", {200, "B"}},
                        {"/i.gif", {200, "GIF", "image/gif"}}});
  test::Watchdog dog("sitegrab crawl");
  CliRun r = Wait(Start({srv.Url("/"), "--threads", "2", "--delay-ms", "0", "--retries", "0", "--save-folder",
                         box_ / "save"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("下载完成！"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("saved 4  failed 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("网页 2  JS 0  CSS 0  图片 1"), std::string::npos) << r.out;
  std::string site = box_ / ("save/127.0.0.1_" + std::to_string(srv.Port()));
  // The start address "/" is stored as index.html.
  for (const char* f : {"index.html", "a.html", "sub/b.html", "i.gif"})
    EXPECT_TRUE(std::filesystem::is_regular_file(site + "/" + f)) << f;
  // The start page's answer that named the site is the one the crawl scans and stores.
  for (const char* path : {"/", "/a.html", "/sub/b.html", "/i.gif"}) EXPECT_EQ(srv.CountRequests(path), 1) << path;
}

TEST_F(CrawlCli, CopiesALocalSiteNamedByAddressOrByLocalhost) {
  test::SiteServer srv({{"/", {200, "<a href=\"/a.html\">a</a>"}}, {"/a.html", {200, "<a href=\"sub/b.html\">b</a>"}},
                        {"/sub/b.html", {200, "B"}}});
  test::Watchdog dog("sitegrab crawl of a local site");
  const std::string port = std::to_string(srv.Port());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    // Each host gets its own save folder, and the site folder inside it is named after the host as
    // it was typed plus the port.
    CliRun r = Wait(Start({"http://" + host + ":" + port + "/", "--delay-ms", "0", "--save-folder", box_ / host}));
    EXPECT_EQ(r.status, 0) << host << "\n" << r.err;
    const std::string site = box_ / (host + "/" + host + "_" + port);
    for (const char* f : {"index.html", "a.html", "sub/b.html"})
      EXPECT_TRUE(std::filesystem::is_regular_file(site + "/" + f)) << host << " " << f;
  }
}

// Ctrl-C and SIGTERM end a crawl alike: whole files only, the summary, 128 + the signal.
TEST_F(CrawlCli, InterruptOrTermStopsWithWholeFilesAndSummary) {
  std::map<std::string, test::SiteResponse> pages;
  // 400 pages of about 5000 bytes each, with the three links of page i going to pages 3i+1 to 3i+3
  // modulo 400, so from p0 every page can be reached and the crawl is still busy when the signal
  // comes.
  for (int i = 0; i < 400; ++i) {
    std::string body = "<p>" + std::string(5000, 'a' + i % 26) + "</p>";
    for (int k = 1; k <= 3; ++k) body += "<a href=\"p" + std::to_string((i * 3 + k) % 400) + ".html\">";
    pages["/p" + std::to_string(i) + ".html"] = {200, body};
  }
  test::SiteServer srv(pages);
  test::Watchdog dog("sitegrab crawl with Ctrl-C");
  // The expected statuses are 128 + the signal: 128 + 2 = 130 for SIGINT and 128 + 15 = 143 for
  // SIGTERM.
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signal);
    const std::string save = box_ / ("save" + std::to_string(signal));
    pid_t pid = Start({srv.Url("/p0.html"), "--threads", "3", "--delay-ms", "20", "--save-folder", save});
    std::string site = save + "/127.0.0.1_" + std::to_string(srv.Port());
    // Waiting for five files makes the signal land once saving has begun.
    ASSERT_TRUE(test::WaitFor([&] {
      return std::filesystem::is_directory(site) && test::FilesBelow(site).size() >= 5;
    }));
    kill(pid, signal);
    CliRun r = Wait(pid);
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("saved "), std::string::npos) << r.out;
    std::vector<std::string> files = test::FilesBelow(site);
    EXPECT_LT(files.size(), 400u);  // it did stop early
    for (const std::string& f : files) {
      // The crawl's log file is not a page of the site, so it is not compared.
      if (f == CrawlJob::kLogFileName) continue;
      auto it = pages.find("/" + f);
      ASSERT_NE(it, pages.end()) << f;
      // Each remaining file must equal the page as served, which shows that none was cut short by
      // the signal.
      EXPECT_EQ(test::ReadFile(site + "/" + f), it->second.body) << f;
    }
  }
}

// A save folder on a disk that fills up: a tmpfs of 64 KiB where the test may mount one,
// else a file-size limit that this process hands down to the program.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder);
    // Mounting needs privileges; when it fails, the file-size limit is used instead, and Reason
    // gives the system's text for whichever way the disk fills.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0) {
      mounted_ = true;
      reason_ = "No space left on device";
      return;
    }
    // A write past the limit then fails with EFBIG instead of ending the program.
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    limited_ = true;
    reason_ = "File too large";
  }
  // The limit is inherited at the start of the program; the test itself goes on without it.
  void ProgramStarted() {
    // Until this runs, the test process itself is held to the 4096-byte limit too.
    if (limited_) ::setrlimit(RLIMIT_FSIZE, &old_);
    limited_ = false;
  }
  // Restores the limit even when ProgramStarted was never called, and detaches the tmpfs so that
  // the sandbox folder can be removed.
  ~SmallDisk() {
    ProgramStarted();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  const std::string& Reason() const { return reason_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  bool limited_ = false;
  // The limits in force before the constructor lowered them.
  rlimit old_{};
  std::string reason_;
};

TEST_F(CrawlCli, AFullDiskStopsTheCrawlWithTheReason) {
  std::map<std::string, test::SiteResponse> pages;
  std::string index;
  // 150 pages of 8000 bytes, about 1.2 MB in all, far more than 64 KiB holds (about eight pages);
  // the start page, with its links and 8000 spaces, is over 4096 bytes, so under the file-size
  // limit its own write already fails.
  for (int i = 0; i < 150; ++i) {
    index += "<a href=\"p" + std::to_string(i) + ".html\">p</a>";
    pages["/p" + std::to_string(i) + ".html"] = {200, std::string(8000, 'a' + i % 26)};
  }
  pages["/"] = {200, index + std::string(8000, ' ')};
  test::SiteServer srv(pages);
  test::Watchdog dog("sitegrab crawl onto a full disk");
  SmallDisk disk(box_ / "save");
  pid_t pid = Start({srv.Url("/"), "--threads", "2", "--delay-ms", "0", "--save-folder", box_ / "save"});
  // Called right after Start, so the program has inherited the small limit and the test's own work
  // is not held to it.
  disk.ProgramStarted();
  CliRun r = Wait(pid);
  // A failed write ends the crawl with exit status 3.
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  // The reason, as the system names it, beside the first path it stopped; once per cause.
  std::size_t first = r.err.find("cannot write ");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": " + disk.Reason(), first), std::string::npos) << r.err;
  // Searching again from just past the first match finds no second "cannot write " line, because
  // each cause is reported once.
  EXPECT_EQ(r.err.find("cannot write ", first + 1), std::string::npos) << "one line per cause:\n" << r.err;
  EXPECT_NE(r.out.find("下载已停止"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(disk.Reason()), std::string::npos) << r.out;
  // The summary counts them and names each with the system's text.
  EXPECT_NE(r.out.find("write error "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  write error: " + disk.Reason()), std::string::npos) << r.out;
  // Fewer than 150 requests shows the crawl stopped fetching once writing failed.
  EXPECT_LT(srv.Requests().size(), 150u) << "the crawl stopped instead of fetching on";
}

// An HTTPS site whose certificate comes from a private authority: without being told to
// trust it the crawl fails and says whose certificate and why; told with --upstream-ca or
// SSL_CERT_FILE, it copies the site.
TEST_F(CrawlCli, HttpsTrustComesFromUpstreamCaOrSslCertFile) {
  test::TlsOrigin origin(box_ / "ca");
  // Content-Length 25 is the 23 characters of the link plus the closing CR LF.
  origin.Route("/", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 25\r\n\r\n<a href=\"/a.html\">a</a>\r\n");
  origin.Route("/a.html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 1\r\n\r\nA");
  ASSERT_TRUE(origin.Start());
  const std::string url = "https://127.0.0.1:" + std::to_string(origin.Port()) + "/";
  struct Row {
    const char* name;
    std::vector<std::string> extra_args;
    bool cert_file_env;
    int status;
    const char* summary;
    const char* err_says;
  };
  // The "no trust" row names the certificate's subject and the verifier's reason on standard
  // error; an unreadable --upstream-ca is refused as a bad argument with status 2.
  const Row rows[] = {
      {"no trust", {}, false, 5, "saved 0  failed 1",
       "certificate \"CN=127.0.0.1,O=sitegrab\" not trusted: unable to get local issuer certificate"},
      {"--upstream-ca", {"--upstream-ca", origin.CaPath()}, false, 0, "saved 2  failed 0", ""},
      {"SSL_CERT_FILE", {}, true, 0, "saved 2  failed 0", ""},
      {"unreadable --upstream-ca", {"--upstream-ca", box_ / "none.pem"}, false, 2, "", "--upstream-ca: cannot read"},
  };
  test::Watchdog dog("sitegrab crawl over HTTPS");
  int n = 0;
  for (const Row& row : rows) {
    std::vector<std::string> args = {url, "--delay-ms", "0", "--save-folder", box_ / ("save" + std::to_string(++n))};
    args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
    // Set just before Start so the copied environment holds it, and taken out right after so that
    // later rows run without it.
    if (row.cert_file_env) ::setenv("SSL_CERT_FILE", origin.CaPath().c_str(), 1);
    pid_t pid = Start(args);
    ::unsetenv("SSL_CERT_FILE");
    CliRun r = Wait(pid);
    EXPECT_NE(r.out.find(row.summary), std::string::npos) << row.name << ": " << r.out << r.err;
    EXPECT_NE(r.err.find(row.err_says), std::string::npos) << row.name << ": " << r.err;
    EXPECT_EQ(r.status, row.status) << row.name;
  }
  // save2 is the folder of the --upstream-ca row, the second row.
  const std::string site = box_ / ("save2/127.0.0.1_" + std::to_string(origin.Port()));
  EXPECT_EQ(test::ReadFile(site + "/a.html"), "A");
}

// A start address that ends in a redirect loop, or passes the redirect limit, is no
// site to copy: the crawl fails with that reason instead of crawling the last hop.
TEST_F(CrawlCli, AStartThatRedirectsForeverFailsWithTheReason) {
  // "/loop/a" and "/loop/b" redirect to each other; the hops "/hop/0" to "/hop/25" take 25
  // redirects, more than the limit of 20 named in the message.
  std::map<std::string, test::SiteResponse> site = {{"/loop/a", {302, "", "text/html", "/loop/b"}},
                                                    {"/loop/b", {302, "", "text/html", "/loop/a"}}};
  for (int n = 0; n < 25; ++n)
    site["/hop/" + std::to_string(n)] = {302, "", "text/html", "/hop/" + std::to_string(n + 1)};
  site["/hop/25"] = {200, "far"};
  test::SiteServer srv(site);
  test::Watchdog dog("sitegrab crawl of redirect loops");
  for (const char* start : {"/loop/a", "/hop/0"}) {
    CliRun r = Wait(Start({srv.Url(start), "--delay-ms", "0", "--save-folder", box_ / "save"}));
    // Both starts end with exit status 1 and the redirect message, before any crawling is
    // reported.
    EXPECT_EQ(r.status, 1) << start << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("ends in a redirect loop or passes the limit of 20 redirects"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("crawling"), std::string::npos) << r.err;
  }
  // Nothing may be stored, so the save folder is either never made or empty.
  EXPECT_TRUE(!std::filesystem::exists(box_ / "save") || std::filesystem::is_empty(box_ / "save")) << "nothing stored";
}

TEST_F(CrawlCli, RefusesBadArguments) {
  struct Row {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Option errors end with status 2 and name the option; an address that is no usable domain name
  // ends with status 1 and the message the last two rows expect.
  for (const Row& row : {Row{{}, 2, "a URL is needed"},
                         Row{{"http://127.0.0.1:9/", "--threads", "0"}, 2, "--threads"},
                         Row{{"http://127.0.0.1:9/", "--threads", "x"}, 2, "--threads"},
                         Row{{"http://127.0.0.1:9/", "--depth", "-1"}, 2, "--depth"},
                         Row{{"http://127.0.0.1:9/", "--depth"}, 2, "--depth needs a number"},
                         Row{{"http://127.0.0.1:9/", "--retries", "11"}, 2, "--retries"},
                         Row{{"a.example", "b.example"}, 2, "only one URL"},
                         Row{{"http://127.0.0.1:9/", "--bogus"}, 2, "unknown option"},
                         Row{{"http://127.0.0.1:9/", "--include-regex", "(unclosed"}, 2, "--include-regex"},
                         Row{{"http://127.0.0.1:9/", "--exclude-regex", "[z-a]"}, 2, "--exclude-regex"},
                         Row{{"http://127.0.0.1:9/", "--quota", "5X"}, 2, "--quota"},
                         Row{{"http://127.0.0.1:9/", "--quota", "0"}, 2, "--quota"},
                         Row{{"http://127.0.0.1:9/", "--max-files", "0"}, 2, "--max-files"},
                         Row{{"http://127.0.0.1:9/", "--domains", ","}, 2, "--domains"},
                         Row{{"http://127.0.0.1:9/", "--header", "NoColon"}, 2, "--header"},
                         Row{{"http://127.0.0.1:9/", "--header", "X-A: 1\r\nX-B: 2"}, 2, "--header"},
                         Row{{"http://127.0.0.1:9/", "--header", "X A: 1"}, 2, "--header"},
                         Row{{"http://127.0.0.1:9/", "--robots", "maybe"}, 2, "--robots"},
                         Row{{"http://127.0.0.1:9/", "--proxy", "ftp://127.0.0.1:21"}, 2, "--proxy"},
                         Row{{"http://127.0.0.1:9/", "--limit-rate", "0"}, 2, "--limit-rate"},
                         Row{{"http://127.0.0.1:9/", "--cookies", "/nonexistent/cookies.txt"}, 2, "--cookies"},
                         Row{{"intranet"}, 1, "请输入正确的域名!"},
                         Row{{"http://测./"}, 1, "请输入正确的域名!"}}) {
    CliRun r = Wait(Start(row.args));
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace sg::crawler
