/*
 * Keeps AppState's shared values behind one mutex: the site values as an immutable shared object
 * replaced whole, the save folder, and the HTTPS recording pointer. Store contexts are built from
 * one site snapshot plus the shared flags and locks.
 */
#include "shell/app_state.h"

#include <utility>

namespace sg::shell {

AppState::AppState() : site_(std::make_shared<const SiteValues>()) {}

SiteValues AppState::Site() const {
  std::shared_ptr<const SiteValues> snapshot;
  {
    std::lock_guard lock(mutex_);
    // Only the pointer is copied under the lock; the copy below reads an object no writer changes,
    // and snapshot keeps it alive if SetSite replaces site_ meanwhile.
    snapshot = site_;
  }
  return *snapshot;
}

void AppState::SetSite(SiteValues values) {
  // Built before locking, so the allocation and copy happen outside the mutex.
  auto next = std::make_shared<const SiteValues>(std::move(values));
  std::lock_guard lock(mutex_);
  site_ = std::move(next);
}

std::string AppState::SaveFolder() const {
  std::lock_guard lock(mutex_);
  return save_folder_;
}

void AppState::SetSaveFolder(std::string folder) {
  std::lock_guard lock(mutex_);
  save_folder_ = std::move(folder);
}

std::shared_ptr<const HttpsRecording> AppState::Https() const {
  std::lock_guard lock(mutex_);
  return https_;
}

void AppState::SetHttps(std::shared_ptr<const HttpsRecording> https) {
  // Declared before the lock, so old is destroyed after the lock is released and the previous
  // recording's last reference is dropped outside the mutex.
  std::shared_ptr<const HttpsRecording> old;
  std::lock_guard lock(mutex_);
  old = std::exchange(https_, std::move(https));
}

StoreContext AppState::MakeStoreContext(Notifier* notifier, const ContentTypeSource* types) const {
  // Site() is read once so host and folder come from the same values.
  SiteValues site = Site();
  StoreContext ctx;
  ctx.site_host = site.host;
  ctx.site_folder = site.folder;
  ctx.indexed = true;  // made by the first write only: a copy that is only served stays as it is
  ctx.process_page_parameters = process_page_parameters.load();
  ctx.limits = path_limits;
  ctx.notifier = notifier;
  ctx.store_lock = &store_lock;
  ctx.content_types = types;
  return ctx;
}

}  // namespace sg::shell
