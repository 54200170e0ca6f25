// Per-address token buckets: each address may spend `burst` at once and earns `rate`
// tokens a second back. The table of addresses is bounded; when it is full, buckets that
// have filled up again are forgotten first, and an address that finds no room is refused.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sg::hub {

class RateLimiter {
 public:
  RateLimiter(double rate_per_second, double burst, std::size_t max_addresses = 65536)
      : rate_(rate_per_second), burst_(burst), max_(max_addresses) {}

  // now: seconds on a steady clock. Safe from several threads.
  bool Allow(const std::string& address, double now);
  std::size_t Tracked() const;

 private:
  struct Bucket {
    double tokens;
    double at;
  };
  double rate_, burst_;
  std::size_t max_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

double SteadySeconds();

}  // namespace sg::hub
