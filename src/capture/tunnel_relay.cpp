#include "capture/tunnel_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace sg {
namespace {

constexpr std::size_t kPipeChunk = 64 * 1024;

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// One direction of the tunnel, from -> to, through a pipe (splice) or a buffer.
struct Direction {
  int from = -1, to = -1;
  int pipe_r = -1, pipe_w = -1;
  bool use_splice = false;
  std::size_t in_pipe = 0;  // bytes waiting in the pipe
  std::string buffer;       // bytes waiting without a pipe (or sent ahead)
  bool eof = false;         // from has ended its sending
  bool shut = false;        // the end has been passed on to `to`
  bool failed = false;

  ~Direction() {
    if (pipe_r >= 0) ::close(pipe_r);
    if (pipe_w >= 0) ::close(pipe_w);
  }
  bool Pending() const { return in_pipe > 0 || !buffer.empty(); }
  bool Done() const { return shut || failed; }

  // Moves what can be moved now; true when any byte moved.
  bool Step() {
    bool moved = false;
    if (!buffer.empty()) {
      ssize_t w = ::send(to, buffer.data(), buffer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        buffer.erase(0, static_cast<std::size_t>(w));
        moved = true;
      } else if (w < 0 && !WouldBlock()) {
        failed = true;
        return moved;
      }
    }
    if (!eof && buffer.empty()) {
      if (use_splice && in_pipe < kPipeChunk) {
        ssize_t n = ::splice(from, nullptr, pipe_w, nullptr, kPipeChunk - in_pipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (n > 0) {
          in_pipe += static_cast<std::size_t>(n);
          moved = true;
        } else if (n == 0) {
          eof = true;
        } else if (errno == EINVAL && in_pipe == 0) {
          use_splice = false;  // these descriptors cannot splice: a buffer then
        } else if (!WouldBlock()) {
          failed = true;
          return moved;
        }
      }
      if (!use_splice) {
        char buf[kPipeChunk];
        ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          buffer.assign(buf, static_cast<std::size_t>(n));
          moved = true;
          ssize_t w = ::send(to, buffer.data(), buffer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          if (w > 0) buffer.erase(0, static_cast<std::size_t>(w));
          else if (w < 0 && !WouldBlock()) failed = true;
        } else if (n == 0) {
          eof = true;
        } else if (!WouldBlock()) {
          failed = true;
        }
      }
    }
    if (in_pipe > 0) {
      ssize_t n = ::splice(pipe_r, nullptr, to, nullptr, in_pipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        in_pipe -= static_cast<std::size_t>(n);
        moved = true;
      } else if (n < 0 && !WouldBlock()) {
        failed = true;
      }
    }
    if (eof && !Pending() && !shut && !failed) {
      ::shutdown(to, SHUT_WR);
      shut = true;
    }
    return moved;
  }
};

void NonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void Prepare(Direction& d, int from, int to) {
  d.from = from;
  d.to = to;
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    d.pipe_r = p[0];
    d.pipe_w = p[1];
    d.use_splice = true;
  }
}

}  // namespace

void RelayTunnel(int a, int b, const std::string& bytes_ahead, int idle_seconds, const std::atomic<bool>& stop) {
  NonBlocking(a);
  NonBlocking(b);
  Direction ab, ba;
  Prepare(ab, a, b);
  Prepare(ba, b, a);
  ab.buffer = bytes_ahead;
  auto last = std::chrono::steady_clock::now();
  while (!stop.load()) {
    bool moved = true;
    while (moved) {
      moved = false;
      if (!ab.Done()) moved = ab.Step() || moved;
      if (!ba.Done()) moved = ba.Step() || moved;
      if (moved) last = std::chrono::steady_clock::now();
    }
    if (ab.failed || ba.failed || (ab.Done() && ba.Done())) return;
    if (std::chrono::steady_clock::now() - last > std::chrono::seconds(idle_seconds)) return;
    auto events = [](const Direction& d, int fd) {
      short e = 0;
      if (d.from == fd && !d.eof && d.buffer.empty() && (!d.use_splice || d.in_pipe < kPipeChunk)) e |= POLLIN;
      if (d.to == fd && d.Pending()) e |= POLLOUT;
      return e;
    };
    pollfd p[2] = {{a, static_cast<short>(events(ab, a) | events(ba, a)), 0},
                   {b, static_cast<short>(events(ab, b) | events(ba, b)), 0}};
    if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
    // A broken socket is reported whatever was asked for; nothing more can pass.
    if ((p[0].revents | p[1].revents) & (POLLERR | POLLNVAL)) return;
  }
}

}  // namespace sg
