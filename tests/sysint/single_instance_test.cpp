/*
 * Exercises SingleInstance with real lock files and Unix-domain sockets inside a sandbox folder.
 * Acquire answers First or Second. Listen opens a channel on which the first copy runs a callback,
 * and AskFirstToRaise from a later copy triggers it. The callback runs on another thread, so each
 * test waits on a condition variable or polls an atomic, with a bounded time.
 */
#include "sysint/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "base/report.h"
#include "sandbox.h"

namespace sg::sysint {
namespace {

TEST(SingleInstance, SecondCopyIsRefusedAndRaisesTheFirst) {
  test::Sandbox box;
  std::mutex m;
  std::condition_variable cv;
  int raised = 0;
  {
    SingleInstance first("CHENGLAN", box.Path());
    ASSERT_EQ(first.Acquire(), SingleInstance::Result::First);
    ASSERT_TRUE(first.Listen([&] {
      std::lock_guard lock(m);
      ++raised;
      cv.notify_all();
    }));
    SingleInstance second("CHENGLAN", box.Path());
    EXPECT_EQ(second.Acquire(), SingleInstance::Result::Second);
    EXPECT_TRUE(second.AskFirstToRaise());
    std::unique_lock lock(m);
    // The predicate asks for exactly one raise, so the 30-second limit is only a ceiling and an
    // extra callback would also fail the wait.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return raised == 1; }));
  }
  // The first copy has ended: the lock is free again and its channel is gone.
  SingleInstance third("CHENGLAN", box.Path());
  EXPECT_EQ(third.Acquire(), SingleInstance::Result::First);
  EXPECT_FALSE(third.AskFirstToRaise());
  EXPECT_EQ(access((box / "CHENGLAN.lock").c_str(), F_OK), 0);
}

TEST(SingleInstance, TheChannelIgnoresAnythingButTheRaiseRequest) {
  test::Sandbox box;
  std::atomic<int> raised{0};
  SingleInstance first("CHENGLAN", box.Path());
  ASSERT_EQ(first.Acquire(), SingleInstance::Result::First);
  ASSERT_TRUE(first.Listen([&] { ++raised; }));
  // The inputs are an empty write, a prefix of the request, a request in the wrong case with a
  // newline, and an overlong one; none of them may bump raised.
  for (const char* junk : {"", "rais", "RAISE\n", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, first.ChannelPath().c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_GE(write(fd, junk, std::strlen(junk)), 0);
    shutdown(fd, SHUT_WR);
    char b;
    EXPECT_LE(read(fd, &b, 1), 0);  // the first copy closes the connection after reading
    close(fd);
  }
  // A proper request still works afterwards and is the only one heard.
  SingleInstance second("CHENGLAN", box.Path());
  ASSERT_TRUE(second.AskFirstToRaise());
  // Polls 3000 times at 10 ms, 30 seconds in all, because an atomic has no condition variable to
  // wait on.
  for (int i = 0; i < 3000 && raised == 0; ++i) usleep(10000);
  EXPECT_EQ(raised, 1);
}

TEST(SingleInstance, AFolderWhereNoLockCanBeMadeRunsUnguarded) {
  RecordingReportSink reports;
  ScopedReportSink reporting(&reports);
  SingleInstance odd("CHENGLAN", "/proc/no-such-folder/x");
  EXPECT_EQ(odd.Acquire(), SingleInstance::Result::First);
  EXPECT_TRUE(reports.Contains("cannot create /proc/no-such-folder/x; running without the single-instance lock"));
}

}  // namespace
}  // namespace sg::sysint
