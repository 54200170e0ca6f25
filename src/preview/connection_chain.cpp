#include "preview/connection_chain.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace sg::preview {

namespace {

// What an event of the set stands for: these three, or a parked connection (its slot in
// the high half, the generation of its parking in the low half).
constexpr std::uint64_t kListenerEvent = ~std::uint64_t{0};
constexpr std::uint64_t kWakeEvent = kListenerEvent - 1;
constexpr std::uint64_t kTimerEvent = kListenerEvent - 2;

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool Watch(int epoll, int fd, std::uint32_t events, std::uint64_t data) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = data;
  return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

void CloseConnection(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

ConnectionChain::ConnectionChain(SocketServer& listener, ServeFn serve, int idle_seconds)
    : listener_(listener), serve_(std::move(serve)), idle_seconds_(idle_seconds > 0 ? idle_seconds : 1) {}

ConnectionChain::~ConnectionChain() {
  Stop();
  for (int fd : {epoll_, wake_, timer_})
    if (fd >= 0) ::close(fd);
}

void ConnectionChain::Start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  const int listening = listener_.Handle();
  const int flags = ::fcntl(listening, F_GETFL);
  const itimerspec each_second{{1, 0}, {1, 0}};
  // Without the set no thread starts, and Accepting says so.
  if (epoll_ < 0 || wake_ < 0 || timer_ < 0 || flags < 0 || ::fcntl(listening, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::timerfd_settime(timer_, 0, &each_second, nullptr) != 0 || !Watch(epoll_, listening, EPOLLIN, kListenerEvent) ||
      !Watch(epoll_, wake_, EPOLLIN, kWakeEvent) || !Watch(epoll_, timer_, EPOLLIN, kTimerEvent))
    return;
  waiting_.fetch_add(1);
  StartThread();
}

bool ConnectionChain::Accepting() const { return !stopping_ && waiting_.load() > 0; }

void ConnectionChain::StartThread() {
  if (stopping_) {
    waiting_.fetch_sub(1);
    return;
  }
  auto worker = std::make_unique<Worker>();
  Worker* raw = worker.get();
  workers_.push_back(std::move(worker));
  raw->thread = std::thread(&ConnectionChain::Run, this, raw);
}

void ConnectionChain::ReapFinished() {
  std::vector<std::unique_ptr<Worker>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->finished.load()) {
        done.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : done) {
    finished_count_.fetch_sub(1);
    w->thread.join();  // it has returned or is just returning
  }
}

ConnectionChain::Slot& ConnectionChain::SlotAt(std::uint32_t index) {
  std::lock_guard lock(slots_mutex_);
  return *slots_[index];
}

void ConnectionChain::FreeSlot(std::uint32_t index) {
  std::lock_guard lock(slots_mutex_);
  slots_[index]->fd = -1;
  slots_[index]->registered = false;
  free_slots_.push_back(index);
}

void ConnectionChain::Park(SocketServer& connection, std::int64_t& slot) {
  if (slot < 0) {
    std::lock_guard lock(slots_mutex_);
    if (free_slots_.empty()) {
      slots_.push_back(std::make_unique<Slot>());
      slot = static_cast<std::int64_t>(slots_.size() - 1);
    } else {
      slot = free_slots_.back();
      free_slots_.pop_back();
    }
  }
  const auto index = static_cast<std::uint32_t>(slot);
  Slot& s = SlotAt(index);
  s.fd = connection.Release();
  s.generation = (s.generation + 1) & ~kArming;
  if (s.generation == 0) s.generation = 1;
  s.deadline.store(NowNanoseconds() + std::int64_t{idle_seconds_} * 1000000000);
  // Marked before it is armed: its next request may wake another thread at once, which
  // waits the moment until the mark is taken off; the sweep leaves it alone meanwhile.
  s.state.store(s.generation | kArming);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  ev.data.u64 = (std::uint64_t{index} << 32) | s.generation;
  const int op = s.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  s.registered = true;
  if (::epoll_ctl(epoll_, op, s.fd, &ev) != 0) {
    s.state.store(0);
    CloseConnection(s.fd);
    FreeSlot(index);
    slot = -1;
    return;
  }
  s.state.store(s.generation);
}

void ConnectionChain::Sweep() {
  std::unique_lock sweeping(sweep_mutex_, std::try_to_lock);
  if (!sweeping) return;  // another thread is at it
  const std::int64_t now = NowNanoseconds();
  std::vector<std::uint32_t> expired;
  {
    std::lock_guard lock(slots_mutex_);
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
      Slot& s = *slots_[i];
      std::uint32_t parked = s.state.load();
      if (parked == 0 || (parked & kArming) != 0 || s.deadline.load() > now) continue;
      if (s.state.compare_exchange_strong(parked, 0)) expired.push_back(i);
    }
  }
  for (std::uint32_t i : expired) {
    CloseConnection(SlotAt(i).fd);
    FreeSlot(i);
  }
}

void ConnectionChain::Run(Worker* self) {
  // On entry this thread is already counted in waiting_ (by whoever started it).
  for (;;) {
    epoll_event ev{};
    const int events = ::epoll_wait(epoll_, &ev, 1, -1);
    const int still_waiting = waiting_.fetch_sub(1) - 1;
    if (stopping_ || (events < 0 && errno != EINTR)) break;
    if (events <= 0 || ev.data.u64 == kWakeEvent) {
      waiting_.fetch_add(1);
      continue;
    }
    if (ev.data.u64 == kTimerEvent) {
      std::uint64_t ticks = 0;
      if (::read(timer_, &ticks, sizeof ticks) == sizeof ticks) Sweep();  // one thread per tick
      waiting_.fetch_add(1);
      continue;
    }
    SocketServer connection;
    std::int64_t slot = -1;
    bool resumed = false;
    if (ev.data.u64 == kListenerEvent) {
      const int accepted = ::accept4(listener_.Handle(), nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) {
        // Another thread took it, or the client gave up; anything else (no descriptors
        // left) ends this thread.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) break;
        waiting_.fetch_add(1);
        continue;
      }
      connection.Attach(accepted, true);
    } else {
      const auto index = static_cast<std::uint32_t>(ev.data.u64 >> 32);
      const auto generation = static_cast<std::uint32_t>(ev.data.u64);
      Slot& s = SlotAt(index);
      bool owned = false;
      for (;;) {
        std::uint32_t expected = generation;
        if (s.state.compare_exchange_strong(expected, 0)) {
          owned = true;
          break;
        }
        if (expected != (generation | kArming)) break;
        std::this_thread::yield();  // its parking thread is about to take the mark off
      }
      if (!owned) {  // swept meanwhile
        waiting_.fetch_add(1);
        continue;
      }
      connection.Attach(s.fd, true);
      slot = index;
      resumed = true;
    }
    {
      // Stop sets stopping_ before it looks at this worker under the same lock, so either
      // it sees the connection and shuts it down, or this thread sees stopping_.
      std::lock_guard lock(self->mutex);
      if (!stopping_) self->active = &connection;
    }
    if (!self->active) {
      connection.Close();
      if (slot >= 0) FreeSlot(static_cast<std::uint32_t>(slot));
      break;
    }
    if (still_waiting == 0) {
      // Nobody else waits: start the successor before serving.
      waiting_.fetch_add(1);
      std::lock_guard lock(mutex_);
      StartThread();
    }
    if (finished_count_.load() > 0) ReapFinished();

    const bool keep = serve_(connection, resumed);

    {
      std::lock_guard lock(self->mutex);
      self->active = nullptr;
    }
    if (keep && !stopping_) {
      Park(connection, slot);
    } else {
      connection.Close();
      if (slot >= 0) FreeSlot(static_cast<std::uint32_t>(slot));
    }

    if (stopping_) break;
    if (waiting_.fetch_add(1) >= kMaxWaiting) {
      waiting_.fetch_sub(1);
      break;
    }
  }
  finished_count_.fetch_add(1);
  self->finished.store(true);
}

void ConnectionChain::Stop() {
  if (stopping_.exchange(true)) return;
  // Every waiting thread returns: the event stays readable, so each wait sees it.
  if (wake_ >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  std::list<std::unique_ptr<Worker>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(workers_);
  }
  for (auto& w : all) {
    std::lock_guard lock(w->mutex);
    if (w->active) w->active->Shutdown();
  }
  for (auto& w : all)
    if (w->thread.joinable()) w->thread.join();
  // No thread is left: the parked connections are closed here.
  std::lock_guard lock(slots_mutex_);
  for (auto& s : slots_) {
    if (s->state.load() != 0 && s->fd >= 0) CloseConnection(s->fd);
    s->state.store(0);
    s->fd = -1;
  }
}

}  // namespace sg::preview
