// One thread of the capture proxy with what Stop needs to reach it; shared by the files
// that make up CaptureProxy.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "capture/capture_proxy.h"

namespace sg {

struct CaptureProxy::Worker {
  std::thread thread;
  // Guards browser and upstream. Each thread registers its sockets under a lock of its
  // own, so that a request's registering never waits for another connection; Stop sets
  // stopping_ first and then takes each worker's lock, so that a socket is either seen by
  // Stop or never registered.
  std::mutex lock;
  SocketServer* browser = nullptr;   // registered while open, so that Stop can shut it down
  SocketServer* upstream = nullptr;
  bool finished = false;
  // Set while the requests of an opened-up HTTPS tunnel are served: they all go there.
  const ConnectTarget* tunnel = nullptr;
  // The recording that opened that tunnel: its requests keep it even when recording is
  // switched off meanwhile.
  std::shared_ptr<const HttpsRecording> tunnel_https;
  // What the origin's answers are received into, one segment at a time; made once for
  // the thread, so that an exchange allocates and clears nothing for its receiving.
  std::unique_ptr<char[]> segment;
  std::size_t segment_size = 0;
};

// Registers a connection's upstream socket, for as long as the scope lives, so that Stop
// can shut it down; a proxy that is stopping registers nothing (Registered() is false).
class CaptureProxy::UpstreamScope {
 public:
  UpstreamScope(CaptureProxy& proxy, Worker* self, SocketServer& upstream) : proxy_(proxy), self_(self) {
    std::lock_guard<std::mutex> lock(self_->lock);
    registered_ = !proxy_.stopping_;
    if (registered_) self_->upstream = &upstream;
  }
  // Registers nothing yet: Use names the socket once there is one.
  UpstreamScope(CaptureProxy& proxy, Worker* self) : proxy_(proxy), self_(self) {
    registered_ = !proxy_.stopping_;
  }
  // Registers upstream instead of the socket before; false once the proxy is stopping.
  bool Use(SocketServer& upstream) {
    std::lock_guard<std::mutex> lock(self_->lock);
    if (!registered_ || proxy_.stopping_) return false;
    self_->upstream = &upstream;
    return true;
  }
  // Unregisters the socket before it is parked or closed.
  void Release() {
    // Only this thread writes the pointer, so reading it needs no lock.
    if (!registered_ || !self_->upstream) return;
    std::lock_guard<std::mutex> lock(self_->lock);
    self_->upstream = nullptr;
  }
  ~UpstreamScope() { Release(); }
  UpstreamScope(const UpstreamScope&) = delete;
  UpstreamScope& operator=(const UpstreamScope&) = delete;
  bool Registered() const { return registered_; }

 private:
  CaptureProxy& proxy_;
  Worker* self_;
  bool registered_ = false;
};

}  // namespace sg
