// The crawl's counters: the six kinds of queued addresses, the progress total (one
// per counted address) and the progress position (one per save step begun). Each crawl
// starts them at zero.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace sg::crawler {

// In the order of the window's captions.
enum class Kind { Page = 0, Js, Css, Image, Animation, Other };
inline constexpr int kKindCount = 6;

// The captions "网页", "JS", "CSS", "图片", "动画", "其它" as GBK bytes.
std::string KindCaption(Kind kind);
// The kind of an address, by the extension of its file name (none: a page).
Kind KindOf(std::string_view address);

struct ProgressSnapshot {
  std::array<std::uint64_t, kKindCount> kinds{};
  std::uint64_t total = 0;     // progress maximum
  std::uint64_t position = 0;  // save steps begun
  std::uint64_t saved = 0;     // files written
  std::uint64_t skipped = 0;   // present in the site folder already, nothing fetched
  std::uint64_t failed = 0;    // fetch failed (or not 2xx), or the write failed
  std::uint64_t bytes = 0;     // bytes written
  std::uint64_t left_out = 0;  // kept away by robots.txt, nothing fetched
  std::uint64_t Kind(crawler::Kind k) const { return kinds[static_cast<int>(k)]; }
};

// ProgressLock and what it guards. The observer runs under the lock, on the thread
// that changed a counter (a worker, or the window's thread for batch addresses), so
// the values it sees arrive in order; it must not call back into the crawl.
class CrawlProgress {
 public:
  using Observer = std::function<void(const ProgressSnapshot&)>;

  void SetObserver(Observer observer);
  // Counts a queued address by its kind and raises the total.
  void CountQueued(std::string_view address);
  // A save step begins.
  void AdvancePosition();
  void AddSaved(std::uint64_t bytes);
  void AddSkipped();
  void AddFailed();
  void AddLeftOut();
  // Every counter back to zero (a new crawl); the observer is told.
  void Reset();
  ProgressSnapshot Snapshot() const;

 private:
  void Notify();  // lock held

  mutable std::mutex lock_;
  ProgressSnapshot values_;
  Observer observer_;
};

// The progress line of a crawl on the command line: addresses done of those known,
// files, bytes, the average rate, the time taken, and, once the number of known
// addresses has stopped growing for a while, an estimate of the time left. Fed with
// snapshots and the seconds since the start (one thread).
class ProgressMeter {
 public:
  // The known total must stay the same this long before the time left is estimated.
  static constexpr double kSettleSeconds = 5.0;

  // For a terminal (redrawn over itself, so no line end) or for a pipe or a file (one
  // whole line with "progress" in front).
  std::string Line(const ProgressSnapshot& p, double seconds, bool terminal);

 private:
  std::uint64_t last_total_ = 0;
  double total_since_ = 0;  // when the total last changed
};

// "512 B", "1.5 KiB", "20.0 MiB", "3.2 GiB".
std::string ShownBytes(std::uint64_t bytes);
// "0:07", "12:34", "1:02:03".
std::string ShownDuration(double seconds);

}  // namespace sg::crawler
