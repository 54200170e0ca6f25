// Datagrams on their way out of the relay's socket. The relay loop never waits for room
// in the send buffer: what does not fit at once waits here, in order, and goes out when
// the socket is writable again, while the loop goes on receiving. The queue is bounded
// in bytes; a datagram beyond the bound, or one the system refuses, is dropped and counted.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "hub/chat_relay.h"

namespace sg::hub {

class SendQueue {
 public:
  // What one attempt to send a datagram did: sent, no room in the buffer now, or refused.
  enum class Try { Sent, Full, Failed };
  using SendFn = std::function<Try(const Outgoing&)>;

  SendQueue(SendFn send, std::size_t max_bytes) : send_(std::move(send)), max_bytes_(max_bytes) {}

  // Sends what waits, then batch, until the buffer is full; the rest waits. Returns how
  // many datagrams were dropped.
  std::size_t Send(std::vector<Outgoing> batch);
  // Sends what waits until the buffer is full again. Returns how many were dropped.
  std::size_t Flush();

  bool Waiting() const { return !waiting_.empty(); }
  std::size_t WaitingBytes() const { return bytes_; }

 private:
  // False when the datagram found no room and must wait.
  bool TrySend(const Outgoing& out, std::size_t& dropped);
  void Keep(Outgoing out, std::size_t& dropped);

  SendFn send_;
  std::size_t max_bytes_;
  std::deque<Outgoing> waiting_;
  std::size_t bytes_ = 0;
};

}  // namespace sg::hub
