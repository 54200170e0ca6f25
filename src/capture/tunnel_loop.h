// The plain CONNECT tunnels of the capture proxy, relayed by a few event-loop threads
// instead of a connection thread each, so that tunnels that are open but silent (a
// browser keeps hundreds) hold no connection slot. Each tunnel moves its bytes through a
// buffer of its own, and only while bytes are on the way.
//
// Threads: Add may be called from any thread; the tunnels are spread over the loop
// threads, each with its own epoll set. A tunnel ends when both sides have finished
// sending, when either breaks, or when neither sent anything for the idle time; its two
// sockets are closed then and its token released (on the loop's thread). Stop closes every
// tunnel and joins the threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sg {

class TunnelLoop {
 public:
  explicit TunnelLoop(int idle_seconds);
  ~TunnelLoop();  // Stop
  TunnelLoop(const TunnelLoop&) = delete;
  TunnelLoop& operator=(const TunnelLoop&) = delete;

  // Starts threads loop threads (at least one). False when none could be started.
  bool Start(std::size_t threads);
  void Stop();
  // Takes over the connected sockets a and b (closed here whatever happens): bytes_ahead
  // (already read from a) go to b first. token is kept for as long as the tunnel is open.
  void Add(int a, int b, std::string bytes_ahead, std::shared_ptr<void> token);
  // Tunnels being relayed (and handed over but not yet taken up).
  std::size_t Open() const { return open_.load(); }

 private:
  struct Shard;
  const int idle_seconds_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> open_{0};
};

}  // namespace sg
