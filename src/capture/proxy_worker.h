// One thread of the capture proxy with what Stop needs to reach it; shared by the files
// that make up CaptureProxy.
#pragma once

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
};

}  // namespace sg
