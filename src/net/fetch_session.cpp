#include "net/fetch_session.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

namespace sg {

void FetchGlobalInit();  // http_fetcher.cpp

struct FetchShare::Impl {
  CURLSH* share = nullptr;
  bool cookies = false;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

namespace {

// curl calls these around every use of the shared data, from the threads of the
// sessions; each kind of data has a lock of its own.
void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<FetchShare::Impl*>(user)->locks[data].lock();
}

void UnlockShared(CURL*, curl_lock_data data, void* user) {
  static_cast<FetchShare::Impl*>(user)->locks[data].unlock();
}

}  // namespace

FetchShare::FetchShare(bool share_cookies) : impl_(std::make_unique<Impl>()) {
  FetchGlobalInit();
  impl_->share = curl_share_init();
  if (!impl_->share) return;
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, LockShared);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, UnlockShared);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (share_cookies) impl_->cookies = curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) == CURLSHE_OK;
}

bool FetchShare::LoadCookies(const std::string& file) {
  if (!impl_->share || !impl_->cookies) return false;
  // curl reads the file without saying whether it could: the test is made here.
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return false;
  std::fclose(f);
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  // A handle on the share reads the file into the shared jar, once, now.
  bool ok = curl_easy_setopt(curl, CURLOPT_SHARE, impl_->share) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_COOKIEFILE, file.c_str()) == CURLE_OK &&
            curl_easy_setopt(curl, CURLOPT_COOKIELIST, "RELOAD") == CURLE_OK;
  curl_easy_cleanup(curl);
  return ok;
}

// The sessions hold the share, so every handle that used it is gone by now.
FetchShare::~FetchShare() {
  if (impl_->share) curl_share_cleanup(impl_->share);
}

FetchSession::FetchSession(std::shared_ptr<FetchShare> share) : share_(std::move(share)) {}

FetchSession::~FetchSession() { Drop(); }

void FetchSession::Drop() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));  // closes its connections
  curl_ = nullptr;
  opened_unchecked_ = false;
}

void FetchSession::EndCookies() {
  if (!curl_) return;
  auto* curl = static_cast<CURL*>(curl_);
  curl_easy_setopt(curl, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
  if (share_ && share_->Get()->share) curl_easy_setopt(curl, CURLOPT_SHARE, share_->Get()->share);
}
void* FetchSession::Handle(bool refuse_private) {
  if (refuse_private && opened_unchecked_) Drop();
  if (!curl_) {
    FetchGlobalInit();
    curl_ = curl_easy_init();
    if (!curl_) return nullptr;
    // A reset handle keeps its share, like its connections.
    if (share_ && share_->Get()->share) curl_easy_setopt(static_cast<CURL*>(curl_), CURLOPT_SHARE, share_->Get()->share);
  } else {
    curl_easy_reset(static_cast<CURL*>(curl_));
  }
  if (!refuse_private) opened_unchecked_ = true;
  return curl_;
}

}  // namespace sg
