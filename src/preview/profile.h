// What differs between sitegrab's preview server and the sitepreview program. Both run
// the one request handler; a profile carries every difference, and a site snapshot
// carries the live values the handler reads at each request.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "store/store_context.h"

namespace sg::preview {

enum class VariantBranch {
  EffectiveQueryWithOption,  // EffectiveQuery not empty and ProcessPageParameters on
  AnyQuestionMark,           // the target holds "?"; the query is what follows, also for static types
};
enum class MissingFilePolicy { DownloadWhenOnline, AlwaysDownload };
enum class StripPolicy { EveryReply, StoredRepliesOnly };
enum class ContentTypeRule {
  WithFallbacks,  // ContentTypeFor: table, then .css/.js/.asp in the path, then the first bytes
  ExtensionOnly,  // the table's value (server-script pages: text/html), else the first bytes
};

struct PreviewProfile {
  int default_port = 4416;
  int wait_seconds = 10000;        // receive and send
  int notice_wait_seconds = 15;    // the foreign-domain notice goes out with the default wait
  bool foreign_domain_check = true;
  VariantBranch variant_branch = VariantBranch::EffectiveQueryWithOption;
  MissingFilePolicy missing_file = MissingFilePolicy::DownloadWhenOnline;
  StripPolicy strip = StripPolicy::EveryReply;
  ContentTypeRule content_type = ContentTypeRule::WithFallbacks;

  static PreviewProfile Sitegrab();     // port 4416
  static PreviewProfile Sitepreview();  // port 4417
};

// The live values one request works with, read as one consistent snapshot.
struct PreviewSite {
  StoreContext store;        // SiteHost, SiteFolder (the document root without its '\\'),
                             // ProcessPageParameters, path limits, StoreLock, content types
  std::string site_domain;   // SiteDomain, for the foreign-domain check
  bool online_browse = true;
  bool only_this_domain = false;
  bool https = false;        // the site is served over https: missing files are fetched so
};

using SiteSnapshot = std::shared_ptr<const PreviewSite>;
using SiteProvider = std::function<SiteSnapshot()>;

// A holder for the snapshot: a writer replaces the values whole, a reader gets the old
// or the new ones, never a mix. Enough for sitepreview and for tests; sitegrab's
// process state can supply its own provider.
class SiteValues {
 public:
  explicit SiteValues(PreviewSite site = {}) : site_(std::make_shared<const PreviewSite>(std::move(site))) {}
  SiteSnapshot Get() const {
    std::lock_guard lock(mutex_);
    return site_;
  }
  void Set(PreviewSite site) {
    auto next = std::make_shared<const PreviewSite>(std::move(site));
    std::lock_guard lock(mutex_);
    site_ = std::move(next);
  }
  // Changes a copy of the current values and publishes it.
  template <typename Fn>
  void Update(Fn&& change) {
    std::lock_guard lock(mutex_);
    PreviewSite copy = *site_;
    change(copy);
    site_ = std::make_shared<const PreviewSite>(std::move(copy));
  }
  SiteProvider Provider() const {
    return [this] { return Get(); };
  }

 private:
  mutable std::mutex mutex_;
  SiteSnapshot site_;
};

}  // namespace sg::preview
