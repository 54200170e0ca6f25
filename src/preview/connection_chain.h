// The chain of connection threads. The threads that are not serving wait together in one
// epoll set, which holds the listening socket and every kept-open connection between two
// of its requests (a parked connection). A thread woken by a new connection, or by the
// next request on a parked one, serves it and parks it again, then goes back to the set.
// Under load a waking thread finds the next ready connection at once, so a request on a
// kept-open connection costs no wake-up of a thread of its own, and no thread waits for
// one silent connection.
//
// How successors are provided: a thread that takes an event while nobody else waits in
// the set starts one before it serves, so a long request (a download for the fill-in, a
// slow client, a first request that takes its time) never holds up the others. A thread
// that has served goes back to the set unless many already wait there, in which case it
// ends; so there is always a thread waiting, plus one per connection being served.
//
// A parked connection that stays silent for idle_seconds is closed: a timer in the set
// wakes one waiting thread each second to look. An accept that fails for want of
// descriptors ends that thread without a successor; threads serving at that moment come
// back to the set afterwards, so a momentary shortage does not end the server for good.
//
// Stop wakes every waiting thread (an event in the set that stays readable), shuts down
// the connections being served (a thread waiting for a silent peer wakes at once), joins
// every thread and closes the parked connections. No thread outlives the chain.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/socket_server.h"

namespace sg::preview {

class ConnectionChain {
 public:
  // Runs on a connection thread, for a new connection (resumed false) or for a parked
  // one whose next request has begun to arrive. True: the connection is open and has
  // nothing more to answer now; it is parked until its next request. False: the chain
  // closes it.
  using ServeFn = std::function<bool(SocketServer& connection, bool resumed)>;

  // The listener must stay alive until Stop has returned; it is made non-blocking.
  ConnectionChain(SocketServer& listener, ServeFn serve, int idle_seconds);
  ~ConnectionChain();
  ConnectionChain(const ConnectionChain&) = delete;
  ConnectionChain& operator=(const ConnectionChain&) = delete;

  void Start();  // starts the first connection thread
  void Stop();   // idempotent; not from a connection thread
  // False once no thread waits for connections any more, or Stop ran.
  bool Accepting() const;

 private:
  struct Worker {
    std::thread thread;
    std::mutex mutex;                // guards active against Stop's shutdown
    SocketServer* active = nullptr;  // the connection being served
    std::atomic<bool> finished{false};
  };
  // A parked connection's place. Its state: 0 while a thread owns the connection (or the
  // place is free), the generation of the parking while parked, with kArming added while
  // the parking thread still registers it. Whoever changes a generation to 0 owns the
  // connection: the thread its request woke, or the sweep that closes it.
  struct Slot {
    std::atomic<std::uint32_t> state{0};
    std::atomic<std::int64_t> deadline{0};  // steady clock, nanoseconds
    int fd = -1;                            // written by the owner only
    std::uint32_t generation = 0;
    bool registered = false;  // in the epoll set already (it stays there until closed)
  };
  static constexpr std::uint32_t kArming = 0x80000000u;

  void Run(Worker* self);
  void StartThread();  // with mutex_ held
  void ReapFinished();
  Slot& SlotAt(std::uint32_t index);
  // Hands a served connection to the set; slot is its place or -1 for none yet.
  void Park(SocketServer& connection, std::int64_t& slot);
  void FreeSlot(std::uint32_t index);
  // Closes the parked connections whose time is up.
  void Sweep();

  SocketServer& listener_;
  ServeFn serve_;
  const int idle_seconds_;
  int epoll_ = -1;
  int wake_ = -1;   // eventfd, readable from Stop on
  int timer_ = -1;  // timerfd, each second
  std::atomic<bool> stopping_{false};
  std::atomic<int> waiting_{0};  // threads in (or about to enter) the wait
  mutable std::mutex mutex_;     // guards workers_ and started_
  bool started_ = false;
  std::list<std::unique_ptr<Worker>> workers_;
  std::atomic<int> finished_count_{0};
  std::mutex slots_mutex_;  // guards slots_ and free_slots_ (not the slots' own fields)
  std::vector<std::unique_ptr<Slot>> slots_;
  std::vector<std::uint32_t> free_slots_;
  std::mutex sweep_mutex_;

  // A thread that has served ends instead of waiting again when this many already wait.
  static constexpr int kMaxWaiting = 32;
};

}  // namespace sg::preview
