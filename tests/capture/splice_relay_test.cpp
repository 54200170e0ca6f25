// The in-kernel relay of a large body: what reaches the browser, the capture's file and
// the look at the bytes, when writing the file is slower than relaying, and when the
// file cannot take the whole body.
#include "capture/splice_relay.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "base/fs.h"
#include "sandbox.h"

namespace sg {
namespace {

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::mt19937_64 random(14);
  for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
    const std::uint64_t x = random();
    out.replace(i, 8, reinterpret_cast<const char*>(&x), 8);
  }
  return out;
}

// Files written by this process may grow to `bytes` while it lives (a full disk, for
// the writes of this test).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit small = old_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

struct RelayRun {
  SpliceOutcome outcome;
  std::string received, looked, stored;
  std::uint64_t in_file_at_end = 0;
  bool ok_at_end = false;
  int ends = 0;
  bool browser_had_all_at_end = false;
};

// Relays body from one socket pair to another, with its copy going to a file; each
// piece handed to the look is held up a little, so the file writer falls behind.
RelayRun Relay(const std::string& body, const test::Sandbox& box) {
  RelayRun run;
  int origin[2], browser[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, origin), 0);
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, browser), 0);
  const int file = ::open((box / "body").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(file, 0);
  std::thread sender([&] { EXPECT_TRUE(fs::WriteAll(origin[1], body)); });
  std::atomic<std::size_t> received_count{0};
  std::thread reader([&] {
    char piece[65536];
    while (run.received.size() < body.size()) {
      const ssize_t n = ::read(browser[1], piece, sizeof piece);
      if (n <= 0) break;
      run.received.append(piece, static_cast<std::size_t>(n));
      received_count = run.received.size();
    }
  });
  run.outcome = SpliceRelay(
      origin[0], browser[0], file, body.size(), 10, [](std::int64_t) { return true; },
      [&](std::uint64_t moved, bool spool_ok) {
        ++run.ends;
        EXPECT_EQ(moved, body.size());
        run.ok_at_end = spool_ok;
        struct stat st {};
        ::fstat(file, &st);
        run.in_file_at_end = static_cast<std::uint64_t>(st.st_size);
        run.browser_had_all_at_end = received_count.load() == body.size();
      },
      [&](std::string_view piece) {
        run.looked.append(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      });
  sender.join();
  reader.join();
  for (int fd : {origin[0], origin[1], browser[0], browser[1]}) ::close(fd);
  if (auto stored = fs::ReadWhole(box / "body")) run.stored = std::move(*stored);
  ::close(file);
  return run;
}

TEST(SpliceRelayTest, AFileWriterFarBehindTheRelayKeepsEveryPieceInOrder) {
  const std::string body = RandomBytes(24 << 20);
  test::Sandbox box;
  const RelayRun run = Relay(body, box);
  EXPECT_EQ(run.outcome.end, SpliceEnd::Done);
  EXPECT_EQ(run.outcome.moved, body.size());
  EXPECT_FALSE(run.outcome.spool_failed);
  EXPECT_EQ(run.ends, 1);
  EXPECT_TRUE(run.ok_at_end);
  EXPECT_EQ(run.in_file_at_end, body.size());
  EXPECT_FALSE(run.browser_had_all_at_end) << "the browser had everything before the file did";
  EXPECT_TRUE(run.received == body) << "relayed " << run.received.size() << " bytes";
  EXPECT_TRUE(run.looked == body) << "looked at " << run.looked.size() << " bytes";
  EXPECT_TRUE(run.stored == body) << "stored " << run.stored.size() << " bytes";
}

// The file stops taking bytes part of the way (a full disk): the browser still gets the
// whole body, and the end says the copy is broken.
TEST(SpliceRelayTest, AFileThatFillsUpBreaksTheCopyButNotTheRelay) {
  const std::string body = RandomBytes(24 << 20);
  test::Sandbox box;
  RelayRun run;
  {
    FileSizeLimit full(5 << 20);
    run = Relay(body, box);
  }
  EXPECT_EQ(run.outcome.end, SpliceEnd::Done);
  EXPECT_EQ(run.outcome.moved, body.size());
  EXPECT_TRUE(run.outcome.spool_failed);
  EXPECT_EQ(run.ends, 1);
  EXPECT_FALSE(run.ok_at_end);
  EXPECT_TRUE(run.received == body) << "relayed " << run.received.size() << " bytes";
  EXPECT_LE(run.stored.size(), std::size_t{5} << 20);
  EXPECT_TRUE(body.compare(0, run.stored.size(), run.stored) == 0) << "what the file took is the body's start";
}

}  // namespace
}  // namespace sg
