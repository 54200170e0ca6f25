// The process-wide state of sitegrab: the save folder, the current site, the shared
// flags, the path limits, the request counter and the locks. One object, created when
// the program starts and alive until it ends; the controllers and servers get a
// reference instead of reaching for globals.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "store/store_context.h"

namespace sg {
struct HttpsRecording;
}

namespace sg::shell {

// SiteHost, SiteDomain and SiteFolder: written together, read together.
struct SiteValues {
  std::string host;    // GBK
  std::string domain;  // registrable domain of host
  std::string folder;  // core path text of the site's store root
  bool https = false;  // the site's address is an https one
};

struct NetworkSettings {
  std::string listen_address = "127.0.0.1";  // "0.0.0.0" only when asked for explicitly
  int proxy_port = 8888;
  int preview_port = 4416;
};

class AppState {
 public:
  AppState();

  // A reader sees the old or the new values whole, never a mix.
  SiteValues Site() const;
  void SetSite(SiteValues values);

  std::string SaveFolder() const;
  void SetSaveFolder(std::string folder);

  // The store context for the current site (a snapshot; the locks are this object's).
  StoreContext MakeStoreContext(Notifier* notifier = nullptr,
                                const ContentTypeSource* types = nullptr) const;

  // HTTPS recording for the capture proxy's next CONNECTs; null: HTTPS passes through
  // untouched (unless the proxy was configured to record). Any thread.
  std::shared_ptr<const HttpsRecording> Https() const;
  void SetHttps(std::shared_ptr<const HttpsRecording> https);

  std::atomic<bool> only_this_domain{false};
  std::atomic<bool> gzip_decoding{false};
  std::atomic<bool> process_page_parameters{true};
  std::atomic<bool> online_browse{true};
  PathLimits path_limits;  // 220 and 188

  // Requests the capture proxy has forwarded; guarded by capture_counter_lock where
  // the counter and its label must change together.
  std::atomic<std::uint32_t> capture_counter{0};
  std::mutex capture_counter_lock;
  mutable std::mutex store_lock;  // repair of referring pages

  NetworkSettings network;
  // The chat server's address and port (the chat is not part of the headless program).
  std::string chat_host = "127.0.0.1";
  int chat_port = 4161;
  int download_list_page = 0;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const SiteValues> site_;
  std::string save_folder_;
  std::shared_ptr<const HttpsRecording> https_;
};

}  // namespace sg::shell
