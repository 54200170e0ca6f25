#include "browser/browser_crawl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fs.h"
#include "base/report.h"
#include "capture/tls_bridge.h"
#include "net/authority.h"
#include "net/local_ca.h"
#include "store/domain.h"
#include "store/site_store.h"

namespace sg::browser {

namespace {

// HTTPS recording under a new authority, made in a temporary folder that is removed again
// once it is loaded: its key lives in this process only.
std::shared_ptr<HttpsRecording> RecordingForThisCrawl(const std::string& upstream_ca, std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/sitegrab-ca-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return nullptr;
  }
  auto recording = HttpsRecording::Make(folder, upstream_ca, error);
  if (!fs::DeleteTree(folder)) ReportWarning("cannot remove the temporary folder " + folder);
  return recording;
}

// The port of "host:port" ("[v6]:port"), 0 without one.
int PortOf(const std::string& authority) {
  const std::size_t host = HostOfAuthority(authority).size();
  if (authority.size() <= host + 1 || authority[host] != ':') return 0;
  return std::atoi(authority.c_str() + host + 1);
}

}  // namespace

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
  config.https = RecordingForThisCrawl(options.upstream_ca, error);
  if (!config.https) {
    error = "cannot record HTTPS: " + error;
    return false;
  }
  const std::string pin = config.https->ca->LeafKeyPin();
  if (pin.empty()) {
    error = "cannot record HTTPS: no key for the browser to accept";
    return false;
  }
  // The site's own port, when it is not 443, may be reached through the proxy's tunnels.
  if (const int port = PortOf(site.site_host); port > 0 && port != 443) config.tunnel_ports.push_back(port);
  proxy_ = std::make_unique<CaptureProxy>(config, [this] { return snapshot_; });
  if (!proxy_->Start()) {
    error = "the recording proxy could not listen on a loopback port: " + proxy_->LastSysError().text;
    proxy_.reset();
    return false;
  }
  BrowserLaunch launch;
  launch.program = options.browser_path;
  launch.proxy = "127.0.0.1:" + std::to_string(proxy_->Port());
  // The proxy's leaves all carry one key: the browser accepts that key and no other
  // certificate it could not verify. The flag holds only with a profile folder of its
  // own, which the browser always gets here.
  launch.extra_args.push_back("--ignore-certificate-errors-spki-list=" + pin);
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
