// The crawl queues: one ordered list of queued addresses per kind (pages, resources).
//
// Entries are only appended while a crawl runs, never removed or reordered, so the
// order in which workers take them is the order in which they were found. A hash
// index answers "is this address queued" without walking the list, and one cursor per
// claim kind remembers the first entry that may still be unclaimed, so a claim never
// walks over the already-claimed head of a long queue.
//
// A large crawl queues tens of thousands of addresses, so the entries are kept
// compact: the address bytes live in shared blocks that never move, an entry is a
// small record that points into them, and the index is an open-addressing table of
// entry numbers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
  bool scan_too = false;          // the claim took the scan as well: whoever holds it scans it
  bool is_first = false;          // the queue's first entry (the start address)
};

// One queue with its own lock (PageQueueLock or ResourceQueueLock). Every member takes
// the lock for its whole work and releases it before returning; nothing here calls out
// except the on_claim callbacks, which run under the lock.
class CrawlQueue {
 public:
  CrawlQueue() = default;
  CrawlQueue(const CrawlQueue&) = delete;
  CrawlQueue& operator=(const CrawlQueue&) = delete;

  // The membership test and the append under one hold of the lock; false when the
  // address was queued already (nothing changes then). An entry that waits for its claim
  // raises the outstanding counter (when one is set) before the lock is released, so no
  // worker can claim and finish it before it is counted.
  bool AppendIfNew(const CrawlEntry& entry);
  // The counter of addresses queued or in hand that both queues of a crawl share; the
  // worker that claimed an entry lowers it once it is done with it.
  void SetOutstandingCounter(std::atomic<std::int64_t>* counter) { outstanding_ = counter; }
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
  // A copy of every entry, for tests and the window's display.
  std::vector<CrawlEntry> Snapshot() const;

 private:
  struct Slot {
    const char* data;
    std::uint32_t size;
    std::int32_t depth;
    bool scan_claimed;
    bool save_claimed;
  };
  static constexpr std::size_t kBlockSize = 64 * 1024;

  std::string_view Url(const Slot& s) const { return {s.data, s.size}; }
  // The table position that holds url, or the empty position where it would go.
  std::size_t Probe(std::string_view url) const;
  const char* StoreBytes(std::string_view url);
  void GrowTable();

  mutable std::mutex lock_;
  std::vector<std::unique_ptr<char[]>> blocks_;  // address bytes; a block never moves
  std::size_t block_used_ = kBlockSize;          // bytes used in the last block
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> table_;  // 0: empty; else slot number + 1
  std::size_t scan_cursor_ = 0;       // every entry before it has its scan flag set
  std::size_t save_cursor_ = 0;       // every entry before it has its save flag set
  std::atomic<std::int64_t>* outstanding_ = nullptr;
};

template <class OnClaim>
std::optional<ClaimedEntry> CrawlQueue::ClaimForScan(OnClaim&& on_claim) {
  std::lock_guard<std::mutex> hold(lock_);
  while (scan_cursor_ < slots_.size() && slots_[scan_cursor_].scan_claimed) ++scan_cursor_;
  if (scan_cursor_ == slots_.size()) return std::nullopt;
  Slot& e = slots_[scan_cursor_];
  ClaimedEntry out{std::string(Url(e)), e.depth, true, scan_cursor_ == 0};
  e.scan_claimed = true;
  e.save_claimed = true;
  on_claim();
  return out;
}

template <class OnClaim>
std::optional<ClaimedEntry> CrawlQueue::ClaimForSave(OnClaim&& on_claim) {
  std::lock_guard<std::mutex> hold(lock_);
  while (save_cursor_ < slots_.size() && slots_[save_cursor_].save_claimed) ++save_cursor_;
  if (save_cursor_ == slots_.size()) return std::nullopt;
  Slot& e = slots_[save_cursor_];
  ClaimedEntry out{std::string(Url(e)), e.depth, !e.scan_claimed, save_cursor_ == 0};
  e.save_claimed = true;
  e.scan_claimed = true;
  if constexpr (std::is_invocable_v<OnClaim&, const ClaimedEntry&>) on_claim(out);
  else on_claim();
  return out;
}

}  // namespace sg::crawler
