// The chain of connection threads: the thread that accepts a connection first starts its
// successor (which waits in Accept), then serves its one connection and closes it. So
// there is always one thread in Accept plus one per open connection. An Accept failure
// ends the chain without a successor.
//
// A thread that has served its connection parks instead of ending, and "starting the
// successor" wakes a parked thread when there is one; a new thread is made only when
// none is free. The order stays the same; the price of a thread start is paid once per
// peak connection instead of once per request.
//
// Stop shuts the listener down (which ends the thread waiting in Accept), shuts down the
// connections being served (so a thread waiting thousands of seconds for a silent peer
// wakes at once) and joins every thread. No thread outlives the chain.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "proxy/socket_server.h"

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
  void Stop();   // idempotent
  // False once an Accept failed or Stop ran.
  bool Accepting() const;
  // Threads currently alive (serving, accepting or parked); for tests.
  std::size_t ThreadCount() const;

 private:
  struct Worker {
    std::thread thread;
    SocketServer* active = nullptr;  // the connection being served, guarded by mutex_
    bool wake = false;
    bool finished = false;
    std::condition_variable cv;
  };

  void Run(Worker* self);
  void StartSuccessor();  // called with mutex_ held
  void ReapFinished(std::unique_lock<std::mutex>& lock);

  SocketServer& listener_;
  ServeFn serve_;
  mutable std::mutex mutex_;
  bool started_ = false;
  bool stopping_ = false;
  bool chain_ended_ = false;
  std::list<std::unique_ptr<Worker>> workers_;
  std::list<Worker*> parked_;
  std::size_t finished_count_ = 0;

  // Parked threads beyond this end instead of waiting; they are joined later.
  static constexpr std::size_t kMaxParked = 64;
};

}  // namespace sg::preview
