// A crawl whose pages are shown by a headless browser: our capture proxy on a free
// loopback port records everything the browser loads into the site folder, exactly as
// capture mode does, and the crawl job reads each page's links from the browser's DOM.
//
// HTTPS is recorded as capture mode records it, under an authority made for this crawl
// alone (its files are removed as soon as it is loaded). The browser is told to accept
// the one key of that authority's leaves, by its pin, in its temporary profile; nothing
// is added to the system's or the user's trust.
//
// Threads: Start and Stop run on the owner's thread, which must live as long as the
// browser (the browser's parent-death signal follows that thread); the job's workers
// call the renderer.
#pragma once

#include <memory>
#include <string>

#include "browser/browser_pages.h"
#include "browser/devtools_pipe.h"
#include "capture/capture_proxy.h"
#include "crawler/crawl_job.h"
#include "store/store_context.h"

namespace sg::browser {

struct BrowserCrawlOptions {
  std::string browser_path;  // empty: chromium on PATH
  std::size_t pages = 4;     // pages shown at once
  bool snapshot = false;     // also keep each page's document after scripts, as "<file>.rendered"
  // Origins reached over HTTPS are trusted by the system's store and, when not empty, by
  // the certificates in this file.
  std::string upstream_ca;
  PageTimings timings;
};

class BrowserCrawl {
 public:
  // The name beside a page's file that holds its document after scripts.
  static constexpr const char* kRenderedSuffix = ".rendered";
  // The file in the site folder that says its pages were shown by a browser.
  static constexpr const char* kMarkerName = "sitegrab-browser.txt";

  BrowserCrawl() = default;
  ~BrowserCrawl();  // Stop
  BrowserCrawl(const BrowserCrawl&) = delete;
  BrowserCrawl& operator=(const BrowserCrawl&) = delete;

  // The proxy, recording into site, and the browser behind it; false with the reason.
  bool Start(const StoreContext& site, const BrowserCrawlOptions& options, std::string& error);
  // Pages of job's next crawl are shown by this browser.
  void Attach(crawler::CrawlJob& job);
  // Ends the browser and the proxy. Idempotent; call after the job has stopped.
  void Stop();
  pid_t BrowserPid() const { return pipe_.Pid(); }
  int ProxyPort() const { return proxy_ ? proxy_->Port() : 0; }

 private:
  StoreContext site_;
  CaptureSnapshot snapshot_;
  std::unique_ptr<CaptureProxy> proxy_;
  DevToolsPipe pipe_;
  std::unique_ptr<BrowserPages> pages_;
};

}  // namespace sg::browser
