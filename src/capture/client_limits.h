// Per-client limits of the capture proxy, keyed by the browser's address: how many
// tunnels one client may hold open, and how fast it may have leaf certificates made.
// Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sg {

class ClientTunnels {
 public:
  // A place for one tunnel of client, held until the returned token is released (on any
  // thread); null when client already holds max tunnels. This object must outlive the tokens.
  std::shared_ptr<void> TryOpen(const std::string& client, std::size_t max);
  std::size_t Open() const;  // all clients together

 private:
  void Release(const std::string& client);
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> open_;
  std::size_t total_ = 0;
};

// A token bucket per client: burst takes at once, then per_second.
class ClientRate {
 public:
  using Clock = std::chrono::steady_clock;
  ClientRate(double per_second, double burst) : per_second_(per_second), burst_(burst) {}
  // True (and one taken) when client has a token left at now.
  bool Take(const std::string& client, Clock::time_point now = Clock::now());

 private:
  struct Bucket {
    double tokens;
    Clock::time_point at;
  };
  const double per_second_, burst_;
  std::mutex mutex_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace sg
