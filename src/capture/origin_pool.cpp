#include "capture/origin_pool.h"

#include <sys/socket.h>

#include <cerrno>

namespace sg {
namespace {

// Open, with nothing waiting to be read: the origin neither closed it nor sent anything
// since its last answer ended.
bool StillUsable(OriginConnection& c) {
  char byte;
  ssize_t n;
  do {
    n = ::recv(c.Plain().Handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

void OriginPool::ExpireLocked(Clock::time_point now, std::list<Entry>& out) {
  const auto limit = std::chrono::seconds(limits_.idle_seconds);
  for (auto it = idle_.begin(); it != idle_.end();) {
    auto next = std::next(it);
    if (now - it->parked >= limit) out.splice(out.end(), idle_, it);
    it = next;
  }
}

std::unique_ptr<OriginConnection> OriginPool::Take(const OriginKey& key) {
  std::list<Entry> drop;  // closed when this returns, outside the lock
  for (;;) {
    std::unique_ptr<OriginConnection> found;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ExpireLocked(Clock::now(), drop);
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if (!(it->key == key)) continue;
        found = std::move(it->conn);
        idle_.erase(it);
        break;
      }
    }
    if (!found) return nullptr;
    if (StillUsable(*found)) {
      found->reused = true;
      return found;
    }
    drop.push_back(Entry{key, std::move(found), {}});
  }
}

void OriginPool::Park(const OriginKey& key, std::unique_ptr<OriginConnection> c) {
  std::list<Entry> drop;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || limits_.total == 0 || limits_.per_origin == 0) {
    drop.push_back(Entry{key, std::move(c), {}});
    return;
  }
  const auto now = Clock::now();
  ExpireLocked(now, drop);
  // The list runs from the most recently parked to the longest idle: the last one of the
  // origin (or of all) is the one to go.
  std::size_t same = 0;
  auto oldest_same = idle_.end();
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    if (!(it->key == key)) continue;
    ++same;
    oldest_same = it;
  }
  if (same >= limits_.per_origin) drop.splice(drop.end(), idle_, oldest_same);
  while (idle_.size() >= limits_.total) drop.splice(drop.end(), idle_, std::prev(idle_.end()));
  idle_.push_front(Entry{key, std::move(c), now});
  // drop is declared before the lock guard: its connections close after the lock is gone.
}

void OriginPool::Close() {
  std::list<Entry> drop;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  drop.swap(idle_);
}

std::size_t OriginPool::Idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

}  // namespace sg
