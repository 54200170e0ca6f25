// One thread of the capture proxy with what Stop needs to reach it; shared by the files
// that make up CaptureProxy.
#pragma once

#include <memory>
#include <thread>

#include "capture/capture_proxy.h"

namespace sg {

struct CaptureProxy::Worker {
  std::thread thread;
  SocketServer* browser = nullptr;   // registered while open, so that Stop can shut it down
  SocketServer* upstream = nullptr;
  bool finished = false;
  // Set while the requests of an opened-up HTTPS tunnel are served: they all go there.
  const ConnectTarget* tunnel = nullptr;
  // The recording that opened that tunnel: its requests keep it even when recording is
  // switched off meanwhile.
  std::shared_ptr<const HttpsRecording> tunnel_https;
};

// Registers a connection's upstream socket, for as long as the scope lives, so that Stop
// can shut it down; a proxy that is stopping registers nothing (Registered() is false).
class CaptureProxy::UpstreamScope {
 public:
  UpstreamScope(CaptureProxy& proxy, Worker* self, SocketServer& upstream) : proxy_(proxy), self_(self) {
    std::lock_guard<std::mutex> lock(proxy_.mutex_);
    registered_ = !proxy_.stopping_;
    if (registered_) self_->upstream = &upstream;
  }
  // Registers nothing yet: Use names the socket once there is one.
  UpstreamScope(CaptureProxy& proxy, Worker* self) : proxy_(proxy), self_(self) {
    std::lock_guard<std::mutex> lock(proxy_.mutex_);
    registered_ = !proxy_.stopping_;
  }
  // Registers upstream instead of the socket before; false once the proxy is stopping.
  bool Use(SocketServer& upstream) {
    std::lock_guard<std::mutex> lock(proxy_.mutex_);
    if (!registered_ || proxy_.stopping_) return false;
    self_->upstream = &upstream;
    return true;
  }
  // Unregisters the socket before it is parked or closed.
  void Release() {
    std::lock_guard<std::mutex> lock(proxy_.mutex_);
    if (registered_) self_->upstream = nullptr;
  }
  ~UpstreamScope() {
    std::lock_guard<std::mutex> lock(proxy_.mutex_);
    if (registered_) self_->upstream = nullptr;
  }
  UpstreamScope(const UpstreamScope&) = delete;
  UpstreamScope& operator=(const UpstreamScope&) = delete;
  bool Registered() const { return registered_; }

 private:
  CaptureProxy& proxy_;
  Worker* self_;
  bool registered_ = false;
};

}  // namespace sg
