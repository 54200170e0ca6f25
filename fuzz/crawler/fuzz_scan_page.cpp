// Feeds arbitrary page bytes to the link scan, then maps every queued address to its
// store path. The first byte picks the page address and the depth limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "crawler/crawl_paths.h"
#include "crawler/link_scan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sg::crawler;
  if (size == 0) return 0;
  static const char* kPages[] = {"http://www.example.com/news/index.html", "http://www.example.com",
                                 "https://www.example.com/a/b/", "www.example.com/x?y=1"};
  std::uint8_t selector = data[0];
  std::string page = kPages[selector & 3];
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  CrawlQueue pages, resources;
  CrawlProgress progress;
  CrawlRoots roots = PrepareCrawlRoots(page);
  ScanTargets targets{pages, resources, progress, roots, static_cast<std::int32_t>((selector >> 2) & 3), nullptr};
  ScanPage(targets, page, (selector >> 4) & 3, bytes);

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
