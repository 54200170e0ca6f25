// Link extraction: what a fetched page adds to the crawl queues.
//
// The scan reads the raw page bytes for the values of "href=" (pages) and "src="
// (resources); it parses no HTML and decodes no character set. Page links are kept
// only when their host has the start address's site domain; resources are kept from
// any host. Each kept address is queued once and counted by its kind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "crawler/crawl_progress.h"
#include "crawler/crawl_queue.h"

namespace sg::crawler {

// Computed once per crawl from the start address, before any worker runs.
struct CrawlRoots {
  std::string site_root;     // scheme and host of the start address (SiteRoot)
  std::string start_domain;  // site domain of the start address's host, port kept (StartDomain)
};

CrawlRoots PrepareCrawlRoots(std::string_view start_address);

// Addresses longer than this are dropped: no server of the field accepts a request
// line that long, and a megabyte-long data: value must not become a queue entry.
inline constexpr std::size_t kMaxAddressLength = 8192;

// Where one scan puts what it finds.
struct ScanTargets {
  CrawlQueue& pages;      // PageQueue
  CrawlQueue& resources;  // ResourceQueue
  CrawlProgress& progress;
  const CrawlRoots& roots;
  std::int32_t depth_limit = 0;      // 0: no limit
  std::function<void()> on_queued;  // called once after a scan that queued something
};

// Runs the href scan and then the src scan over a private copy of the page bytes.
// page_address is in and out: completing a relative link against an address without a
// path appends "/" to it, and the caller saves the page under the extended address.
// Returns how many addresses were queued.
std::size_t ScanPage(const ScanTargets& targets, std::string& page_address, std::int32_t depth,
                     std::string_view page_bytes);

}  // namespace sg::crawler
