// A limit on the bytes received per second, shared by every transfer that is given it
// (the workers of one crawl). Each transfer books its bytes as they arrive; a booking
// that would pass the rate waits until it is paid for, so the average
// over the whole crawl stays at the limit whatever the number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace sg {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RateLimit(std::uint64_t bytes_per_second) : rate_(bytes_per_second ? bytes_per_second : 1) {}
  RateLimit(const RateLimit&) = delete;
  RateLimit& operator=(const RateLimit&) = delete;

  std::uint64_t BytesPerSecond() const { return rate_; }
  // Books n bytes just received and waits until they and every byte booked before
  // them fit the rate (idle time is not saved up, so a quiet spell allows no burst). False when Cancel() ended the wait (the transfer is then given up). Any thread.
  bool Take(std::uint64_t n);
  // Wakes every waiting transfer and makes every later Take fail (a crawl that stops).
  void Cancel();

 private:
  const std::uint64_t rate_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  // When the bytes booked so far are paid for; never earlier than the last booking.
  Clock::time_point paid_until_{};
};

}  // namespace sg
