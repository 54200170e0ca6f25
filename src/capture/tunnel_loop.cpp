/*
 * Relays bytes both ways between pairs of sockets on a few threads, each a Shard with its own
 * epoll set. Add hands each pair to the next shard in turn: the pair waits in that shard's pending
 * list under its mutex, and the eventfd wakes the loop to admit it on its own thread. Only the
 * loop thread touches tunnels and next_id. Stop therefore joins the thread before closing what is
 * left. open_ counts each pair from Add until Drop or Close.
 */
#include "capture/tunnel_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <unordered_map>

#include "capture/tunnel_relay.h"

namespace sg {
namespace {

using Clock = std::chrono::steady_clock;

// shutdown ends the connection for the peer even when another descriptor still refers to the
// socket.
void CloseQuietly(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Only read and write interest is carried; epoll reports errors and hang-ups regardless.
std::uint32_t ToEpoll(short poll_events) {
  std::uint32_t e = 0;
  if (poll_events & POLLIN) e |= EPOLLIN;
  if (poll_events & POLLOUT) e |= EPOLLOUT;
  return e;
}

}  // namespace

struct TunnelLoop::Shard {
  struct Tunnel {
    int a = -1, b = -1;
    // ab carries a to b and ba carries b to a, as Admit prepares them.
    TunnelDirection ab, ba;
    // Kept so Watch can skip epoll_ctl when the interest has not changed.
    std::uint32_t events_a = 0, events_b = 0;  // as registered
    Clock::time_point last;
    std::shared_ptr<void> token;
  };
  struct Pending {
    int a, b;
    // Bytes already read from a, sent to b before anything else.
    std::string ahead;
    std::shared_ptr<void> token;
  };

  explicit Shard(TunnelLoop& owner) : owner(owner) {}

  TunnelLoop& owner;
  int epoll_fd = -1;
  int wake_fd = -1;
  std::thread thread;
  std::mutex mutex;
  std::vector<Pending> pending;
  bool stopping = false;
  // Loop thread only.
  std::unordered_map<std::uint64_t, std::unique_ptr<Tunnel>> tunnels;
  std::uint64_t next_id = 1;

  bool Start() {
    epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd < 0 || wake_fd < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    // Key 0 marks the eventfd. Tunnel keys are id<<1 or (id<<1)|1 with id from 1, so they are
    // never 0.
    ev.data.u64 = 0;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, wake_fd, &ev) != 0) return false;
    try {
      thread = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void Wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &one, sizeof one);
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    if (wake_fd >= 0) Wake();
    if (thread.joinable()) thread.join();
    // Safe only after the join, since the tunnels belong to the loop thread.
    for (auto& [id, t] : tunnels) Close(*t);
    tunnels.clear();
    std::vector<Pending> left;
    {
      std::lock_guard<std::mutex> lock(mutex);
      left.swap(pending);
    }
    for (auto& p : left) Drop(p);
    if (epoll_fd >= 0) ::close(epoll_fd);
    if (wake_fd >= 0) ::close(wake_fd);
    epoll_fd = wake_fd = -1;
  }

  void Drop(Pending& p) {
    CloseQuietly(p.a);
    CloseQuietly(p.b);
    p.token.reset();
    --owner.open_;
  }

  void Close(Tunnel& t) {
    // Out of the epoll set with the close; the token goes with the tunnel object.
    CloseQuietly(t.a);
    CloseQuietly(t.b);
    t.token.reset();
    --owner.open_;
  }

  void Admit(Pending p) {
    auto t = std::make_unique<Tunnel>();
    t->a = p.a;
    t->b = p.b;
    t->token = std::move(p.token);
    // Through a buffer, not a pipe: an idle tunnel then holds its two sockets and nothing else.
    t->ab.Prepare(p.a, p.b, false);
    t->ba.Prepare(p.b, p.a, false);
    t->ab.buffer = std::move(p.ahead);
    t->last = Clock::now();
    const std::uint64_t id = next_id++;
    epoll_event ev{};
    ev.events = 0;
    // The low bit tells which socket of the tunnel an event is for. Interest starts empty; Run
    // sets it.
    ev.data.u64 = id << 1;
    bool ok = ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, t->a, &ev) == 0;
    ev.data.u64 = (id << 1) | 1;
    ok = ok && ::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, t->b, &ev) == 0;
    if (!ok) {
      Close(*t);
      return;
    }
    Tunnel& ref = *t;
    tunnels.emplace(id, std::move(t));
    // Run at once: with no interest registered, nothing would report the bytes ahead or data
    // already waiting.
    Run(id, ref);
  }

  // Moves what can be moved on the tunnel, then either ends it or waits for what it needs.
  void Run(std::uint64_t id, Tunnel& t) {
    // A bounded number of rounds, so one busy tunnel cannot starve the others of this
    // thread; what is left is reported again by the (level-triggered) epoll set.
    for (int round = 0; round < 16; ++round) {
      bool moved = false;
      // Both directions step every round, even when the first one moved something.
      if (!t.ab.Done()) moved = t.ab.Step() || moved;
      if (!t.ba.Done()) moved = t.ba.Step() || moved;
      if (!moved) break;
      t.last = Clock::now();
    }
    if (t.ab.failed || t.ba.failed || (t.ab.Done() && t.ba.Done())) return End(id);
    // One socket's interest joins both directions' needs, e.g. reading for ab and writing for ba.
    Watch(t.a, id << 1, ToEpoll(t.ab.EventsFor(t.a) | t.ba.EventsFor(t.a)), t.events_a);
    Watch(t.b, (id << 1) | 1, ToEpoll(t.ab.EventsFor(t.b) | t.ba.EventsFor(t.b)), t.events_b);
  }

  void Watch(int fd, std::uint64_t key, std::uint32_t want, std::uint32_t& registered) {
    if (want == registered) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.u64 = key;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_MOD, fd, &ev);
    registered = want;
  }

  void End(std::uint64_t id) {
    auto it = tunnels.find(id);
    if (it == tunnels.end()) return;
    Close(*it->second);
    tunnels.erase(it);
  }

  void Sweep(Clock::time_point now) {
    std::vector<std::uint64_t> idle;
    for (auto& [id, t] : tunnels)
      if (now - t->last > std::chrono::seconds(owner.idle_seconds_)) idle.push_back(id);
    for (std::uint64_t id : idle) End(id);
  }

  void Loop() {
    constexpr int kMaxEvents = 256;
    epoll_event events[kMaxEvents];
    auto next_sweep = Clock::now();
    for (;;) {
      // The one-second time-out lets the sweep run even when no events come.
      int n = ::epoll_wait(epoll_fd, events, kMaxEvents, 1000);
      std::vector<Pending> fresh;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // On stop the loop returns at once and leaves every tunnel and pending pair to Stop.
        if (stopping) return;
        fresh.swap(pending);
      }
      for (int i = 0; i < n; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == 0) {
          std::uint64_t count;
          [[maybe_unused]] ssize_t r = ::read(wake_fd, &count, sizeof count);
          continue;
        }
        auto it = tunnels.find(key >> 1);
        if (it == tunnels.end()) continue;  // ended by an earlier event of this round
        if (events[i].events & EPOLLERR) {
          End(key >> 1);
          continue;
        }
        Tunnel& t = *it->second;
        const auto before = t.last;
        Run(key >> 1, t);
        // A hang-up that moved nothing would be reported again and again: the tunnel ends.
        if ((events[i].events & EPOLLHUP) && tunnels.count(key >> 1) && t.last == before) End(key >> 1);
      }
      for (auto& p : fresh) Admit(std::move(p));
      auto now = Clock::now();
      if (now >= next_sweep) {
        Sweep(now);
        next_sweep = now + std::chrono::seconds(1);
      }
    }
  }
};

// A non-positive idle time becomes one second.
TunnelLoop::TunnelLoop(int idle_seconds) : idle_seconds_(idle_seconds > 0 ? idle_seconds : 1) {}

TunnelLoop::~TunnelLoop() { Stop(); }

bool TunnelLoop::Start(std::size_t threads) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) {
    auto shard = std::make_unique<Shard>(*this);
    // The first shard that cannot start ends the loop of starts. The ones already running stay,
    // and one is enough.
    if (!shard->Start()) {
      shard->Stop();
      break;
    }
    shards_.push_back(std::move(shard));
  }
  return !shards_.empty();
}

void TunnelLoop::Stop() {
  for (auto& s : shards_) s->Stop();
  shards_.clear();
}

void TunnelLoop::Add(int a, int b, std::string bytes_ahead, std::shared_ptr<void> token) {
  MakeNonBlocking(a);
  MakeNonBlocking(b);
  // Counted before any path that closes the pair, so each decrement has its increment.
  ++open_;
  Shard::Pending p{a, b, std::move(bytes_ahead), std::move(token)};
  if (shards_.empty()) {
    CloseQuietly(a);
    CloseQuietly(b);
    --open_;
    return;
  }
  Shard& shard = *shards_[next_++ % shards_.size()];
  {
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (!shard.stopping) {
      shard.pending.push_back(std::move(p));
      shard.Wake();
      return;
    }
  }
  // The shard is stopping, so the pair was not queued and is closed here, outside the lock.
  shard.Drop(p);
}

}  // namespace sg
