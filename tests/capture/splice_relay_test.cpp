// The in-kernel relay of a large body: what reaches the browser, the capture's file and
// the look at the bytes, when writing the file is slower than relaying.
#include "capture/splice_relay.h"

#include <gtest/gtest.h>
#include <fcntl.h>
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

TEST(SpliceRelayTest, AFileWriterFarBehindTheRelayKeepsEveryPieceInOrder) {
  std::string body(24 << 20, '\0');
  std::mt19937_64 random(14);
  for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
    const std::uint64_t x = random();
    body.replace(i, 8, reinterpret_cast<const char*>(&x), 8);
  }
  int origin[2], browser[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, origin), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, browser), 0);
  test::Sandbox box;
  const int file = ::open((box / "body").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);

  std::thread sender([&] { fs::WriteAll(origin[1], body); });
  std::string received;
  std::atomic<std::size_t> received_count{0};
  std::thread reader([&] {
    char piece[65536];
    while (received.size() < body.size()) {
      const ssize_t n = ::read(browser[1], piece, sizeof piece);
      if (n <= 0) break;
      received.append(piece, static_cast<std::size_t>(n));
      received_count = received.size();
    }
  });
  std::string looked;
  std::uint64_t in_file_at_end = 0;
  int ends = 0;
  const SpliceOutcome o = SpliceRelay(
      origin[0], browser[0], file, body.size(), 10, [](std::int64_t) { return true; },
      [&](std::uint64_t moved, bool spool_ok) {
        ++ends;
        EXPECT_EQ(moved, body.size());
        EXPECT_TRUE(spool_ok);
        struct stat st {};
        ::fstat(file, &st);
        in_file_at_end = static_cast<std::uint64_t>(st.st_size);
        EXPECT_LT(received_count.load(), body.size()) << "the browser had everything before the file did";
      },
      [&](std::string_view piece) {
        // A slow look at each piece keeps the writer several pieces behind the relay.
        looked.append(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      });
  sender.join();
  reader.join();
  for (int fd : {origin[0], origin[1], browser[0], browser[1]}) ::close(fd);

  EXPECT_EQ(o.end, SpliceEnd::Done);
  EXPECT_EQ(o.moved, body.size());
  EXPECT_FALSE(o.spool_failed);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(in_file_at_end, body.size());
  EXPECT_TRUE(received == body) << "relayed " << received.size() << " bytes";
  EXPECT_TRUE(looked == body) << "looked at " << looked.size() << " bytes";
  std::string stored(body.size(), '\0');
  EXPECT_EQ(::pread(file, stored.data(), stored.size(), 0), static_cast<ssize_t>(body.size()));
  EXPECT_TRUE(stored == body);
  ::close(file);
}

}  // namespace
}  // namespace sg
