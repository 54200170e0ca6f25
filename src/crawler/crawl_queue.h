// The crawl queues: one ordered list of queued addresses per kind (pages, resources).
//
// Entries are only appended while a crawl runs, never removed or reordered, so the
// order in which workers take them is the order in which they were found. A hash
// index answers "is this address queued" without walking the list, and one cursor per
// claim kind remembers the first entry that may still be unclaimed, so a claim never
// walks over the already-claimed head of a long queue.
//
// A large crawl queues millions of addresses, so the entries are kept compact: the
// address bytes go to an append-only run that moves to a temporary file once it is
// large (a claim reads its entry back), an entry is its offset there, its depth and its
// two flags (9 bytes), and the "is it queued" index is an AddressTable of 96-bit
// hashes, which the crawl may share among its queues and its other records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "crawler/address_table.h"
#include "crawler/spill_bytes.h"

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
  bool scan_too = false;          // the claim took the scan as well: whoever holds it scans it
  bool is_first = false;          // the queue's first entry (the start address)
};

// One queue with its own lock (PageQueueLock or ResourceQueueLock). Every member takes
// the lock for its whole work and releases it before returning; nothing here calls out
// except the on_claim callbacks, which run under the lock.
class CrawlQueue {
 public:
  // spill_at: the address bytes held in memory before they move to a temporary file.
  explicit CrawlQueue(std::size_t spill_at = SpillBytes::kDefaultMemoryLimit) : bytes_(spill_at) {}
  CrawlQueue(const CrawlQueue&) = delete;
  CrawlQueue& operator=(const CrawlQueue&) = delete;

  // The membership test and the append under one hold of the lock; false when the
  // address was queued already (nothing changes then). An entry that waits for its claim
  // raises the outstanding counter (when one is set) before the lock is released, so no
  // worker can claim and finish it before it is counted.
  // An address longer than kMaxEntryBytes is never queued (false).
  bool AppendIfNew(const CrawlEntry& entry);
  static constexpr std::size_t kMaxEntryBytes = std::size_t{1} << 20;
  // The counter of addresses queued or in hand that both queues of a crawl share; the
  // worker that claimed an entry lowers it once it is done with it.
  void SetOutstandingCounter(std::atomic<std::int64_t>* counter) { outstanding_ = counter; }
  // Membership is kept as bit of a table shared with other users (set before the first
  // append; the table must outlive the queue). Without it the queue has a table of its own.
  void ShareTable(AddressTable* table, std::uint32_t bit) {
    table_ = table;
    bit_ = bit;
  }
  bool Contains(std::string_view url) const;

  // Takes the first entry, in queue order, whose scan flag is clear: sets its scan flag
  // and its save flag. on_claim runs under the lock (the job counts busy workers there,
  // so a claimed entry is never seen as neither queued nor in hand).
  template <class OnClaim>
  std::optional<ClaimedEntry> ClaimForScan(OnClaim&& on_claim);
  // Takes the first entry whose save flag is clear and sets it. An entry still waiting
  // for its scan is taken for the scan too (scan_too), so one worker fetches it once,
  // scans those bytes and stores them: nobody reads a stored page back, and no address
  // is fetched by a scanner and a saver each. on_claim may take the claimed entry.
  template <class OnClaim>
  std::optional<ClaimedEntry> ClaimForSave(OnClaim&& on_claim);

  // True when some entry still waits for a scan (scan_too) or a save.
  bool HasUnclaimed(bool scan_too) const;
  // Empties the queue and gives its memory back.
  void Clear();
  std::size_t Size() const;
  // A copy of every entry from number from on, in order, for the checkpoint, tests and
  // the window's display.
  std::vector<CrawlEntry> Snapshot(std::size_t from = 0) const;

 private:
  static constexpr std::uint8_t kScanClaimed = 1, kSaveClaimed = 2;

  std::string Url(std::size_t n) const;

  mutable std::mutex lock_;
  AddressTable own_table_;
  AddressTable* table_ = &own_table_;
  std::uint32_t bit_ = 1;
  SpillBytes bytes_;                  // the addresses' bytes, one after another
  // Where entry n starts in bytes_ (it ends where n + 1 starts): base_[n / kGroup] plus
  // rel_[n]. A group's entries are at most kMaxEntryBytes each, so rel_ fits 32 bits.
  static constexpr std::size_t kGroup = 4096;
  std::uint64_t Offset(std::size_t n) const { return base_[n / kGroup] + rel_[n]; }
  std::uint64_t End(std::size_t n) const { return n + 1 < rel_.size() ? Offset(n + 1) : bytes_.Size(); }
  std::vector<std::uint64_t> base_;
  std::deque<std::uint32_t> rel_;
  std::deque<std::int32_t> depth_;
  std::deque<std::uint8_t> flags_;
  std::size_t scan_cursor_ = 0;       // every entry before it has its scan flag set
  std::size_t save_cursor_ = 0;       // every entry before it has its save flag set
  std::atomic<std::int64_t>* outstanding_ = nullptr;
};

template <class OnClaim>
std::optional<ClaimedEntry> CrawlQueue::ClaimForScan(OnClaim&& on_claim) {
  std::lock_guard<std::mutex> hold(lock_);
  while (scan_cursor_ < flags_.size() && (flags_[scan_cursor_] & kScanClaimed)) ++scan_cursor_;
  if (scan_cursor_ == flags_.size()) return std::nullopt;
  ClaimedEntry out{Url(scan_cursor_), depth_[scan_cursor_], true, scan_cursor_ == 0};
  flags_[scan_cursor_] = kScanClaimed | kSaveClaimed;
  on_claim();
  return out;
}

template <class OnClaim>
std::optional<ClaimedEntry> CrawlQueue::ClaimForSave(OnClaim&& on_claim) {
  std::lock_guard<std::mutex> hold(lock_);
  while (save_cursor_ < flags_.size() && (flags_[save_cursor_] & kSaveClaimed)) ++save_cursor_;
  if (save_cursor_ == flags_.size()) return std::nullopt;
  ClaimedEntry out{Url(save_cursor_), depth_[save_cursor_], !(flags_[save_cursor_] & kScanClaimed),
                   save_cursor_ == 0};
  flags_[save_cursor_] = kScanClaimed | kSaveClaimed;
  if constexpr (std::is_invocable_v<OnClaim&, const ClaimedEntry&>) on_claim(out);
  else on_claim();
  return out;
}

}  // namespace sg::crawler
