// Feeds arbitrary bytes to the link scan (as a page and as a style sheet) and to the
// reference resolver, then maps every queued address to its store path. The first byte
// picks the page address, the address the fetch ended at, and the depth limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "crawler/crawl_paths.h"
#include "crawler/link_resolve.h"
#include "crawler/link_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sg::crawler;
  if (size == 0) return 0;
  static const char* kPages[] = {"http://www.example.com/news/index.html", "http://www.example.com",
                                 "https://www.example.com/a/b/", "www.example.com/x?y=1"};
  static const char* kEnds[] = {"", "http://www.example.com/docs/", "https://img.example.com/a/b.css", ""};
  std::uint8_t selector = data[0];
  std::string page = kPages[selector & 3];
  std::string ended_at = kEnds[(selector >> 6) & 3];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  CrawlQueue pages, resources;
  CrawlProgress progress;
  CrawlRoots roots = PrepareCrawlRoots(page);
  ScanTargets targets{pages, resources, progress, roots, static_cast<std::int32_t>((selector >> 2) & 3), nullptr};
  ScanPage(targets, page, (selector >> 4) & 3, bytes, ended_at);
  ScanStyleSheet(targets, ended_at.empty() ? page : ended_at, bytes, (selector & 1) != 0);

  // A resolved address is http or https, has a host, and has no dot segment left.
  std::string resolved = ResolveReference(page, bytes.substr(0, 4096));
  if (!resolved.empty()) {
    if (!sg::StartsWith(resolved, "http://") && !sg::StartsWith(resolved, "https://")) std::abort();
    std::string_view path = std::string_view(resolved).substr(resolved.find("//") + 2);
    path = path.substr(0, path.find('?'));
    if (path.find("/../") != std::string_view::npos || path.find("/./") != std::string_view::npos) std::abort();
  }

  sg::StoreContext site;
  site.site_host = "www.example.com";
  site.site_folder = "/fuzz/save\\www.example.com";
  std::size_t queued = 0;
  for (CrawlQueue* q : {&pages, &resources}) {
    for (const CrawlEntry& e : q->Snapshot()) {
      ++queued;
      if (e.url.size() > kMaxAddressLength) std::abort();
      CrawlPaths p = MapAddress(site, e.url);
      if (p.ok && !InsideFolder(site.site_folder, p.base_file)) std::abort();
    }
  }
  if (progress.Snapshot().total != queued) std::abort();
  return 0;
}
