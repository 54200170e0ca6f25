// The relay's send queue: what finds the send buffer full waits, in order, without
// holding up the caller, and goes out when there is room; the queue's bound drops and
// counts what passes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/send_queue.h"

namespace sg::hub {
namespace {

// A send buffer with room for a number of datagrams; a datagram "refused" is refused.
struct FakeSocket {
  std::size_t room = 0;
  std::vector<std::string> sent;
  SendQueue::Try Send(const Outgoing& o) {
    if (o.bytes == "refused") return SendQueue::Try::Failed;
    if (room == 0) return SendQueue::Try::Full;
    --room;
    sent.push_back(o.bytes);
    return SendQueue::Try::Sent;
  }
};

std::vector<Outgoing> Batch(std::initializer_list<const char*> texts) {
  std::vector<Outgoing> out;
  for (const char* t : texts) out.push_back({{"127.0.0.1", 4000}, t});
  return out;
}

TEST(SendQueue, WhatFindsNoRoomWaitsInOrderAndTheBoundDropsTheRest) {
  FakeSocket socket;
  SendQueue queue([&](const Outgoing& o) { return socket.Send(o); }, 16);  // bytes that may wait
  struct Step {
    const char* what;
    std::size_t room;                    // room made before the step
    std::vector<Outgoing> batch;         // sent in the step; empty: a flush
    std::size_t dropped;                 // returned by the step
    std::vector<std::string> sent;       // everything sent so far
    std::size_t waiting_bytes;
  } steps[] = {
      {"two fit, two wait", 2, Batch({"m001", "m002", "m003", "m004"}), 0, {"m001", "m002"}, 8},
      // A later batch goes behind what waits, even when there is room for it.
      {"behind the waiting ones", 1, Batch({"m005"}), 0, {"m001", "m002", "m003"}, 8},
      // A datagram the system refuses waits like any other and is counted when its turn comes.
      {"a refused one waits too", 0, Batch({"refused"}), 0, {"m001", "m002", "m003"}, 15},
      {"past the bound", 0, Batch({"m006", "m007"}), 2, {"m001", "m002", "m003"}, 15},
      {"room again: the rest in order", 10, {}, 1, {"m001", "m002", "m003", "m004", "m005"}, 0},
      {"nothing waits: straight out", 0, Batch({"m008"}), 0, {"m001", "m002", "m003", "m004", "m005", "m008"}, 0},
  };
  for (Step& s : steps) {
    SCOPED_TRACE(s.what);
    socket.room += s.room;
    const std::size_t dropped = s.batch.empty() ? queue.Flush() : queue.Send(std::move(s.batch));
    EXPECT_EQ(dropped, s.dropped);
    EXPECT_EQ(socket.sent, s.sent);
    EXPECT_EQ(queue.WaitingBytes(), s.waiting_bytes);
    EXPECT_EQ(queue.Waiting(), s.waiting_bytes > 0);
  }
}

}  // namespace
}  // namespace sg::hub
