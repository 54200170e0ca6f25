// Switching the computer off when a crawl completes. The real one belongs to the
// platform layer; tests hand in a fake that records the request.
#pragma once

namespace sg::crawler {

class PowerOff {
 public:
  virtual ~PowerOff() = default;
  // Asks the system to power off with force (running programs are closed without asking).
  virtual void PowerOffNow() = 0;
};

}  // namespace sg::crawler
