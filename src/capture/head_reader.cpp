/*
 * Runs one epoll thread that holds browser connections until a whole request head, or for resume
 * connections a first byte, has arrived, then passes the descriptor to on_ready_. Other threads
 * only touch the mutex-guarded pending_, stopping_ and room_wanted_, and write to an eventfd to
 * wake the loop. Loop admits pending entries into conns_ through Admit, reads ready sockets with
 * ReadFrom and closes expired ones with Sweep. conns_ belongs to the reader thread until Stop has
 * joined it.
 */
#include "capture/head_reader.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace sg {
namespace {

constexpr std::size_t kReadPiece = 16 * 1024;

// RFC 9112 2.2: empty lines before a request line are skipped.
void SkipEmptyLines(std::string& buffer) {
  // Only whole CRLF pairs are skipped; a lone trailing "\r" stays until its "\n" comes.
  std::size_t n = 0;
  while (n + 1 < buffer.size() && buffer[n] == '\r' && buffer[n + 1] == '\n') n += 2;
  buffer.erase(0, n);
}

void CloseQuietly(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

}  // namespace

HeadReader::HeadReader(HeadReaderLimits limits, ReadyFn on_ready)
    : limits_(limits), on_ready_(std::move(on_ready)) {}

HeadReader::~HeadReader() { Stop(); }

bool HeadReader::Start() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Descriptors already made on a failed start are left for Stop, which the destructor calls, to
  // close.
  if (epoll_fd_ < 0 || wake_fd_ < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = wake_fd_;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev) != 0) return false;
  try {
    // Loop uses epoll_fd_ and wake_fd_ from its first pass, so both are set up before the thread
    // starts.
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void HeadReader::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Add and AddWaitingForBytes check this flag under the same lock, so nothing is queued after
    // it is set. The eventfd write then wakes Loop out of epoll_wait, where it sees the flag and
    // returns.
    stopping_ = true;
  }
  if (wake_fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  // The thread has gone: what it watched and what never reached it is closed here.
  for (auto& [fd, c] : conns_) CloseQuietly(fd);
  conns_.clear();
  std::vector<Pending> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(pending_);
    // Nothing waits any more, so Waiting reports zero.
    waiting_ = 0;
  }
  for (auto& p : left) CloseQuietly(p.fd);
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  epoll_fd_ = wake_fd_ = -1;
}

void HeadReader::Add(int fd, std::string buffered, bool kept_open) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With no running thread, nothing would ever take the entry, so the connection is closed at
    // once.
    if (stopping_ || !thread_.joinable()) {
      CloseQuietly(fd);
      return;
    }
    pending_.push_back({fd, std::move(buffered), kept_open, nullptr, 0});
  }
  std::uint64_t one = 1;
  // The wake makes Loop take the new entry now instead of after its 250 ms epoll timeout.
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void HeadReader::AddWaitingForBytes(int fd, std::shared_ptr<ResumeState> resume, int timeout_seconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ || !thread_.joinable()) {
      CloseQuietly(fd);
      return;
    }
    pending_.push_back({fd, {}, false, std::move(resume), timeout_seconds});
  }
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void HeadReader::MakeRoom(std::size_t n) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Requests add up until Loop takes the total and zeroes it.
    room_wanted_ += n;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(wake_fd_, &one, sizeof one);
}

std::size_t HeadReader::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Connections watched as of the loop's last pass, plus those queued but not yet admitted.
  return waiting_ + pending_.size();
}

void HeadReader::Forget(int fd) {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  // Erasing destroys the Conn, so a caller holding a reference to it must not use it after this.
  conns_.erase(fd);
}

void HeadReader::CloseConn(int fd) {
  Forget(fd);
  CloseQuietly(fd);
}

bool SplitRequestHead(std::string& buffer, std::size_t max_head, std::string& head, bool& too_large) {
  SkipEmptyLines(buffer);
  std::size_t end = buffer.find("\r\n\r\n");
  too_large = false;
  // A head whose blank line ends exactly at max_head is taken. With 65,536, one ending at byte
  // 65,537 is refused, and too_large is then already true because the buffer holds at least that
  // many bytes.
  if (end != std::string::npos && end + 4 <= max_head) {
    head.assign(buffer, 0, end + 4);
    buffer.erase(0, end + 4);
    return true;
  }
  too_large = buffer.size() > max_head;
  return false;
}

bool HeadReader::TryHandOn(Conn& c) {
  if (!c.started) {
    SkipEmptyLines(c.buffer);
    // Only empty lines so far: the head's clock does not start, and the connection keeps its wait
    // deadline.
    if (c.buffer.empty()) return false;
    // The head's time runs from its first byte, however long the connection was idle.
    c.started = true;
    c.deadline = Clock::now() + std::chrono::seconds(limits_.head_timeout);
  }
  std::size_t end = c.buffer.find("\r\n\r\n");
  ReadyHead ready;
  ready.fd = c.fd;
  if (end != std::string::npos && end + 4 <= limits_.max_head) {
    ready.head = c.buffer.substr(0, end + 4);
    ready.rest = c.buffer.substr(end + 4);
  } else if (c.buffer.size() > limits_.max_head) {
    ready.too_large = true;
  } else {
    // Neither whole nor over the limit: keep reading.
    return false;
  }
  // Removing the entry before the callback leaves the descriptor to the callback alone.
  Forget(c.fd);  // c is gone after this
  on_ready_(std::move(ready));
  return true;
}

bool HeadReader::ReadFrom(Conn& c) {
  if (c.resume) {
    // Only whether a byte has come: the thread that takes the connection reads it.
    char byte;
    // MSG_PEEK leaves the byte in the socket for the thread that takes the connection.
    ssize_t n = ::recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    // Zero is the peer's orderly close; below zero is any other error.
    if (n <= 0) {
      CloseConn(c.fd);
      return false;
    }
    ReadyHead ready;
    ready.fd = c.fd;
    ready.resume = std::move(c.resume);
    Forget(c.fd);  // c is gone after this
    on_ready_(std::move(ready));
    return false;
  }
  char piece[kReadPiece];
  // One head at most is wanted: reading stops a little past the limit.
  while (c.buffer.size() <= limits_.max_head) {
    ssize_t n = ::recv(c.fd, piece, sizeof piece, MSG_DONTWAIT);
    if (n > 0) {
      c.buffer.append(piece, static_cast<std::size_t>(n));
      continue;
    }
    // The socket is drained for now; what was read is checked below.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0 && errno == EINTR) continue;
    // A browser that ended its sending right after a whole request (shutdown(SHUT_WR))
    // still waits for the answer: what it sent is served. Closed (or broken) before a
    // whole head came: nothing to answer.
    if (n == 0 && TryHandOn(c)) return false;
    CloseConn(c.fd);
    return false;
  }
  // Keeps watching unless the head was handed on.
  return !TryHandOn(c);
}

void HeadReader::CloseOldest() {
  auto oldest = conns_.begin();
  for (auto it = conns_.begin(); it != conns_.end(); ++it)
    if (it->second.since < oldest->second.since) oldest = it;
  // On an empty map begin equals end and nothing is closed.
  if (oldest != conns_.end()) CloseConn(oldest->first);
}

void HeadReader::Admit(Pending p) {
  auto now = Clock::now();
  // Full: the connection that has waited longest makes room.
  if (conns_.size() >= limits_.max_waiting) CloseOldest();
  Conn c;
  c.fd = p.fd;
  c.buffer = std::move(p.buffered);
  c.since = now;
  c.resume = std::move(p.resume);
  // A resume connection waits its given timeout, a kept-open one keep_alive_wait, and a new one
  // first_wait.
  const int wait = c.resume ? p.timeout_seconds : p.kept_open ? limits_.keep_alive_wait : limits_.first_wait;
  c.deadline = now + std::chrono::seconds(wait);
  // insert_or_assign replaces a stale entry whose descriptor number was reused.
  auto [it, fresh] = conns_.insert_or_assign(p.fd, std::move(c));
  (void)fresh;
  // A whole head already buffered is handed on without touching epoll. A resume connection always
  // waits for epoll, since its byte must come from the socket.
  if (!it->second.resume && TryHandOn(it->second)) return;
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.fd = p.fd;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, p.fd, &ev) != 0) {
    conns_.erase(p.fd);
    CloseQuietly(p.fd);
  }
}

void HeadReader::Sweep(Clock::time_point now) {
  // Descriptors are collected first because CloseConn erases from conns_ while it is being walked.
  std::vector<int> expired;
  for (auto& [fd, c] : conns_)
    if (now >= c.deadline) expired.push_back(fd);
  for (int fd : expired) CloseConn(fd);
}

void HeadReader::Loop() {
  constexpr int kMaxEvents = 256;
  epoll_event events[kMaxEvents];
  auto next_sweep = Clock::now();
  for (;;) {
    // The 250 ms timeout lets deadlines be swept even when no socket is active.
    int n = ::epoll_wait(epoll_fd_, events, kMaxEvents, 250);
    std::vector<Pending> fresh;
    std::size_t room = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      fresh.swap(pending_);
      room = room_wanted_;
      room_wanted_ = 0;
    }
    // Room is made before reading and admitting, so the closes count against connections that were
    // already waiting.
    for (; room > 0 && !conns_.empty(); --room) CloseOldest();
    for (int i = 0; i < n; ++i) {
      int fd = events[i].data.fd;
      if (fd == wake_fd_) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wake_fd_, &count, sizeof count);
        continue;
      }
      auto it = conns_.find(fd);
      if (it != conns_.end()) ReadFrom(it->second);
    }
    for (auto& p : fresh) Admit(std::move(p));
    auto now = Clock::now();
    if (now >= next_sweep) {
      // Sweeping is spaced at least 250 ms apart, however often events wake the loop.
      Sweep(now);
      next_sweep = now + std::chrono::milliseconds(250);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Published under the lock for Waiting on other threads.
    waiting_ = conns_.size();
  }
}

}  // namespace sg
