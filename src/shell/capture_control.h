// The capture proxy (port 8888) behind the ServerControl the shell drives. Each request
// reads the current site values and flags from AppState and counts in its counter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture_proxy.h"
#include "shell/app_state.h"
#include "shell/server_control.h"

namespace sg::shell {

class CaptureControl : public ServerControl {
 public:
  // types: the content-type source the store uses (the registry's); null: built-in.
  explicit CaptureControl(AppState& state, Notifier* notifier = nullptr, const ContentTypeSource* types = nullptr);
  ~CaptureControl() override;

  // Opening after a close makes a new listener; the old proxy's connections end first.
  ListenStatus Open() override;
  // Closes the listener; connections being served finish on their own.
  void Close() override;
  // Ends the proxy: the listener and every connection, each thread joined (an exchange
  // being handed to the store or the archive is finished first). Open starts anew.
  void Stop();
  bool IsOpen() const override;
  int Port() const override;

  CaptureSnapshot Snapshot() const;

  // Runs on the proxy's connection thread with the counter after each forwarded
  // request (the counter lock is held); set before Open.
  std::function<void(std::uint32_t)> on_request;
  // CONNECT: ports allowed besides 443, and HTTPS recording for every capture (null:
  // tunnels only, unless AppState's recording, which a capture start switches, is set).
  // Set before Open.
  std::vector<int> tunnel_ports;
  std::shared_ptr<HttpsRecording> https;
  // Every exchange the proxy relays goes to it too (an archive); null: none. Set before
  // Open; it must outlive the proxy.
  WireRecorder* recorder = nullptr;

 private:
  AppState& state_;
  Notifier* notifier_;
  const ContentTypeSource* types_;
  mutable std::mutex mutex_;
  std::unique_ptr<CaptureProxy> proxy_;
};

}  // namespace sg::shell
