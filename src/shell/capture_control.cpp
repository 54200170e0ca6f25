/*
 * Owns the shell's capture proxy and rebuilds it on demand. Open keeps a listening proxy, or stops
 * the old one and starts a fresh one from the network settings, handing it AppState's shared
 * counter and a callback that snapshots the site, flags and HTTPS recording for each request.
 * Close only stops accepting; Stop and the destructor take the proxy out under the lock and stop
 * it after releasing it.
 */
#include "shell/capture_control.h"

namespace sg::shell {

CaptureControl::CaptureControl(AppState& state, Notifier* notifier, const ContentTypeSource* types)
    : state_(state), notifier_(notifier), types_(types) {}

CaptureControl::~CaptureControl() { Stop(); }

void CaptureControl::Stop() {
  std::unique_ptr<CaptureProxy> proxy;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock so the proxy's Stop, which joins its workers, runs without holding
    // mutex_ and IsOpen or Port can still answer meanwhile.
    proxy = std::move(proxy_);
  }
  if (proxy) proxy->Stop();
}

CaptureSnapshot CaptureControl::Snapshot() const {
  // Called by the proxy on a worker thread for every request it serves.
  CaptureSnapshot snap;
  snap.store = state_.MakeStoreContext(notifier_, types_);
  snap.site_domain = state_.Site().domain;
  snap.only_this_domain = state_.only_this_domain;
  snap.gzip_decoding = state_.gzip_decoding;
  snap.https = state_.Https();
  return snap;
}

ListenStatus CaptureControl::Open() {
  std::unique_ptr<CaptureProxy> old;
  std::lock_guard lock(mutex_);
  if (proxy_ && proxy_->Listening()) return ListenStatus::Listening;
  old = std::move(proxy_);
  if (old) old->Stop();
  CaptureProxyConfig config;
  config.bind_address = state_.network.listen_address;
  config.port = state_.network.proxy_port;
  config.tunnel_ports = tunnel_ports;
  config.https = https;
  config.recorder = recorder;
  proxy_ = std::make_unique<CaptureProxy>(
      config, [this] { return Snapshot(); },
      [this](std::uint32_t counter) {
        if (on_request) on_request(counter);
      });
  // The counter lives in AppState, so the count carries over when Open replaces the proxy.
  proxy_->UseCounter(&state_.capture_counter, &state_.capture_counter_lock);
  if (proxy_->Start()) return ListenStatus::Listening;
  // Every failure other than CreateFailed, ListenFailed included, is reported as BindFailed.
  return proxy_->StartResult() == ProxyStartResult::CreateFailed ? ListenStatus::CreateFailed
                                                                  : ListenStatus::BindFailed;
}

void CaptureControl::Close() {
  std::lock_guard lock(mutex_);
  if (proxy_) proxy_->StopAccepting();
}

bool CaptureControl::IsOpen() const {
  std::lock_guard lock(mutex_);
  return proxy_ && proxy_->Listening();
}

int CaptureControl::Port() const {
  std::lock_guard lock(mutex_);
  if (proxy_ && proxy_->Listening()) return proxy_->Port();
  // When closed, the configured port is returned instead of the one the proxy bound.
  return state_.network.proxy_port;
}

}  // namespace sg::shell
