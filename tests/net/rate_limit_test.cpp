// The shared rate limit lets a stopping crawl go: a transfer held by it is released, and
// no later one is held.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "net/rate_limit.h"

namespace sg {
namespace {

TEST(RateLimitTest, CancelReleasesEveryWaitingTransferAndRefusesLaterOnes) {
  RateLimit limit(1);  // one byte a second: a booking of a few kilobytes waits for an hour
  EXPECT_TRUE(limit.Take(0));
  std::atomic<int> refused{0};
  std::vector<std::thread> transfers;
  for (int i = 0; i < 3; ++i) transfers.emplace_back([&] { refused += !limit.Take(4096); });
  limit.Cancel();
  for (auto& t : transfers) t.join();  // a hang here is the fault
  EXPECT_EQ(refused, 3);
  EXPECT_FALSE(limit.Take(1));
}

}  // namespace
}  // namespace sg
