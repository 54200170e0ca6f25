// Link extraction: what a fetched page or style sheet adds to the crawl queues.
//
// The page scan reads the tags of the raw page bytes as a browser does (any letter case
// in attribute names, quoted and unquoted values, character references decoded) and
// resolves each link against the page's base address. "href" values are pages, kept
// only when their host has the start address's site domain. What the page loads to show
// itself is a resource, kept from any host: "src", "background" and "poster" values,
// <object data>, srcset candidates, <link href> whose rel is a sheet, an icon, a preload
// or the manifest, the href of SVG <image>, <use> and <script>, and the url()s of <style>
// blocks and style="..." attributes. A style sheet's own url()s and @imports are
// resources too. Only http and https addresses are kept. Each kept address is queued once
// and counted by its kind. Links are read in the page's encoding (GBK unless the page
// says otherwise) and queued as a browser would request them: ASCII, escaped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/page_encoding.h"
#include "crawler/crawl_progress.h"
#include "crawler/crawl_queue.h"
#include "crawler/crawl_scope.h"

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
  // Patterns, followed hosts and the query cap (null: links and depth alone decide).
  CrawlScope* scope = nullptr;
};

// Scans one page. Links resolve against fetched_from, the address the fetch ended at
// after redirects (empty: page_address), or against the page's <base href> when it has
// one. page_address is in and out: when the page links anything and its address has no
// path ("http://host"), it gets its "/", and the caller saves the page under that form.
// page: the encoding the page's bytes are in (PageEncodingOf). Returns how many
// addresses were queued.
std::size_t ScanPage(const ScanTargets& targets, std::string& page_address, std::int32_t depth,
                     std::string_view page_bytes, std::string_view fetched_from = {},
                     TextEncoding page = TextEncoding::Gbk);

// Queues the url()s and @imports of a style sheet as resources, resolved against
// sheet_address (the address its fetch ended at). stored: the sheet was read from the
// site folder, so its other hosts' links are in their stored form and are turned back
// (UndoStoredHostPath). Returns how many were queued.
std::size_t ScanStyleSheet(const ScanTargets& targets, std::string_view sheet_address, std::string_view css,
                           bool stored = false, TextEncoding sheet = TextEncoding::Gbk);

// True for a style sheet: served as text/css, or named *.css.
bool IsStyleSheet(std::string_view address, std::string_view content_type);

}  // namespace sg::crawler
