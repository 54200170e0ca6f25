/*
 * Relays one direction of a tunnel between two non-blocking sockets, either inside the kernel
 * through a pipe with splice or through a user-space string buffer, and falls back from the pipe
 * to the buffer when the sockets refuse to splice. Each Step call first flushes what is already
 * waiting, reads only once that is empty, and passes the sender's end on with a write shutdown
 * only after everything read has left. EventsFor tells the caller's poll loop which readiness
 * would let the next Step make progress, so Prepare, then repeated EventsFor and Step, is the
 * expected order.
 */
#include "capture/tunnel_relay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sg {
namespace {

// EINTR is treated like a full or empty socket: the call is simply tried again on the next Step
// instead of ending the direction.
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

TunnelDirection::~TunnelDirection() {
  if (pipe_r >= 0) ::close(pipe_r);
  if (pipe_w >= 0) ::close(pipe_w);
}

void TunnelDirection::Prepare(int from_fd, int to_fd, bool with_pipe) {
  from = from_fd;
  to = to_fd;
  int p[2];
  if (with_pipe && ::pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0) {
    pipe_r = p[0];
    pipe_w = p[1];
    use_splice = true;
  }
}

bool TunnelDirection::Step() {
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
    // The pipe holds at most kChunk bytes: with 40000 bytes already in it, only 25536 more are
    // asked for.
    if (use_splice && in_pipe < kChunk) {
      ssize_t n = ::splice(from, nullptr, pipe_w, nullptr, kChunk - in_pipe, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        in_pipe += static_cast<std::size_t>(n);
        moved = true;
      } else if (n == 0) {
        eof = true;
      } else if (errno == EINVAL && in_pipe == 0) {
        // Only when the pipe is still empty is falling back harmless, because no bytes are
        // stranded in it; the recv path below then runs in this same call.
        use_splice = false;  // these descriptors cannot splice: a buffer then
      } else if (!WouldBlock()) {
        failed = true;
        return moved;
      }
    }
    if (!use_splice) {
      char buf[kChunk];
      ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        moved = true;
        ssize_t w = ::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && !WouldBlock()) {
          failed = true;
        } else {
          // What the other side did not take yet waits here.
          std::size_t sent = w > 0 ? static_cast<std::size_t>(w) : 0;
          // If recv gets 65536 bytes and send takes 40000, the other 25536 go into buffer, and no
          // new reading happens until Step has flushed them.
          if (sent < static_cast<std::size_t>(n)) buffer.assign(buf + sent, static_cast<std::size_t>(n) - sent);
        }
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
  // Shutting down before every pending byte has left would make the receiver see the end early and
  // lose the tail of the stream.
  if (eof && !Pending() && !shut && !failed) {
    ::shutdown(to, SHUT_WR);
    shut = true;
    moved = true;
  }
  return moved;
}

short TunnelDirection::EventsFor(int fd) const {
  if (Done()) return 0;
  short e = 0;
  // Reading stops while bytes are still waiting, so each direction holds at most one chunk.
  if (from == fd && !eof && buffer.empty() && (!use_splice || in_pipe < kChunk)) e |= POLLIN;
  if (to == fd && Pending()) e |= POLLOUT;
  return e;
}

void MakeNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  // If the flags cannot be read, the descriptor is left as it is.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace sg
