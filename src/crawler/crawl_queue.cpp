#include "crawler/crawl_queue.h"

namespace sg::crawler {

bool CrawlQueue::AppendIfNew(CrawlEntry entry) {
  std::lock_guard<std::mutex> hold(lock_);
  if (index_.count(entry.url) != 0) return false;
  entries_.push_back(std::move(entry));
  index_.insert(entries_.back().url);
  return true;
}

bool CrawlQueue::Contains(std::string_view url) const {
  std::lock_guard<std::mutex> hold(lock_);
  return index_.count(url) != 0;
}

bool CrawlQueue::HasUnclaimed(bool scan_too) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (std::size_t i = save_cursor_; i < entries_.size(); ++i)
    if (!entries_[i].save_claimed) return true;
  if (scan_too)
    for (std::size_t i = scan_cursor_; i < entries_.size(); ++i)
      if (!entries_[i].scan_claimed) return true;
  return false;
}

void CrawlQueue::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  index_.clear();
  entries_.clear();
  scan_cursor_ = 0;
  save_cursor_ = 0;
}

std::size_t CrawlQueue::Size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

std::vector<CrawlEntry> CrawlQueue::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return {entries_.begin(), entries_.end()};
}

}  // namespace sg::crawler
