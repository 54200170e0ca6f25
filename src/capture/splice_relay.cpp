#include "capture/splice_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/fs.h"

namespace sg {
namespace {

constexpr std::size_t kPipeSize = 1 << 20;

struct Pipe {
  int r = -1, w = -1;
  bool Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    r = fds[0];
    w = fds[1];
    ::fcntl(w, F_SETPIPE_SZ, static_cast<int>(kPipeSize));  // a smaller pipe works too
    return true;
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

// Makes a socket non-blocking for as long as this lives.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (flags_ >= 0) ::fcntl(fd_, F_SETFL, flags_);
  }

 private:
  int fd_;
  int flags_;
};

// splice into a socket whose peer has gone raises SIGPIPE, and splice has no
// MSG_NOSIGNAL: the signal is blocked on this thread while the relay runs, and one that
// the relay raised is taken off again before the old mask returns.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigpipe() {
    if (!was_pending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        timespec zero{0, 0};
        sigtimedwait(&pipe_, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Empties n bytes of the pipe into fd; false when fd fails or takes nothing in time.
bool Drain(int pipe_r, int fd, std::size_t n, int timeout_seconds) {
  while (n > 0) {
    ssize_t m = ::splice(pipe_r, nullptr, fd, nullptr, n, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (m > 0) {
      n -= static_cast<std::size_t>(m);
      continue;
    }
    if (m < 0 && errno == EINTR) continue;
    if (m < 0 && errno == EAGAIN) {
      if (!WaitFor(fd, POLLOUT, timeout_seconds * 1000)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Appends what the relay tees off the body pipe to the capture's file on a thread of
// its own, so that writing the file overlaps sending the same bytes to the browser.
// Each piece is teed into the next of a few copy pipes; the writer empties them in
// turn. A copy pipe takes a new piece only once it is empty: it has the body pipe's
// capacity, so one tee takes the whole piece. The writer reads through a buffer:
// reading a pipe and writing a file are plain copies, cheaper than splicing the pipe
// into the file, and the piece is there to be looked at while it is in the cache.
// Without a thread, each piece is written on the relay's.
class SpoolWriter {
 public:
  SpoolWriter(int fd, const std::function<void(std::string_view)>& progress) : fd_(fd), progress_(progress) {}
  ~SpoolWriter() { Stop(); }
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  // Opens the copy pipes; the body pipe shrinks to the smallest of them when the
  // system gave one less room, so that a copy pipe always has room for a whole piece.
  bool Open(int body_w) {
    int room = ::fcntl(body_w, F_GETPIPE_SZ);
    for (Pipe& p : copies_) {
      if (!p.Open()) return false;
      const int copy_room = ::fcntl(p.w, F_GETPIPE_SZ);
      if (copy_room < room) room = copy_room;
    }
    if (room <= 0) return false;
    return ::fcntl(body_w, F_GETPIPE_SZ) == room || ::fcntl(body_w, F_SETPIPE_SZ, room) == room;
  }
  // Copies the n bytes at the head of the body pipe into a copy pipe and hands them to
  // the writer; false when the copy cannot be made or a write has failed.
  bool Tee(int body_r, std::size_t n) {
    if (!started_) Start();
    const std::size_t k = next_tee_;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      emptied_.wait(hold, [&] { return pending_[k] == 0; });
      if (failed_) return false;
    }
    if (::tee(body_r, copies_[k].w, n, SPLICE_F_NONBLOCK) != static_cast<ssize_t>(n)) return false;
    next_tee_ = (k + 1) % kCopies;
    if (!thread_.joinable()) {
      pending_[k] = n;
      WriteOut(k);
      return !failed_;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      pending_[k] = n;
    }
    handed_.notify_one();
    return true;
  }
  // Every piece handed is in the file and looked at, and the thread has ended.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stop_ = true;
    }
    handed_.notify_one();
    thread_.join();
  }
  bool Failed() {
    std::lock_guard<std::mutex> hold(mutex_);
    return failed_;
  }

 private:
  static constexpr std::size_t kCopies = 4;

  void Start() {
    started_ = true;
    buffer_.reset(new char[kPipeSize]);
    try {
      thread_ = std::thread(&SpoolWriter::Run, this);
    } catch (const std::system_error&) {
      // no thread to spare: the pieces are written inline
    }
  }
  void Run() {
    std::size_t k = 0;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      handed_.wait(hold, [&] { return stop_ || pending_[k] > 0; });
      if (pending_[k] == 0) return;  // stopped, and nothing left: pieces are handed in turn
      hold.unlock();
      WriteOut(k);
      hold.lock();
      k = (k + 1) % kCopies;
    }
  }
  // Moves the piece in copy pipe k into the file, a buffer at a time. Once the pipe is
  // empty the relay may tee the piece after next into it: that one waits for its turn.
  void WriteOut(std::size_t k) {
    std::unique_lock<std::mutex> hold(mutex_);
    for (std::size_t left = pending_[k]; left > 0 && !failed_;) {
      const std::size_t want = left < kPipeSize ? left : kPipeSize;
      const bool ok = !failed_;
      hold.unlock();
      ssize_t n = ok ? ReadPipe(copies_[k].r, want) : -1;
      const bool written = n > 0 && fs::WriteAll(fd_, std::string_view(buffer_.get(), static_cast<std::size_t>(n)));
      hold.lock();
      if (!written) {
        // What the pipes hold stays unread: the relay tees no more once it hears of it.
        failed_ = true;
        for (std::size_t& p : pending_) p = 0;
      } else {
        pending_[k] -= static_cast<std::size_t>(n);
        left -= static_cast<std::size_t>(n);
      }
      emptied_.notify_all();
      if (!written || !progress_) continue;
      hold.unlock();
      progress_(std::string_view(buffer_.get(), static_cast<std::size_t>(n)));
      hold.lock();
    }
  }
  ssize_t ReadPipe(int pipe_r, std::size_t want) {
    for (;;) {
      ssize_t n = ::read(pipe_r, buffer_.get(), want);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !WaitFor(pipe_r, POLLIN, 5000)) return -1;
    }
  }

  const int fd_;
  const std::function<void(std::string_view)>& progress_;
  Pipe copies_[kCopies];
  std::size_t next_tee_ = 0;  // the relay's
  bool started_ = false;      // the relay's
  std::unique_ptr<char[]> buffer_;
  std::mutex mutex_;
  std::condition_variable handed_;   // a piece came, or Stop
  std::condition_variable emptied_;  // a copy pipe is empty again
  std::size_t pending_[kCopies] = {};  // bytes of each copy pipe not yet in the file
  bool stop_ = false;
  bool failed_ = false;
  std::thread thread_;
};

}  // namespace

SpliceOutcome SpliceRelay(int from, int to, int spool_fd, std::uint64_t count, int send_timeout_seconds,
                          const std::function<bool(std::int64_t silent_seconds)>& keep_going,
                          const std::function<void(std::uint64_t moved, bool spool_ok)>& at_end,
                          const std::function<void(std::string_view piece)>& progress) {
  SpliceOutcome out;
  Pipe body;
  SpoolWriter writer(spool_fd, progress);
  if (!body.Open() || (spool_fd >= 0 && !writer.Open(body.w))) return out;
  NonBlocking from_nb(from), to_nb(to);
  NoSigpipe no_sigpipe;
  bool spooling = spool_fd >= 0;
  auto last_byte = std::chrono::steady_clock::now();
  out.end = SpliceEnd::Done;
  while (out.moved < count) {
    std::uint64_t want64 = count - out.moved;
    std::size_t want = want64 < kPipeSize ? static_cast<std::size_t>(want64) : kPipeSize;
    ssize_t n = ::splice(from, nullptr, body.w, nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(from, POLLIN, 5000) &&
          !keep_going(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - last_byte)
                          .count())) {
        out.end = SpliceEnd::Stopped;
        break;
      }
      continue;
    }
    if (n < 0 && (errno == EINVAL || errno == ENOSYS) && out.moved == 0) {
      out.end = SpliceEnd::Unsupported;
      break;
    }
    if (n <= 0) {
      out.end = SpliceEnd::SourceClosed;
      break;
    }
    std::size_t got = static_cast<std::size_t>(n);
    last_byte = std::chrono::steady_clock::now();
    const bool last = out.moved + got == count;
    if (spooling && !writer.Tee(body.r, got)) {
      spooling = false;
      out.spool_failed = true;
    }
    // The browser gets each piece while the writer puts it into the file; only the last
    // piece waits until the file is whole, and at_end is told, so the file is complete
    // before the browser has the whole response.
    if (last) {
      writer.Stop();
      if (writer.Failed()) out.spool_failed = true;
      if (at_end) at_end(count, !out.spool_failed);
    }
    if (!Drain(body.r, to, got, send_timeout_seconds)) {
      out.end = SpliceEnd::SinkFailed;
      break;
    }
    out.moved += got;
  }
  writer.Stop();
  if (spool_fd >= 0 && writer.Failed()) out.spool_failed = true;
  return out;
}

}  // namespace sg
