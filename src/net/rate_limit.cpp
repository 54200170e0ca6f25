/*
 * Take books bytes against one shared deadline, paid_until_, which each call pushes forward by
 * bytes/rate seconds before sleeping until that deadline; Cancel sets a flag under the mutex and
 * wakes every sleeper.
 */
#include "net/rate_limit.h"

namespace sg {

namespace {

RateLimit::Clock::duration TimeOf(std::uint64_t bytes, std::uint64_t rate) {
  using namespace std::chrono;
  return duration_cast<RateLimit::Clock::duration>(duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
}

}  // namespace

bool RateLimit::Take(std::uint64_t n) {
  if (n == 0) return true;
  std::unique_lock<std::mutex> hold(mutex_);
  if (cancelled_) return false;
  const Clock::time_point now = Clock::now();
  // A deadline already passed restarts at now, so 500 bytes at rate 1000 wait 0.5 s.
  const Clock::time_point start = paid_until_ > now ? paid_until_ : now;
  paid_until_ = start + TimeOf(n, rate_);
  const Clock::time_point until = paid_until_;
  wake_.wait_until(hold, until, [&] { return cancelled_ || Clock::now() >= until; });
  return !cancelled_;
}

void RateLimit::Cancel() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
}

}  // namespace sg
