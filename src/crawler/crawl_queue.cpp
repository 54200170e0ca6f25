/*
 * Keeps every queued address's bytes one after another in bytes_, and records where each entry
 * starts as a per-group base in base_ plus a 32-bit offset in rel_; depth_ and flags_ run in step
 * with rel_. AppendIfNew sets this queue's bit in the address table and appends, both under one
 * hold of the lock, so the membership test and the list always agree. Snapshot reads the bytes
 * back in large runs and cuts each entry from them.
 */
#include "crawler/crawl_queue.h"

#include <limits>

namespace sg::crawler {

// An entry ends where the next one starts, or at the end of bytes_ for the last entry.
std::string CrawlQueue::Url(std::size_t n) const {
  return bytes_.Read(Offset(n), static_cast<std::size_t>(End(n) - Offset(n)));
}

bool CrawlQueue::AppendIfNew(const CrawlEntry& entry) {
  std::lock_guard<std::mutex> hold(lock_);
  if (entry.url.size() > kMaxEntryBytes || rel_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
    return false;
  // Or sets the bit and returns the word as it was before, so a bit already set means the address
  // is already queued.
  if (table_->Or(entry.url, bit_) & bit_) return false;
  const std::uint64_t at = bytes_.Append(entry.url);
  // Every 4096th entry opens a group whose base is that entry's own offset. For example, entry
  // 4096 at byte 9,000,000 gets base_[1] = 9,000,000 and rel_ 0, and entry 4097 at byte 9,000,050
  // gets rel_ 50.
  if (rel_.size() % kGroup == 0) base_.push_back(at);
  rel_.push_back(static_cast<std::uint32_t>(at - base_.back()));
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

// Reads the entries from the cursors on but never moves the cursors, because only the claims
// advance them.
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
  // A shared table loses only this queue's bit, so the marks of its other users stay.
  if (table_ == &own_table_) own_table_.Clear();
  else table_->ClearBits(bit_);
  bytes_.Clear();
  // Swapping with empty containers gives the memory back, which clear() would keep.
  std::vector<std::uint64_t>().swap(base_);
  std::deque<std::uint32_t>().swap(rel_);
  std::deque<std::int32_t>().swap(depth_);
  std::deque<std::uint8_t>().swap(flags_);
  scan_cursor_ = 0;
  save_cursor_ = 0;
}

std::size_t CrawlQueue::Size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return rel_.size();
}

std::vector<CrawlEntry> CrawlQueue::Snapshot(std::size_t from) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<CrawlEntry> out;
  if (from >= rel_.size()) return out;
  out.reserve(rel_.size() - from);
  // Read back in runs of about a megabyte: one read for many entries.
  constexpr std::uint64_t kRun = std::uint64_t{1} << 20;
  std::size_t n = from;
  while (n < rel_.size()) {
    const std::uint64_t run_start = Offset(n);
    // A run always holds entry n, even when that entry alone is longer than kRun.
    std::size_t last = n + 1;
    while (last < rel_.size() && Offset(last) - run_start < kRun) ++last;
    const std::uint64_t end = last < rel_.size() ? Offset(last) : bytes_.Size();
    const std::string run = bytes_.Read(run_start, static_cast<std::size_t>(end - run_start));
    for (; n < last; ++n) {
      const std::size_t begin = static_cast<std::size_t>(Offset(n) - run_start);
      CrawlEntry e;
      // An empty address at the end of a run has begin equal to run.size(), so its url stays
      // empty.
      if (begin < run.size()) e.url = run.substr(begin, static_cast<std::size_t>(End(n) - Offset(n)));
      e.scan_claimed = (flags_[n] & kScanClaimed) != 0;
      e.save_claimed = (flags_[n] & kSaveClaimed) != 0;
      e.depth = depth_[n];
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace sg::crawler
