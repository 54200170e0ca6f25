#include "browser/browser_crawl.h"

#include "base/report.h"
#include "store/domain.h"
#include "store/site_store.h"

namespace sg::browser {

BrowserCrawl::~BrowserCrawl() { Stop(); }

bool BrowserCrawl::Start(const StoreContext& site, const BrowserCrawlOptions& options, std::string& error) {
  site_ = site;
  snapshot_.store = site;
  snapshot_.site_domain = SiteDomainOf(site.site_host);
  // The scripts, styles and data a page takes from other hosts are kept too (each host in
  // a folder of its own), so that the copy runs offline.
  snapshot_.only_this_domain = false;
  CaptureProxyConfig config;
  config.port = 0;
  proxy_ = std::make_unique<CaptureProxy>(config, [this] { return snapshot_; });
  if (!proxy_->Start()) {
    error = "the recording proxy could not listen on a loopback port: " + proxy_->LastSysError().text;
    proxy_.reset();
    return false;
  }
  BrowserLaunch launch;
  launch.program = options.browser_path;
  launch.proxy = "127.0.0.1:" + std::to_string(proxy_->Port());
  if (!pipe_.Start(launch, error)) {
    Stop();
    return false;
  }
  pages_ = std::make_unique<BrowserPages>(pipe_, options.pages, options.timings);
  if (options.snapshot) {
    pages_->SetOnShown([this](const std::string& address, const std::string& dom) {
      const SiteStore store(site_);
      const StorePlace place = store.PlaceOfAddress(address);
      if (!place.ok) return;
      store.WriteFile(place.base_on_disk + kRenderedSuffix, dom, StoreOrigin::Crawl);
    });
  }
  // The preview answers a route of the app that has no file with the app's page.
  SiteStore(site_).WriteFile(site_.site_folder + "/" + kMarkerName, "pages shown by a browser\n", StoreOrigin::Crawl);
  return true;
}

void BrowserCrawl::Attach(crawler::CrawlJob& job) {
  job.SetPageRenderer([this](const std::string& address) { return pages_->Show(address); });
}

void BrowserCrawl::Stop() {
  pages_.reset();
  pipe_.Close();
  if (proxy_) {
    proxy_->Stop();
    proxy_.reset();
  }
}

}  // namespace sg::browser
