// A crawl against an origin that means harm, and against a disk that takes nothing.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>
#include <thread>

#include "base/fs.h"
#include "base/notifier.h"
#include "crawl_test_util.h"
#include "crawler/crawl_job.h"
#include "crawler/link_resolve.h"
#include "sandbox.h"
#include "store/path_map.h"

namespace sg::crawler {
namespace {

// An origin whose bodies never end, or end only after 300 MiB: each connection is read
// for its request line and then flooded until the crawler hangs up.
class FloodOrigin {
 public:
  FloodOrigin() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard<std::mutex> hold(mutex_);
        if (stopping_) {
          ::close(c);
          return;
        }
        threads_.emplace_back([this, c] { Serve(c); });
      }
    });
  }
  ~FloodOrigin() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    ::shutdown(fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(fd_);
    for (auto& t : threads_) t.join();
  }
  std::uint64_t Flooded() const { return flooded_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void Serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string target = request.substr(4, request.find(' ', 4) - 4);
    constexpr std::uint64_t kHuge = std::uint64_t{300} << 20;
    std::string head;
    if (target == "/") {
      std::string page = "<a href=\"/endless.html\">e</a> <img src=\"/endless.gif\"> <a href=\"/huge.html\">h</a> "
                         "<img src=\"/huge.gif\">";
      head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
             "\r\n\r\n" + page;
      ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
      ::close(c);
      return;
    }
    bool endless = target.find("endless") != std::string::npos;
    head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(target.find(".gif") != std::string::npos ? "image/gif" : "text/html") +
           (endless ? std::string() : "\r\nContent-Length: " + std::to_string(kHuge)) + "\r\n\r\n";
    ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    std::string chunk(256 * 1024, 'x');
    for (std::uint64_t sent = 0; endless || sent < kHuge; sent += chunk.size()) {
      if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
      flooded_ += chunk.size();
    }
    ::close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<std::uint64_t> flooded_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

std::uint64_t ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

TEST(CrawlRobustnessTest, EndlessAndHugeBodiesStayWithinTheMemoryBound) {
  test::Sandbox box;
  FloodOrigin origin;
  CrawlJob job;
  job.SetDelayMs(0);
  // Well above the memory bound, so that a body held in memory would show.
  job.SetMaxBody(std::size_t{96} << 20);
  StoreContext site;
  site.site_host = "127.0.0.1";
  site.site_folder = SiteFolderFor(box / "save/", site.site_host);
  fs::MakeDirs(site.site_folder);

  const std::uint64_t before = ResidentBytes();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{before};
  std::thread sampler([&] {
    while (!done) {
      std::uint64_t now = ResidentBytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  test::Watchdog dog("crawl of endless bodies", std::chrono::seconds(280));
  CrawlInputs in{origin.Url("/"), "4", "3"};
  job.ToggleCrawl(in, site);
  bool completed = test::TickUntilComplete(job, std::chrono::seconds(240));
  done = true;
  sampler.join();
  ASSERT_TRUE(completed);
  const std::uint64_t grown = peak - before;
  std::printf("resident growth during the hostile crawl: %.1f MiB, %.0f MiB sent by the origin\n", grown / 1048576.0,
              origin.Flooded() / 1048576.0);
  EXPECT_GT(origin.Flooded(), std::uint64_t{4} * (96 << 20)) << "every flood ran up to the cap";
  // The bound is 64 MiB plus 1 MiB per thread; the rest is headroom for the sanitizer's
  // own bookkeeping. A crawl that held its bodies would grow by hundreds of MiB.
  EXPECT_LT(grown, std::uint64_t{160} << 20);
  auto p = job.Progress().Snapshot();
  EXPECT_EQ(p.saved, 1u) << "only the start page; every flood is over the body cap";
  EXPECT_EQ(p.failed, 4u);
}

TEST(CrawlRobustnessTest, OnlyHttpAddressesWithOneValidHostAreFetched) {
  struct Row {
    const char* address;
    bool fetched;
  };
  const Row rows[] = {
      {"http://h/a", true},         {"HTTPS://h:8443/a", true},  {"http://[::1]:8080/", true},
      {"mailto:a@b.c", false},      {"MAILTO:a@b.c", false},     {"tel:+123", false},
      {"file:///etc/passwd", false}, {"ftp://h/a", false},        {"data:text/html,x", false},
      {"JavaScript:alert(1)", false}, {"http://h:80:80/x", false}, {"http://h:65536/", false},
      {"http://h:0/", false},       {"http://:80/x", false},     {"http:///x", false},
      {"http://u@h/x", false},      {"http://u:p@h/x", false},   {"h/a", false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsFetchableAddress(r.address), r.fetched) << r.address;
  // Links in a page resolve to nothing for the same addresses.
  for (const char* link : {"mailto:a@b.c", "Tel:1", "FILE:///etc/passwd", "ftp://h/", "http://h:80:80/x",
                           "//u@h/x", "http://:81/"})
    EXPECT_EQ(ResolveReference("http://site/p/", link), "") << link;
  EXPECT_EQ(ResolveReference("http://site/p/", "q.html"), "http://site/p/q.html");
}

TEST(CrawlRobustnessTest, BatchAddressesWithoutAHostAreNotQueued) {
  CrawlJob job;
  BatchInputs in{"mailto:a{*}@b.c", "0", "3", true};
  job.AddBatchAddresses(in);
  EXPECT_EQ(job.Pages().Size(), 0u);
  BatchInputs good{"http://h/p{*}.html", "0", "3", true};
  job.AddBatchAddresses(good);
  EXPECT_EQ(job.Pages().Size(), 4u);  // p0 to p3
}

TEST(CrawlRobustnessTest, DeepAddressIsStoredShortenedWithoutEmptyFolders) {
  test::Sandbox box;
  std::string deep = "http://www.example.com";
  for (int i = 0; i < 5000; ++i) deep += "/d";
  deep += "/page.html";
  CrawlJob job;
  job.SetDelayMs(0);
  job.SetFetcher([](std::string_view) {
    FetchResult r;
    r.status = FetchStatus::Ok;
    r.http_status = 200;
    r.body = "deep";
    return r;
  });
  StoreContext site;
  site.site_host = "www.example.com";
  site.site_folder = SiteFolderFor(box / "save/", site.site_host);
  fs::MakeDirs(site.site_folder);
  test::Watchdog dog("deep address");
  CrawlInputs in{deep, "2", "1"};
  job.ToggleCrawl(in, site);
  ASSERT_TRUE(test::TickUntilComplete(job));
  std::vector<std::string> files = test::FilesBelow(box / "save/www.example.com");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::ReadFile(box / ("save/www.example.com/" + files[0])), "deep");
  // Every folder holds something: none was made for the unshortened path.
  for (const auto& e : std::filesystem::recursive_directory_iterator(box / "save/www.example.com"))
    if (e.is_directory()) {
      EXPECT_FALSE(std::filesystem::is_empty(e.path())) << e.path();
    }
}

// A 250 MB page, stored first by the worker that fetched it as a resource and then read
// back by its scanner, with 4 threads: the page is read through a mapping, never whole,
// and a link that spans a boundary of the mapping's pages (and of any 1 MiB piece) is
// still found. The bound is 64 MiB plus 4 MiB per thread; the sanitizer's bookkeeping
// gets the same headroom as above, far below the page's size.
TEST(CrawlRobustnessTest, APageOf250MBIsScannedWithoutHoldingItWhole) {
  test::Sandbox box;
  const std::string head = "<html><a href=\"/head.html\">h</a>";
  const std::string tail = "<a href=\"/tail.html\">t</a></html>";
  // The tail link's address straddles the 250 MiB mark, a page and piece boundary.
  const std::uint64_t filler = (std::uint64_t{250} << 20) - head.size() - 12;
  std::mutex mutex;
  std::vector<std::string> asked;
  CrawlJob job;
  job.SetDelayMs(0);
  job.SetFetcher([&](std::string_view address) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      asked.emplace_back(address);
    }
    FetchResult r;
    r.status = FetchStatus::Ok;
    r.http_status = 200;
    r.final_address = std::string(address);
    r.content_type = "text/html";
    const std::string path(address.substr(address.find('/', 7)));
    if (path == "/") {
      // Named first as a resource; as a page only by a page that comes later.
      r.body = "<link rel=preload href=\"/big.html\"><a href=\"/later.html\">l</a>";
    } else if (path == "/later.html") {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      r.body = "<a href=\"/big.html\">the big page, as a page</a>";
    } else if (path == "/big.html") {
      // A sparse spooled body: the test itself holds none of it in memory.
      auto body = std::make_shared<BodyBuffer>(CrawlJob::kFetchMemoryLimit);
      body->Expect(filler + head.size() + tail.size());
      EXPECT_TRUE(body->Append(head));
      EXPECT_EQ(::ftruncate(body->SpoolFd(), static_cast<off_t>(head.size() + filler)), 0);
      EXPECT_GE(::lseek(body->SpoolFd(), 0, SEEK_END), 0);
      body->AppendedToFile(filler);
      EXPECT_TRUE(body->Append(tail));
      r.large_body = std::move(body);
    } else {
      r.body = "small";
    }
    return r;
  });
  StoreContext site;
  site.site_host = "www.example.com";
  site.site_folder = SiteFolderFor(box / "save/", site.site_host);

  const std::uint64_t before = ResidentBytes();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{before};
  std::thread sampler([&] {
    while (!done) {
      std::uint64_t now = ResidentBytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  test::Watchdog dog("crawl of a 250 MB page", std::chrono::seconds(280));
  CrawlInputs in{"http://www.example.com/", "4", "0"};
  job.ToggleCrawl(in, site);
  const bool completed = test::TickUntilComplete(job, std::chrono::seconds(240));
  done = true;
  sampler.join();
  ASSERT_TRUE(completed);
  const std::uint64_t grown = peak - before;
  std::printf("resident growth while crawling a 250 MB page: %.1f MiB\n", grown / 1048576.0);
#if !defined(__SANITIZE_THREAD__)
  // The thread checker keeps shadow memory for every mapped byte that is read, so the
  // figure says nothing about the scanner there; the links below are still checked.
  EXPECT_LT(grown, std::uint64_t{160} << 20);
#endif
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"http://www.example.com/", "http://www.example.com/big.html",
                                             "http://www.example.com/head.html", "http://www.example.com/later.html",
                                             "http://www.example.com/tail.html"}))
      << "each address asked once, and both links of the big page found";
  EXPECT_EQ(std::filesystem::file_size(box / "save/www.example.com/big.html"), filler + head.size() + tail.size());
}

}  // namespace
}  // namespace sg::crawler
