// The byte relay of a plain CONNECT tunnel, one direction at a time: what either side
// sends goes to the other, unchanged and unread, and a side that ends its sending has
// that end passed on. The tunnel loop (tunnel_loop.h) drives both directions.
#pragma once

#include <poll.h>

#include <cstddef>
#include <string>

namespace sg {

// One direction of a tunnel, from -> to, through a pipe (splice) or a buffer. Both
// sockets are non-blocking; Step moves what can be moved without waiting.
struct TunnelDirection {
  static constexpr std::size_t kChunk = 64 * 1024;

  int from = -1, to = -1;
  int pipe_r = -1, pipe_w = -1;
  bool use_splice = false;
  std::size_t in_pipe = 0;  // bytes waiting in the pipe
  std::string buffer;       // bytes waiting without a pipe (or sent ahead)
  bool eof = false;         // from has ended its sending
  bool shut = false;        // the end has been passed on to `to`
  bool failed = false;

  TunnelDirection() = default;
  TunnelDirection(const TunnelDirection&) = delete;
  TunnelDirection& operator=(const TunnelDirection&) = delete;
  ~TunnelDirection();

  // Sets the ends; with_pipe: moves bytes inside the kernel when a pipe can be had.
  void Prepare(int from_fd, int to_fd, bool with_pipe);
  bool Pending() const { return in_pipe > 0 || !buffer.empty(); }
  bool Done() const { return shut || failed; }
  // Moves what can be moved now; true when any byte moved (or the end was passed on).
  bool Step();
  // The poll events this direction waits for on fd (one of its two ends).
  short EventsFor(int fd) const;
};

// Makes fd non-blocking.
void MakeNonBlocking(int fd);

}  // namespace sg
