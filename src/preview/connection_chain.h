// The chain of connection threads: a thread that accepts a connection first makes sure
// a successor waits in Accept, then serves the connection (every request on it) and
// closes it. So there is always a thread in Accept plus one per open connection.
//
// How successors are provided: a thread that has served its connection goes back to
// Accept itself instead of ending, as long as few threads are waiting there; so the
// thread that returns from Accept usually finds a successor already waiting and starts
// none. A new thread is made only when nobody else waits in Accept. Under load a thread
// finds the next connection queued and takes it without sleeping, and no per-request
// lock or wake-up is needed.
//
// An Accept failure ends that thread without a successor. Threads that are serving a
// connection at that moment still return to Accept afterwards, so a momentary shortage
// of descriptors does not end the server for good; with none left, accepting ends.
//
// Stop shuts the listener down (every thread waiting in Accept returns), shuts down the
// connections being served (so a thread waiting thousands of seconds for a silent peer
// wakes at once) and joins every thread. No thread outlives the chain.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "net/socket_server.h"

namespace sg::preview {

class ConnectionChain {
 public:
  // Runs on a connection thread; the chain closes the connection afterwards.
  using ServeFn = std::function<void(SocketServer& connection)>;

  // The listener must stay alive until Stop has returned.
  ConnectionChain(SocketServer& listener, ServeFn serve);
  ~ConnectionChain();
  ConnectionChain(const ConnectionChain&) = delete;
  ConnectionChain& operator=(const ConnectionChain&) = delete;

  void Start();  // starts the first connection thread
  void Stop();   // idempotent; not from a connection thread
  // False once no thread waits in Accept any more, or Stop ran.
  bool Accepting() const;

 private:
  struct Worker {
    std::thread thread;
    std::mutex mutex;                // guards active against Stop's shutdown
    SocketServer* active = nullptr;  // the connection being served
    std::atomic<bool> finished{false};
  };

  void Run(Worker* self);
  void StartThread();  // with mutex_ held
  void ReapFinished();

  SocketServer& listener_;
  ServeFn serve_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> waiting_{0};  // threads in (or about to enter) Accept
  mutable std::mutex mutex_;     // guards workers_ and started_
  bool started_ = false;
  std::list<std::unique_ptr<Worker>> workers_;
  std::atomic<int> finished_count_{0};

  // A thread that has served its connection ends instead of waiting in Accept again
  // when this many already wait there.
  static constexpr int kMaxWaiting = 32;
};

}  // namespace sg::preview
