// robots.txt rules, what a robots.txt answer means, the once-per-host gate, and the
// crawl's progress line.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "crawler/crawl_progress.h"
#include "crawler/robots.h"

namespace sg::crawler {
namespace {

// A robots.txt body for the table below. It has a Disallow before any User-agent line, two agents
// that share one group through consecutive User-agent lines, a trailing comment ended by CRLF, '*'
// and '$' patterns, a percent escape, raw UTF-8 bytes, an Allow and a Disallow of equal length,
// and a blank line before the "*" group.
constexpr const char* kGroups =
    "# rules before any user-agent line belong to no group\n"
    "Disallow: /everything\n"
    "User-agent: sitegrab\n"
    "user-agent: OtherBot/2.1\n"
    "Disallow: /private/\n"
    "Allow: /private/open\n"
    "Disallow: /*.php$\n"
    "Disallow: /tmp   # a comment\r\n"
    "Disallow: /*/secret\n"
    "Disallow: /%7euser/\n"
    "Disallow: /\xE4\xB8\xAD\n"
    "Allow: /same\n"
    "Disallow: /same\n"
    "\n"
    "User-agent: *\n"
    "Disallow: /\n"
    "Allow: /public/\n";

TEST(RobotsRules, GroupsAndLongestMatch) {
  struct Row {
    const char* text;
    const char* agent;
    const char* path;
    bool allowed;
  };
  // Each row parses afresh for its agent. In the last row the Sitemap line keeps the "*" group and
  // the sitegrab group apart, so the Disallow after the second User-agent line does not reach
  // somebot.
  for (const Row& row : {
           Row{kGroups, "sitegrab", "/", true},  // its own group replaces the "*" group
           Row{kGroups, "sitegrab", "/everything", true},
           Row{kGroups, "sitegrab", "/private/x.html", false},
           Row{kGroups, "sitegrab", "/private/open.html", true},  // the longer Allow wins
           Row{kGroups, "sitegrab", "/index.php", false},
           Row{kGroups, "sitegrab", "/index.php?x=1", true},  // '$' anchors the end
           Row{kGroups, "sitegrab", "/tmpfile", false},       // a pattern matches a beginning
           Row{kGroups, "sitegrab", "/TMP", true},            // paths keep their case
           Row{kGroups, "sitegrab", "/a/b/secret/c", false},
           Row{kGroups, "sitegrab", "/~user/page", false},    // escapes compared decoded
           Row{kGroups, "sitegrab", "/%7Euser/page", false},
           Row{kGroups, "sitegrab", "/%E4%B8%AD/page", false},  // a UTF-8 pattern, an escaped path
           Row{kGroups, "sitegrab", "/same", true},             // a tie goes to Allow
           Row{kGroups, "SiteGrab", "/private/x", false},       // agents compared without case
           Row{kGroups, "otherbot", "/private/x", false},
           Row{kGroups, "somebot", "/private/x", false},  // the "*" group
           Row{kGroups, "somebot", "/public/a.html", true},
           Row{kGroups, "somebot", "/robots.txt", true},
           Row{"", "sitegrab", "/x", true},
           Row{"User-agent: *\nDisallow:\n", "sitegrab", "/x", true},  // an empty path says nothing
           Row{"User-agent: *\nSitemap: /s.xml\nUser-agent: sitegrab\nDisallow: /x\n", "somebot", "/x", true},
       }) {
    EXPECT_EQ(RobotsRules::Parse(row.text, row.agent).Allows(row.path), row.allowed)
        << row.agent << " " << row.path << "\n" << row.text;
  }
}

// The same body, which disallows /x, arrives with different outcomes. A 200 or a 503 answer
// refuses /x. A 404 or 401 answer, a transport failure or too many redirects leaves /x allowed.
TEST(RobotsRules, AnswerStatusDecides) {
  struct Row {
    FetchStatus status;
    long http;
    bool allowed;
  };
  for (const Row& row : {Row{FetchStatus::Ok, 200, false}, Row{FetchStatus::Ok, 404, true},
                         Row{FetchStatus::Ok, 401, true}, Row{FetchStatus::Ok, 503, false},
                         Row{FetchStatus::TransportFailed, 0, true}, Row{FetchStatus::TooManyRedirects, 0, true}}) {
    FetchResult r;
    r.status = row.status;
    r.http_status = row.http;
    r.body = "User-agent: *\nDisallow: /x\n";
    EXPECT_EQ(RobotsRulesOf(r, "sitegrab").Allows("/x"), row.allowed) << row.http;
    // This does not depend on the row. The version after '/' is cut from the agent string.
    EXPECT_EQ(ProductToken("sitegrab/0.1"), "sitegrab");
  }
}

// Eight threads ask about two hosts at once, and the fetch counter must end at 2, so each host's
// robots.txt is fetched only once.
TEST(RobotsGate, AsksEachHostOnceWhateverTheThreads) {
  RobotsGate gate("sitegrab");
  std::atomic<int> asked{0};
  std::vector<std::string> names(2);
  auto fetch = [&](const std::string& address) {
    // Slot 0 records host a and slot 1 records host b, so the two fetches never write the same
    // element.
    names[address.find("b.example") != std::string::npos] = address;
    ++asked;
    FetchResult r;
    r.status = FetchStatus::Ok;
    r.http_status = 200;
    r.body = "User-agent: *\nDisallow: /no\n";
    return r;
  };
  std::vector<std::thread> threads;
  std::atomic<int> allowed{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Host b is written in upper case with a port. The expected robots address below is
      // lower-cased and keeps the port.
      const std::string host = i % 2 ? "https://B.example:8443" : "http://a.example";
      // Threads 0 to 3 ask for /no/x.html, which is refused. Threads 4 to 7 ask for /yes?no, which
      // is allowed, because "no" in the query does not start the path. That gives 4 allowed.
      allowed += gate.Allows(host + (i < 4 ? "/no/x.html" : "/yes?no"), fetch);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(allowed, 4);
  EXPECT_EQ(names[0], "http://a.example/robots.txt");
  EXPECT_EQ(names[1], "https://b.example:8443/robots.txt");
  // The rules disallow only /no, so asking about the robots.txt path itself is allowed.
  EXPECT_TRUE(gate.Allows("http://a.example/robots.txt", fetch));
}

// The line for a terminal and for a pipe; the time left once the total stayed the same
// for a while.
TEST(ProgressMeter, LineNamesCountsBytesRateAndTimeLeft) {
  // The shown total is one more than total: 9 shows as /10, 19 as /20, and the default 0 as /1.
  ProgressSnapshot p;
  p.total = 9;
  p.position = 3;
  p.saved = 3;
  // 3 MiB in 2 s gives 1.5 MiB/s. At 6.9 s it gives 3072/6.9 = 445.2 KiB/s, and the elapsed time
  // shows as 0:07.
  p.bytes = 3 << 20;
  ProgressMeter meter;
  EXPECT_EQ(meter.Line(p, 2, true), "3/10 done, 3 files, 3.0 MiB, 1.5 MiB/s, 0:02");
  EXPECT_EQ(meter.Line(p, 6.9, true), "3/10 done, 3 files, 3.0 MiB, 445.2 KiB/s, 0:07");
  // An estimate appears only at 8 s. It agrees with 7 remaining of 10 at 8/3 s each, about 18.7 s,
  // shown as 0:19.
  EXPECT_EQ(meter.Line(p, 8, true), "3/10 done, 3 files, 3.0 MiB, 384.0 KiB/s, 0:08, about 0:19 left");
  p.total = 19;  // new addresses found: no estimate until the total settles again
  // The pipe form (false) starts with "progress " and ends with a newline. 3072 KiB / 9 s = 341.3
  // KiB/s.
  EXPECT_EQ(meter.Line(p, 9, false), "progress 3/20 done, 3 files, 3.0 MiB, 341.3 KiB/s, 0:09\n");
  ProgressSnapshot one;
  one.position = 1;
  one.saved = 1;
  one.failed = 2;
  one.bytes = 512;
  // One file gives the singular "file". The "failed" part shows only when failed is nonzero. 512 B
  // over 2 s gives 256 B/s.
  EXPECT_EQ(ProgressMeter().Line(one, 2, false), "progress 1/1 done, 1 file, 512 B, 256 B/s, 0:02, 2 failed\n");
  // 3723 s is 1 h 2 min 3 s.
  EXPECT_EQ(ShownDuration(3723), "1:02:03");
  EXPECT_EQ(ShownBytes(std::uint64_t{5} << 30), "5.0 GiB");
}

}  // namespace
}  // namespace sg::crawler
