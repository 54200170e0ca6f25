#include "capture/splice_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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

}  // namespace

SpliceOutcome SpliceRelay(int from, int to, int spool_fd, std::uint64_t count, int send_timeout_seconds,
                          const std::function<bool(std::int64_t silent_seconds)>& keep_going,
                          const std::function<void(std::uint64_t moved, bool spool_ok)>& at_end,
                          const std::function<void()>& progress) {
  SpliceOutcome out;
  Pipe body, copy;
  if (!body.Open() || (spool_fd >= 0 && !copy.Open())) return out;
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
    // tee duplicates what the body pipe holds into the empty copy pipe, which has the
    // same capacity, so one call takes all of it.
    bool copied = spooling && ::tee(body.r, copy.w, got, SPLICE_F_NONBLOCK) == n;
    if (spooling && !copied) {
      spooling = false;
      out.spool_failed = true;
    }
    auto to_file = [&] {
      if (copied && !Drain(copy.r, spool_fd, got, send_timeout_seconds)) {
        spooling = false;
        out.spool_failed = true;
      }
    };
    const bool last = out.moved + got == count;
    // The browser gets each piece before the file does, so it is busy reading while the
    // file is written; only the last piece goes to the file first, and at_end is told,
    // so the file is complete before the browser has the whole response.
    if (last) {
      to_file();
      if (at_end) at_end(count, !out.spool_failed);
    }
    if (!Drain(body.r, to, got, send_timeout_seconds)) {
      out.end = SpliceEnd::SinkFailed;
      break;
    }
    if (!last) to_file();
    out.moved += got;
    if (progress && spooling && out.moved < count) progress();
  }
  return out;
}

}  // namespace sg
