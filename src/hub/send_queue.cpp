/*
 * Keeps the relay's datagrams in order. Send first drains the waiting deque through Flush, then
 * tries each new datagram only while nothing waits. A Full answer parks a datagram behind the
 * others until a later Flush.
 */
#include "hub/send_queue.h"

namespace sg::hub {

bool SendQueue::TrySend(const Outgoing& out, std::size_t& dropped) {
  switch (send_(out)) {
    case Try::Sent:
      return true;
    // A refused datagram is counted and reported as done, so Flush pops it instead of trying it
    // again forever.
    case Try::Failed:
      ++dropped;
      return true;
    case Try::Full:
      break;
  }
  return false;
}

void SendQueue::Keep(Outgoing out, std::size_t& dropped) {
  if (bytes_ + out.bytes.size() > max_bytes_) {
    ++dropped;
    return;
  }
  bytes_ += out.bytes.size();
  waiting_.push_back(std::move(out));
}

std::size_t SendQueue::Flush() {
  std::size_t dropped = 0;
  while (!waiting_.empty() && TrySend(waiting_.front(), dropped)) {
    bytes_ -= waiting_.front().bytes.size();
    waiting_.pop_front();
  }
  return dropped;
}

std::size_t SendQueue::Send(std::vector<Outgoing> batch) {
  std::size_t dropped = Flush();
  for (Outgoing& out : batch) {
    // Behind anything that waits, so that each member gets its datagrams in order.
    if (!waiting_.empty() || !TrySend(out, dropped)) Keep(std::move(out), dropped);
  }
  return dropped;
}

}  // namespace sg::hub
