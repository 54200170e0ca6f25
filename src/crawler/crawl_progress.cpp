/*
 * Keeps the crawl's counts of addresses by kind and by outcome under one mutex, and turns a
 * snapshot of them into text. Each counter change takes the lock, updates values_ and hands the
 * observer the new values while still holding it, so observers see the changes one at a time and
 * in order. KindOf sorts an address by its file extension. ShownBytes and ShownDuration format
 * sizes and times for ProgressMeter::Line, which builds a one-line report with the rate and an
 * estimate of the time left.
 */
#include "crawler/crawl_progress.h"

#include <cstdio>

#include "base/text.h"
#include "store/path_map.h"

namespace sg::crawler {

std::string KindCaption(Kind kind) {
  switch (kind) {
    case Kind::Page: return G("网页");
    case Kind::Js: return "JS";
    case Kind::Css: return "CSS";
    case Kind::Image: return G("图片");
    case Kind::Animation: return G("动画");
    case Kind::Other: break;
  }
  return G("其它");
}

// Judged only by the lower-cased extension of the address's file-name part; an unknown extension
// falls through to Other.
Kind KindOf(std::string_view address) {
  std::string path(address);
  std::string ext = ToLowerAscii(ExtensionOf(FileNamePart(path)));
  auto any = [&](std::initializer_list<std::string_view> list) {
    for (std::string_view e : list)
      if (ext == e) return true;
    return false;
  };
  // No extension at all counts as a page, so "/news/" or "/item" are pages.
  if (ext.empty() || any({"asp", "jsp", "htm", "html", "php", "net", "aspx"})) return Kind::Page;
  if (ext == "css") return Kind::Css;
  if (ext == "js") return Kind::Js;
  if (any({"png", "jpg", "gif", "bmp", "jpeg"})) return Kind::Image;
  if (any({"swf", "flv", "mp4"})) return Kind::Animation;
  return Kind::Other;
}

void CrawlProgress::SetObserver(Observer observer) {
  std::lock_guard<std::mutex> hold(lock_);
  observer_ = std::move(observer);
}

void CrawlProgress::CountQueued(std::string_view address) {
  Kind k = KindOf(address);  // outside the lock: it is pure text work
  std::lock_guard<std::mutex> hold(lock_);
  ++values_.kinds[static_cast<int>(k)];
  ++values_.total;
  Notify();
}

void CrawlProgress::AdvancePosition() {
  std::lock_guard<std::mutex> hold(lock_);
  ++values_.position;
  Notify();
}

void CrawlProgress::AddSaved(std::uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  ++values_.saved;
  values_.bytes += bytes;
  Notify();
}

void CrawlProgress::AddSkipped() {
  std::lock_guard<std::mutex> hold(lock_);
  ++values_.skipped;
  Notify();
}

void CrawlProgress::AddFailed() {
  std::lock_guard<std::mutex> hold(lock_);
  ++values_.failed;
  Notify();
}

void CrawlProgress::AddLeftOut() {
  std::lock_guard<std::mutex> hold(lock_);
  ++values_.left_out;
  Notify();
}

void CrawlProgress::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  values_ = {};
  Notify();
}

ProgressSnapshot CrawlProgress::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return values_;
}

// Called with lock_ held. An observer that calls back into this CrawlProgress would lock the
// non-recursive mutex again and deadlock.
void CrawlProgress::Notify() {
  if (observer_) observer_(values_);
}

std::string ShownBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  // Example: 1536 bytes is 1.5 in KiB and prints "1.5 KiB". Above the TiB step the unit stops
  // rising and the number simply grows.
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string ShownDuration(double seconds) {
  // Rounds to the nearest second and treats negatives as 0. Example: 3725.4 s gives 3725, printed
  // "1:02:05"; 125 s gives "2:05".
  const auto whole = static_cast<long long>(seconds < 0 ? 0 : seconds + 0.5);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

std::string ProgressMeter::Line(const ProgressSnapshot& p, double seconds, bool terminal) {
  const std::uint64_t total = p.total + 1;  // the start address is not counted in the total
  const std::uint64_t done = p.position < total ? p.position : total;
  // Each change of the total restarts the settle clock used for the estimate below.
  if (total != last_total_) {
    last_total_ = total;
    total_since_ = seconds;
  }
  const double rate = seconds > 0 ? static_cast<double>(p.bytes) / seconds : 0;
  std::string line = std::to_string(done) + "/" + std::to_string(total) + " done, " + std::to_string(p.saved) +
                     (p.saved == 1 ? " file, " : " files, ") + ShownBytes(p.bytes) + ", " +
                     ShownBytes(static_cast<std::uint64_t>(rate)) + "/s, " + ShownDuration(seconds);
  if (p.failed > 0) line += ", " + std::to_string(p.failed) + " failed";
  // Addresses done so far at their average pace, for the ones known but not done; only
  // once no new ones have turned up for a while, else the estimate only ever grows.
  if (done > 0 && done < total && seconds - total_since_ >= kSettleSeconds) {
    // Example: 50 of 200 done after 100 s leaves 150 × 100 / 50 = 300 s, shown as "5:00".
    const double left = static_cast<double>(total - done) * seconds / static_cast<double>(done);
    line += ", about " + ShownDuration(left) + " left";
  }
  // The terminal gets the bare line; other output gets a "progress " prefix and a newline.
  return terminal ? line : "progress " + line + "\n";
}

}  // namespace sg::crawler
