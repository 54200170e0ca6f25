/*
 * Owns the preview server behind the ServerControl interface and builds a new one on each Open
 * from AppState's network settings. Each request calls back into Snapshot, which reads AppState
 * afresh, so a changed site reaches requests without a restart. One mutex guards the server
 * pointer.
 */
#include "shell/preview_control.h"

namespace sg::shell {

PreviewControl::PreviewControl(AppState& state, const ContentTypeSource* types, Notifier* notifier)
    : state_(state), types_(types), notifier_(notifier) {}

PreviewControl::~PreviewControl() { Close(); }

preview::SiteSnapshot PreviewControl::Snapshot() const {
  // Made anew on each call from state_.Site() and the current flags.
  auto site = std::make_shared<preview::PreviewSite>();
  site->store = state_.MakeStoreContext(notifier_, types_);
  SiteValues values = state_.Site();
  site->site_domain = values.domain;
  site->https = values.https;
  site->online_browse = state_.online_browse;
  site->only_this_domain = state_.only_this_domain;
  return site;
}

ListenStatus PreviewControl::Open() {
  std::lock_guard lock(mutex_);
  // A running server is kept; a stopped one is replaced by a new server with the current settings.
  if (server_ && server_->Running()) return ListenStatus::Listening;
  preview::PreviewServerConfig config;
  config.profile = preview::PreviewProfile::Sitegrab();
  config.bind_address = state_.network.listen_address;
  config.port = state_.network.preview_port;
  // The callback holds this, so the server has to be stopped before the object goes; the
  // destructor's Close does that.
  config.site = [this] { return Snapshot(); };
  server_ = std::make_unique<preview::PreviewServer>(std::move(config));
  switch (server_->Start()) {
    case preview::StartResult::Started:
    case preview::StartResult::AlreadyRunning:
      return ListenStatus::Listening;
    case preview::StartResult::SocketFailed:
      return ListenStatus::CreateFailed;
    case preview::StartResult::BindFailed:
    case preview::StartResult::ListenFailed:
      return ListenStatus::BindFailed;
  }
  // Reached only for a StartResult outside the cases listed.
  return ListenStatus::BindFailed;
}

void PreviewControl::Close() {
  std::unique_ptr<preview::PreviewServer> server;
  {
    std::lock_guard lock(mutex_);
    server = std::move(server_);
  }
  // The server is moved out under the lock and stopped outside it, so IsOpen and Port calls from
  // other threads are not held up while it winds down.
  if (server) server->Stop();
}

bool PreviewControl::IsOpen() const {
  std::lock_guard lock(mutex_);
  return server_ && server_->Running();
}

int PreviewControl::Port() const {
  std::lock_guard lock(mutex_);
  if (server_ && server_->Running()) return server_->BoundPort();
  // Not running: the configured port is given rather than a bound one.
  return state_.network.preview_port;
}

std::string PreviewControl::BaseAddress() const {
  std::lock_guard lock(mutex_);
  return server_ && server_->Running() ? server_->BaseAddress() : std::string();
}

}  // namespace sg::shell
