// The crawl queues: one ordered list of queued addresses per kind (pages, resources).
//
// Entries are only appended while a crawl runs, never removed or reordered, so the
// order in which workers take them is the order in which they were found. A hash
// index answers "is this address queued" without walking the list, and one cursor per
// claim kind remembers the first entry that may still be unclaimed, so a claim never
// walks over the already-claimed head of a long queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sg::crawler {

struct CrawlEntry {
  std::string url;            // GBK bytes, compared byte for byte
  bool scan_claimed = false;  // a PageScanner took it, or it lies beyond the depth limit
  bool save_claimed = false;  // some worker took on its saving
  std::int32_t depth = 1;     // 1 for the start address
};

// What a claim hands to the worker: a copy, so the worker holds no reference into the queue.
struct ClaimedEntry {
  std::string url;
  std::int32_t depth = 1;
  bool was_save_claimed = false;  // the save flag as it was before this claim
  bool is_first = false;          // the queue's first entry (the start address)
};

// One queue with its own lock (PageQueueLock or ResourceQueueLock). Every member takes
// the lock for its whole work and releases it before returning; nothing here calls out.
class CrawlQueue {
 public:
  CrawlQueue() = default;
  CrawlQueue(const CrawlQueue&) = delete;
  CrawlQueue& operator=(const CrawlQueue&) = delete;

  // The membership test and the append under one hold of the lock; false when the
  // address was queued already (nothing changes then).
  bool AppendIfNew(CrawlEntry entry);
  bool Contains(std::string_view url) const;

  // Takes the first entry, in queue order, whose scan flag is clear: sets its scan flag
  // and its save flag. on_claim runs under the lock (the job counts busy workers there,
  // so a claimed entry is never seen as neither queued nor in hand).
  template <class OnClaim>
  std::optional<ClaimedEntry> ClaimForScan(OnClaim&& on_claim);
  // Takes the first entry whose save flag is clear and sets it.
  template <class OnClaim>
  std::optional<ClaimedEntry> ClaimForSave(OnClaim&& on_claim);

  // True when some entry still waits for a scan (scan_too) or a save.
  bool HasUnclaimed(bool scan_too) const;
  void Clear();
  std::size_t Size() const;
  // A copy of every entry, for tests and the window's display.
  std::vector<CrawlEntry> Snapshot() const;

 private:
  void AdvanceCursors();

  mutable std::mutex lock_;
  std::deque<CrawlEntry> entries_;  // a deque never moves its elements, so the index's views stay valid
  std::unordered_set<std::string_view> index_;
  std::size_t scan_cursor_ = 0;  // every entry before it has its scan flag set
  std::size_t save_cursor_ = 0;  // every entry before it has its save flag set
};

template <class OnClaim>
std::optional<ClaimedEntry> CrawlQueue::ClaimForScan(OnClaim&& on_claim) {
  std::lock_guard<std::mutex> hold(lock_);
  while (scan_cursor_ < entries_.size() && entries_[scan_cursor_].scan_claimed) ++scan_cursor_;
  if (scan_cursor_ == entries_.size()) return std::nullopt;
  CrawlEntry& e = entries_[scan_cursor_];
  ClaimedEntry out{e.url, e.depth, e.save_claimed, scan_cursor_ == 0};
  e.scan_claimed = true;
  e.save_claimed = true;
  on_claim();
  return out;
}

template <class OnClaim>
std::optional<ClaimedEntry> CrawlQueue::ClaimForSave(OnClaim&& on_claim) {
  std::lock_guard<std::mutex> hold(lock_);
  while (save_cursor_ < entries_.size() && entries_[save_cursor_].save_claimed) ++save_cursor_;
  if (save_cursor_ == entries_.size()) return std::nullopt;
  CrawlEntry& e = entries_[save_cursor_];
  ClaimedEntry out{e.url, e.depth, false, save_cursor_ == 0};
  e.save_claimed = true;
  on_claim();
  return out;
}

}  // namespace sg::crawler
