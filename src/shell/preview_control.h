// sitegrab's preview server (port 4416) behind the ServerControl the shell drives. Each
// request reads the current site values and flags from AppState.
#pragma once

#include <memory>
#include <mutex>

#include "preview/preview_server.h"
#include "shell/app_state.h"
#include "shell/server_control.h"

namespace sg::shell {

class PreviewControl : public ServerControl {
 public:
  // types: the content-type source (the registry's); null: the built-in table.
  PreviewControl(AppState& state, const ContentTypeSource* types = nullptr, Notifier* notifier = nullptr);
  ~PreviewControl() override;

  ListenStatus Open() override;
  void Close() override;
  bool IsOpen() const override;
  int Port() const override;
  // "http://127.0.0.1:PORT/" once listening.
  std::string BaseAddress() const;

  // The values one request works with, read as one snapshot.
  preview::SiteSnapshot Snapshot() const;

 private:
  AppState& state_;
  const ContentTypeSource* types_;
  Notifier* notifier_;
  mutable std::mutex mutex_;
  std::unique_ptr<preview::PreviewServer> server_;
};

}  // namespace sg::shell
