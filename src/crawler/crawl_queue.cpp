#include "crawler/crawl_queue.h"

#include <limits>

namespace sg::crawler {

std::string CrawlQueue::Url(std::size_t n) const {
  const std::uint64_t end = n + 1 < offset_.size() ? offset_[n + 1] : bytes_.Size();
  return bytes_.Read(offset_[n], static_cast<std::size_t>(end - offset_[n]));
}

bool CrawlQueue::AppendIfNew(const CrawlEntry& entry) {
  std::lock_guard<std::mutex> hold(lock_);
  if (entry.url.size() > std::numeric_limits<std::uint32_t>::max() ||
      offset_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
    return false;
  if (table_->Or(entry.url, bit_) & bit_) return false;
  offset_.push_back(bytes_.Append(entry.url));
  depth_.push_back(entry.depth);
  flags_.push_back(static_cast<std::uint8_t>((entry.scan_claimed ? kScanClaimed : 0) |
                                             (entry.save_claimed ? kSaveClaimed : 0)));
  if (outstanding_ && !entry.save_claimed) ++*outstanding_;  // each such entry is claimed once
  return true;
}

bool CrawlQueue::Contains(std::string_view url) const {
  std::lock_guard<std::mutex> hold(lock_);
  return (table_->Word(url) & bit_) != 0;
}

bool CrawlQueue::HasUnclaimed(bool scan_too) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (std::size_t i = save_cursor_; i < flags_.size(); ++i)
    if (!(flags_[i] & kSaveClaimed)) return true;
  if (scan_too)
    for (std::size_t i = scan_cursor_; i < flags_.size(); ++i)
      if (!(flags_[i] & kScanClaimed)) return true;
  return false;
}

void CrawlQueue::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  if (table_ == &own_table_) own_table_.Clear();
  else table_->ClearBits(bit_);
  bytes_.Clear();
  std::deque<std::uint64_t>().swap(offset_);
  std::deque<std::int32_t>().swap(depth_);
  std::deque<std::uint8_t>().swap(flags_);
  scan_cursor_ = 0;
  save_cursor_ = 0;
}

std::size_t CrawlQueue::Size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return offset_.size();
}

std::vector<CrawlEntry> CrawlQueue::Snapshot(std::size_t from) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<CrawlEntry> out;
  if (from >= offset_.size()) return out;
  out.reserve(offset_.size() - from);
  // Read back in runs of about a megabyte: one read for many entries.
  constexpr std::uint64_t kRun = std::uint64_t{1} << 20;
  std::size_t n = from;
  while (n < offset_.size()) {
    std::size_t last = n + 1;
    while (last < offset_.size() && offset_[last] - offset_[n] < kRun) ++last;
    const std::uint64_t run_start = offset_[n];
    const std::uint64_t end = last < offset_.size() ? offset_[last] : bytes_.Size();
    const std::string run = bytes_.Read(run_start, static_cast<std::size_t>(end - run_start));
    for (; n < last; ++n) {
      const std::uint64_t stop = n + 1 < offset_.size() ? offset_[n + 1] : bytes_.Size();
      const std::size_t begin = static_cast<std::size_t>(offset_[n] - run_start);
      CrawlEntry e;
      if (begin < run.size()) e.url = run.substr(begin, static_cast<std::size_t>(stop - offset_[n]));
      e.scan_claimed = (flags_[n] & kScanClaimed) != 0;
      e.save_claimed = (flags_[n] & kSaveClaimed) != 0;
      e.depth = depth_[n];
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace sg::crawler
