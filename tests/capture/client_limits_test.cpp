#include "capture/client_limits.h"

#include <gtest/gtest.h>

namespace sg {
namespace {

TEST(ClientTunnels, EachClientHoldsAtMostItsShareUntilItGivesOneBack) {
  ClientTunnels tunnels;
  auto a1 = tunnels.TryOpen("10.0.0.1", 2);
  auto a2 = tunnels.TryOpen("10.0.0.1", 2);
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(tunnels.TryOpen("10.0.0.1", 2));
  auto b = tunnels.TryOpen("10.0.0.2", 2);
  EXPECT_TRUE(b) << "another client has a share of its own";
  EXPECT_EQ(tunnels.Open(), 3u);
  a1.reset();
  EXPECT_TRUE(tunnels.TryOpen("10.0.0.1", 2)) << "the place given back is free again (and given back at once)";
  EXPECT_EQ(tunnels.Open(), 2u);
}

TEST(ClientRate, BurstThenTheRate) {
  using namespace std::chrono_literals;
  ClientRate rate(2.0, 3.0);  // 3 at once, then 2 a second
  const auto t0 = ClientRate::Clock::time_point{} + 1h;
  struct Step {
    const char* client;
    std::chrono::milliseconds at;
    bool allowed;
  } steps[] = {
      {"a", 0ms, true},    {"a", 0ms, true},     {"a", 0ms, true},  {"a", 0ms, false},
      {"b", 0ms, true},    // another client has its own bucket
      {"a", 400ms, false}, {"a", 500ms, true},  // one token back after half a second
      {"a", 600ms, false}, {"a", 10s, true},    {"a", 10s, true},  {"a", 10s, true},
      {"a", 10s, false},   // idle time fills the bucket up to the burst, no further
  };
  for (const Step& s : steps) EXPECT_EQ(rate.Take(s.client, t0 + s.at), s.allowed) << s.client << " " << s.at.count();
}

}  // namespace
}  // namespace sg
