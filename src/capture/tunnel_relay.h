// The byte relay of a plain CONNECT tunnel: what either side sends goes to the other,
// unchanged and unread, until both have finished sending (or one side breaks).
#pragma once

#include <atomic>
#include <string>

namespace sg {

// Relays between the sockets a and b; bytes_ahead (already read from a) are sent to b
// first. A side that ends its sending has that end passed on; the relay ends when both
// directions are done, when either socket fails, when neither side sent anything for
// idle_seconds, or within a second of stop. Moves the bytes inside the kernel (splice
// through a pipe per direction) where the system allows, else through a buffer.
// The sockets are made non-blocking.
void RelayTunnel(int a, int b, const std::string& bytes_ahead, int idle_seconds, const std::atomic<bool>& stop);

}  // namespace sg
