// What the crawl window says when a crawl completes: the design's "下载完成！" when every
// address was saved, otherwise the crawl's summary as the command line gives it (the
// failures counted by cause, the first failed addresses with their reasons, the log).
#pragma once

#include <string>

#include "crawler/crawl_report.h"

namespace sg::ui {

// How many failed addresses the box names; the rest are in the log.
inline constexpr std::size_t kFailuresInBox = 10;

// GBK. The cause as the window names it.
std::string CauseText(crawler::Cause cause);
// GBK. "下载完成！" when nothing failed; else the summary. log_path: core path text,
// empty when the crawl kept no log.
std::string CompletionText(const crawler::CrawlReport& report, const std::string& log_path);
// GBK. What an update found: unchanged, changed, new, removed and failed addresses.
std::string UpdateText(const crawler::CrawlReport& report);

}  // namespace sg::ui
