/*
 * Implements the token buckets declared in the header. Every call of Allow takes one mutex, so
 * callers on several threads pass the seconds from SteadySeconds as now.
 */
#include "hub/rate_limiter.h"

#include <algorithm>
#include <chrono>

namespace sg::hub {

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool RateLimiter::Allow(const std::string& address, double now) {
  std::lock_guard lock(mutex_);
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    if (buckets_.size() >= max_) {
      // A bucket whose refilled tokens would reach burst_ by now is no different from a fresh one,
      // so dropping it loses nothing.
      std::erase_if(buckets_, [&](const auto& kv) { return kv.second.tokens + (now - kv.second.at) * rate_ >= burst_; });
      if (buckets_.size() >= max_) return false;
    }
    it = buckets_.emplace(address, Bucket{burst_, now}).first;
  }
  Bucket& b = it->second;
  b.tokens = std::min(burst_, b.tokens + std::max(0.0, now - b.at) * rate_);
  b.at = now;
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

std::size_t RateLimiter::Tracked() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

}  // namespace sg::hub
