#include "crawler/crawl_progress.h"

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

Kind KindOf(std::string_view address) {
  std::string path(address);
  std::string ext = ToLowerAscii(ExtensionOf(FileNamePart(path)));
  auto any = [&](std::initializer_list<std::string_view> list) {
    for (std::string_view e : list)
      if (ext == e) return true;
    return false;
  };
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

void CrawlProgress::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  values_ = {};
  Notify();
}

ProgressSnapshot CrawlProgress::Snapshot() const {
  std::lock_guard<std::mutex> hold(lock_);
  return values_;
}

void CrawlProgress::Notify() {
  if (observer_) observer_(values_);
}

}  // namespace sg::crawler
