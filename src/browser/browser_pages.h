// The pages (tabs) of one browser that show crawl addresses: a page is taken from the
// free ones (or opened, up to the pool size), shown, and given back for the next
// address; a page that hangs or crashes is closed instead, and the next address gets a
// new one.
//
// Showing an address: navigate, wait until the network is quiet, scroll to the end in
// steps (lazy images and lists load as they come into view), follow the in-page routes
// of a hash-routed app ("#/guide"), and read the document as scripts left it.
//
// Threads: Show runs on crawl worker threads, several at once, each with a page of its
// own. The pipe's reader thread updates a page's network state through its listener.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "browser/devtools_pipe.h"
#include "crawler/crawl_job.h"

namespace sg::browser {

struct PageTimings {
  std::chrono::milliseconds quiet{500};        // no request for this long: the network is idle
  std::chrono::milliseconds per_page{15000};   // the longest one address may take
  std::chrono::milliseconds command{10000};    // the longest one command to a page may take
  int scroll_steps = 60;                       // at most this many screens down
  std::size_t max_hash_routes = 500;           // in-page routes followed in one crawl
};

class BrowserPages {
 public:
  // Called after a page is shown, with its address (GBK) and its document (UTF-8).
  using OnShown = std::function<void(const std::string& address, const std::string& dom)>;

  BrowserPages(DevToolsPipe& pipe, std::size_t max_pages, PageTimings timings = {});
  ~BrowserPages();
  BrowserPages(const BrowserPages&) = delete;
  BrowserPages& operator=(const BrowserPages&) = delete;

  void SetOnShown(OnShown on_shown) { on_shown_ = std::move(on_shown); }
  crawler::RenderedPage Show(const std::string& address);

 private:
  struct Page;
  std::unique_ptr<Page> Take(std::string& error);
  void GiveBack(std::unique_ptr<Page> page);
  void Discard(std::unique_ptr<Page> page);
  // Waits until no request has been open or started for quiet, and with load until the
  // document's load event has fired too (or the deadline, or a crash).
  void WaitQuiet(Page& page, std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds quiet,
                 bool load = false);
  std::optional<Json> Evaluate(Page& page, const std::string& expression, std::string* error);
  // False when the page did not answer.
  bool ScrollToEnd(Page& page, std::chrono::steady_clock::time_point deadline);
  // The in-page routes ("#/x") the document links that no page has followed yet; marks them.
  std::vector<std::string> NewHashRoutes(Page& page);

  DevToolsPipe& pipe_;
  const std::size_t max_pages_;
  const PageTimings timings_;
  OnShown on_shown_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t alive_ = 0;  // pages open, free or in use; at most max_pages_
  std::vector<std::unique_ptr<Page>> free_;
  std::set<std::string> hash_routes_;  // followed in this crawl, whole addresses
};

}  // namespace sg::browser
