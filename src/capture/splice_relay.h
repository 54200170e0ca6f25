// Moving body bytes from the origin to the browser inside the kernel (splice), with a
// copy into the capture's temporary file (tee), so a large download passes the proxy
// without being copied through its memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace sg {

enum class SpliceEnd {
  Done,          // count bytes moved
  SourceClosed,  // the origin closed (or failed) first
  SinkFailed,    // the browser has gone, or did not take bytes within the time-out
  Stopped,       // keep_going said no while the origin was silent
  Unsupported,   // the system cannot splice these descriptors; nothing was moved
};

struct SpliceOutcome {
  SpliceEnd end = SpliceEnd::Unsupported;
  std::uint64_t moved = 0;  // bytes that reached the browser
  bool spool_failed = false;  // the copy into spool_fd broke off (the relay went on)
};

// Moves up to count bytes (UINT64_MAX: until the origin closes) from the socket `from`
// to the socket `to`; when spool_fd >= 0, the same bytes are appended to it. While the
// origin is silent, keep_going is asked every few seconds with the seconds since its
// last byte; a browser that takes nothing for send_timeout_seconds ends the relay. When
// all count bytes have come, at_end is called once (with the bytes moved and whether the
// copy is intact) after the last piece is in the file and before it goes to the browser;
// the outcome's moved then counts that piece too. progress is given every piece as it
// went into the file, in order, on the thread that writes the file (the caller's only
// when no thread could be started), while the relay goes on; it has returned for the
// last time before at_end is called and before SpliceRelay returns.
SpliceOutcome SpliceRelay(int from, int to, int spool_fd, std::uint64_t count, int send_timeout_seconds,
                          const std::function<bool(std::int64_t silent_seconds)>& keep_going,
                          const std::function<void(std::uint64_t moved, bool spool_ok)>& at_end = {},
                          const std::function<void(std::string_view piece)>& progress = {});

}  // namespace sg
