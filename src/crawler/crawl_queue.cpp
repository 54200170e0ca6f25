#include "crawler/crawl_queue.h"

#include <cstring>
#include <functional>
#include <limits>

namespace sg::crawler {

std::size_t CrawlQueue::Probe(std::string_view url) const {
  std::size_t mask = table_.size() - 1;
  std::size_t i = std::hash<std::string_view>{}(url) & mask;
  while (table_[i] != 0 && Url(slots_[table_[i] - 1]) != url) i = (i + 1) & mask;
  return i;
}

void CrawlQueue::GrowTable() {
  std::vector<std::uint32_t> old;
  old.swap(table_);
  table_.assign(old.empty() ? 64 : old.size() * 2, 0);
  for (std::uint32_t n : old)
    if (n != 0) table_[Probe(Url(slots_[n - 1]))] = n;
}

const char* CrawlQueue::StoreBytes(std::string_view url) {
  if (url.size() > kBlockSize / 4) {
    // A long address gets a block of its own; the current block stays in use.
    auto own = std::make_unique<char[]>(url.size());
    std::memcpy(own.get(), url.data(), url.size());
    const char* at = own.get();
    blocks_.insert(blocks_.end() - (blocks_.empty() ? 0 : 1), std::move(own));
    return at;
  }
  if (blocks_.empty() || block_used_ + url.size() > kBlockSize) {
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    block_used_ = 0;
  }
  char* at = blocks_.back().get() + block_used_;
  std::memcpy(at, url.data(), url.size());
  block_used_ += url.size();
  return at;
}

bool CrawlQueue::AppendIfNew(const CrawlEntry& entry) {
  std::lock_guard<std::mutex> hold(lock_);
  if (entry.url.size() > std::numeric_limits<std::uint32_t>::max() ||
      slots_.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
    return false;
  if ((slots_.size() + 1) * 2 > table_.size()) GrowTable();  // at most half full
  std::size_t at = Probe(entry.url);
  if (table_[at] != 0) return false;
  const char* bytes = StoreBytes(entry.url);
  slots_.push_back(Slot{bytes, static_cast<std::uint32_t>(entry.url.size()), entry.depth, entry.scan_claimed,
                        entry.save_claimed});
  table_[at] = static_cast<std::uint32_t>(slots_.size());
  if (outstanding_ && !entry.save_claimed) ++*outstanding_;  // each such entry is claimed once
  return true;
}

bool CrawlQueue::Contains(std::string_view url) const {
  std::lock_guard<std::mutex> hold(lock_);
  return !table_.empty() && table_[Probe(url)] != 0;
}

bool CrawlQueue::HasUnclaimed(bool scan_too) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (std::size_t i = save_cursor_; i < slots_.size(); ++i)
    if (!slots_[i].save_claimed) return true;
  if (scan_too)
    for (std::size_t i = scan_cursor_; i < slots_.size(); ++i)
      if (!slots_[i].scan_claimed) return true;
  return false;
}

void CrawlQueue::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::uint32_t>().swap(table_);
  std::vector<Slot>().swap(slots_);
  std::vector<std::unique_ptr<char[]>>().swap(blocks_);
  block_used_ = kBlockSize;
  scan_cursor_ = 0;
  save_cursor_ = 0;
}

std::size_t CrawlQueue::Size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return slots_.size();
}

std::vector<CrawlEntry> CrawlQueue::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<CrawlEntry> out;
  out.reserve(slots_.size());
  for (const Slot& s : slots_) out.push_back(CrawlEntry{std::string(Url(s)), s.scan_claimed, s.save_claimed, s.depth});
  return out;
}

}  // namespace sg::crawler
