// `sitegrab crawl` as the sites see it: robots.txt, the User-Agent, extra headers,
// cookies from a file and from the site, and a forward proxy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "crawl_cli_fixture.h"
#include "site_server.h"

namespace sg::crawler {
namespace {

using CrawlIdentityCli = CrawlCli;

// The value of a header in a request head, or "-" when it has none.
std::string HeaderOf(const std::string& head, const std::string& name) {
  // Searching for CR LF before the name keeps the request line from matching, and the name must
  // match with its case as written.
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "-";
  // The 4 skips the CR LF before the name and the ": " after it: in "\r\nCookie: login=yes\r\n"
  // the value starts 6 + 4 = 10 characters after the match; with no CR LF after it, the value runs
  // to the end of the head.
  const std::size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

// The request heads whose target is target.
std::vector<std::string> HeadsFor(const test::SiteServer& srv, const std::string& target) {
  std::vector<std::string> out;
  for (const std::string& head : srv.Heads())
    if (head.rfind("GET " + target + " ", 0) == 0) out.push_back(head);
  return out;
}

TEST_F(CrawlIdentityCli, RobotsTxtGroupsDecideWhatIsTaken) {
  // The sitegrab group shuts /private/ but opens /private/open.html again; every other agent is
  // shut out of the whole site.
  const std::map<std::string, test::SiteResponse> site = {
      {"/", {200, "<a href=\"/public.html\">p</a><a href=\"/private/secret.html\">s</a>"
                  "<a href=\"/private/open.html\">o</a>"}},
      {"/public.html", {200, "P"}},
      {"/private/secret.html", {200, "S"}},
      {"/private/open.html", {200, "O"}},
      {"/robots.txt",
       {200, "User-agent: sitegrab\nDisallow: /private/\nAllow: /private/open.html\n\nUser-agent: *\nDisallow: /\n",
        "text/plain"}}};
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string agent;  // as the origin sees it
    std::vector<std::string> saved;
    std::vector<std::string> left_out;
  };
  // The User-Agent that the default crawl must send: the program's name and version.
  const std::string honest = "sitegrab/" + std::string(ProgramVersion());
  test::Watchdog dog("crawls with robots.txt");
  // With another agent the "*" group applies, yet the start page is still saved; with robots off,
  // everything is taken and robots.txt is never asked for.
  for (const Row& row : {
           Row{"default", {}, honest, {"index.html", "private/open.html", "public.html"}, {"/private/secret.html"}},
           Row{"off", {"--robots=off"}, honest, {"index.html", "private/open.html", "private/secret.html", "public.html"}, {}},
           Row{"another agent", {"--user-agent", "SomeBot/1.0"}, "SomeBot/1.0", {"index.html"},
               {"/private/open.html", "/private/secret.html", "/public.html"}},
       }) {
    // A fresh server for each row, so that request counts start from zero.
    test::SiteServer srv(site);
    const std::string save = box_ / row.name;
    std::vector<std::string> args = {srv.Url("/"), "--delay-ms", "0", "--save-folder", save};
    args.insert(args.end(), row.args.begin(), row.args.end());
    CliRun r = Wait(Start(args));
    EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
    const std::string folder = save + "/127.0.0.1_" + std::to_string(srv.Port());
    std::vector<std::string> files = test::FilesBelow(folder);
    // The crawl's own files beside the copy: its log and what lets the copy serve itself.
    for (const char* own : {"sitegrab-log.txt", "sitepreview", "url.txt"}) std::erase(files, own);
    EXPECT_EQ(files, row.saved) << row.name;
    const std::string log = test::ReadFile(folder + "/sitegrab-log.txt");
    for (const std::string& path : row.left_out) {
      EXPECT_EQ(srv.CountRequests(path), 0) << row.name << " " << path;
      // Each address left out is never requested, and the log names robots.txt as the reason it
      // was not saved.
      EXPECT_NE(log.find(srv.Url(path) + "\tnot saved: robots.txt"), std::string::npos) << row.name << "\n" << log;
    }
    EXPECT_EQ(srv.CountRequests("/robots.txt"), row.args == std::vector<std::string>{"--robots=off"} ? 0 : 1)
        << row.name;
    // Every request of the row, robots.txt included, carries the expected agent.
    for (const std::string& head : srv.Heads()) EXPECT_EQ(HeaderOf(head, "User-Agent"), row.agent) << row.name;
  }
}

TEST_F(CrawlIdentityCli, SendsHeadersAndCookiesFromTheFileAndTheSite) {
  test::SiteResponse start{200, "<a href=\"/a.html\">a</a> <img src=\"/b.gif\">"};
  // The start page sets a session cookie, which can only go with requests made after this answer.
  start.headers = "Set-Cookie: session=s1; Path=/\r\n";
  test::SiteServer srv({{"/", start}, {"/a.html", {200, "A"}}, {"/b.gif", {200, "GIF", "image/gif"}}});
  const std::string jar = box_ / "cookies.txt";
  std::ofstream(jar) << "# Netscape HTTP Cookie File\n"
                        "127.0.0.1\tFALSE\t/\tFALSE\t0\tlogin\tyes\n"
                        "other.example\tFALSE\t/\tFALSE\t0\telsewhere\tno\n";
  test::Watchdog dog("a crawl with headers and cookies");
  CliRun r = Wait(Start({srv.Url("/"), "--delay-ms", "0", "--threads", "2", "--save-folder", box_ / "save",
                         "--cookies", jar, "--header", "X-Polite: yes", "--header", "Accept-Language: zh-CN"}));
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(HeadsFor(srv, "/").size(), 1u);
  const std::string first = HeadsFor(srv, "/").front();
  // The first request carries only the file's cookie for this host: the session cookie is not set
  // yet, and the other domain's cookie is never sent.
  EXPECT_EQ(HeaderOf(first, "Cookie"), "login=yes");
  EXPECT_EQ(HeaderOf(first, "X-Polite"), "yes");
  EXPECT_EQ(HeaderOf(first, "Accept-Language"), "zh-CN");
  // What the start page set goes with every later request, beside the file's cookie.
  for (const char* later : {"/a.html", "/b.gif", "/robots.txt"}) {
    ASSERT_EQ(HeadsFor(srv, later).size(), 1u) << later;
    std::string cookies = HeaderOf(HeadsFor(srv, later).front(), "Cookie");
    // The two cookies may come in either order.
    EXPECT_TRUE(cookies == "login=yes; session=s1" || cookies == "session=s1; login=yes") << later << ": " << cookies;
    EXPECT_EQ(HeaderOf(HeadsFor(srv, later).front(), "X-Polite"), "yes") << later;
  }
}

// A host no name server knows, reached only through the proxy: given by --proxy, or
// by http_proxy in the environment.
TEST_F(CrawlIdentityCli, CrawlsThroughAForwardProxy) {
  test::Watchdog dog("crawls through a proxy");
  // Removing every proxy variable from the program's environment leaves only the row's own setting
  // in force.
  const std::vector<std::string> no_proxy_vars = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                  "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  for (const bool from_environment : {false, true}) {
    // The server plays the proxy and answers for the site itself; as a forward proxy it is asked
    // with absolute addresses, which is how the counts below name them.
    test::SiteServer proxy({{"/", {200, "<a href=\"a.html\">a</a>"}}, {"/a.html", {200, "A"}}});
    const std::string save = box_ / (from_environment ? "env" : "option");
    // A .invalid host is never resolved, so saving a.html shows that the request went through the
    // proxy.
    std::vector<std::string> args = {"http://polite-proxy-test.invalid/", "--delay-ms", "0", "--save-folder", save};
    std::vector<std::string> env = no_proxy_vars;
    if (from_environment) env.push_back("http_proxy=" + proxy.Url(""));
    else args.insert(args.end(), {"--proxy", proxy.Url("")});
    CliRun r = Wait(Start(args, env));
    EXPECT_EQ(r.status, 0) << from_environment << "\n" << r.err;
    EXPECT_EQ(test::ReadFile(save + "/polite-proxy-test.invalid/a.html"), "A") << from_environment;
    EXPECT_EQ(proxy.CountRequests("http://polite-proxy-test.invalid/a.html"), 1) << from_environment;
    // robots.txt is fetched through the proxy as well, once per crawl.
    EXPECT_EQ(proxy.CountRequests("http://polite-proxy-test.invalid/robots.txt"), 1) << from_environment;
  }
}

}  // namespace
}  // namespace sg::crawler
