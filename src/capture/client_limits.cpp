#include "capture/client_limits.h"

#include <algorithm>

namespace sg {

std::shared_ptr<void> ClientTunnels::TryOpen(const std::string& client, std::size_t max) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t& n = open_[client];
    if (n >= max) {
      if (n == 0) open_.erase(client);
      return nullptr;
    }
    ++n;
    ++total_;
  }
  // The token points at this table; its deleter gives the place back.
  return std::shared_ptr<void>(static_cast<void*>(this), [this, client](void*) { Release(client); });
}

void ClientTunnels::Release(const std::string& client) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = open_.find(client);
  if (it == open_.end()) return;
  --total_;
  if (--it->second == 0) open_.erase(it);
}

std::size_t ClientTunnels::Open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

bool ClientRate::Take(const std::string& client, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clients whose bucket has filled up again are the same as new ones: they are dropped
  // now and then, so that the table stays as small as the set of busy clients.
  constexpr std::size_t kPruneAt = 4096;
  if (buckets_.size() >= kPruneAt) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
      double seconds = std::chrono::duration<double>(now - it->second.at).count();
      if (it->second.tokens + seconds * per_second_ >= burst_) {
        it = buckets_.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto [it, fresh] = buckets_.try_emplace(client, Bucket{burst_, now});
  Bucket& b = it->second;
  if (!fresh) {
    double seconds = std::chrono::duration<double>(now - b.at).count();
    b.tokens = std::min(burst_, b.tokens + std::max(0.0, seconds) * per_second_);
    b.at = now;
  }
  if (b.tokens < 1.0) return false;
  b.tokens -= 1.0;
  return true;
}

}  // namespace sg
