#include "crawler/crawl_job.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "crawler/crawl_paths.h"
#include "crawler/link_resolve.h"
#include "net/authority.h"
#include "store/content.h"
#include "store/path_map.h"
#include "store/query_variant.h"

namespace sg::crawler {

namespace {

// The folder part of a store path ("\\" or "/" separated).
std::string ParentFolder(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The host of an absolute address, without its port; an IPv6 literal keeps its brackets.
std::string HostWithoutPort(std::string_view address) {
  std::size_t start = address.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::string_view rest = address.substr(start);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return HostOfAuthority(rest);
}

}  // namespace

// Counts a claimed address as in hand until the worker is done with it.
class CrawlJob::BusyScope {
 public:
  explicit BusyScope(CrawlJob& job) : job_(job) {}
  ~BusyScope() { job_.ReleaseBusy(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  CrawlJob& job_;
};

CrawlJob::CrawlJob(Notifier* notifier, sysint::PowerControl* power_off)
    : notifier_(notifier), power_off_(power_off) {}

CrawlJob::~CrawlJob() { StopCrawl(); }

CrawlRoots CrawlJob::Roots() const { return roots_; }

void CrawlJob::Show(const std::string& text) {
  HeadlessNotifier fallback;
  Notifier& n = notifier_ ? *notifier_ : fallback;
  n.Show(text, G("信息："), MsgIcon::Information, MsgButtons::Ok);
}

void CrawlJob::ToggleCrawl(CrawlInputs& inputs, const StoreContext& site) {
  std::int64_t threads = ReadInteger(inputs.threads);
  if (threads <= 0) inputs.threads = "20";
  else if (threads > kMaxThreads) inputs.threads = std::to_string(kMaxThreads);
  if (ReadInteger(inputs.depth) <= 0) inputs.depth.clear();
  if (!running_) {
    pages_.Clear();
    resources_.Clear();
    StartCrawl(inputs, site);
  } else {
    StopCrawl();
  }
}

void CrawlJob::StartCrawl(CrawlInputs& inputs, const StoreContext& site) {
  ReplaceAll(inputs.address, "\\", "/");
  ReplaceAllFrom(inputs.address, 7, "//", "/");  // the "//" of "http://" lies before
  std::int64_t depth = ReadInteger(inputs.depth);
  depth_limit_ = depth <= 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(depth, INT32_MAX));

  CrawlEntry start;
  start.url = inputs.address;
  // "http://host" is the page "http://host/", the form every link to it resolves to.
  if (LacksPath(start.url) && (StartsWith(start.url, "http://") || StartsWith(start.url, "https://"))) {
    std::size_t end = start.url.find_first_of("?#", start.url.find("//") + 2);
    start.url.insert(end == std::string::npos ? start.url.size() : end, "/");
  }
  pages_.AppendIfNew(start);  // not counted in the progress total
  {
    std::lock_guard<std::mutex> hold(final_mutex_);
    final_addresses_.clear();
  }
  roots_ = PrepareCrawlRoots(inputs.address);
  site_ = site;
  // Copying an intranet site stays possible: only a site on a public address keeps the
  // crawl away from private ones (a hostile page could point it at the user's network).
  site_is_private_ = HostIsPrivate(HostWithoutPort(start.url));
  {
    std::lock_guard<std::mutex> hold(failure_mutex_);
    failed_in_a_row_ = 0;
    reported_causes_.clear();
    stop_reason_.clear();
  }
  write_stop_ = false;
  {
    std::lock_guard<std::mutex> hold(page_save_mutex_);
    pages_saving_.clear();
  }
  share_ = std::make_shared<FetchShare>();

  stop_ = false;
  start_scanned_ = false;
  busy_ = 0;
  running_ = true;
  auto n = static_cast<int>(ReadInteger(inputs.threads));
  try {
    for (int i = 0; i < n; ++i) workers_.emplace_back(&CrawlJob::PageScanner, this);
    for (int i = 0; i < n; ++i) workers_.emplace_back(&CrawlJob::SaveWorker, this);
  } catch (const std::system_error& e) {
    // The system gave fewer threads than asked for; the crawl runs with those.
    std::fprintf(stderr, "sitegrab: crawl started %zu of %d threads: %s\n", workers_.size(), 2 * n, e.what());
  }
}

void CrawlJob::StopCrawl() {
  {
    std::lock_guard<std::mutex> hold(wake_mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard<std::mutex> hold(page_save_mutex_);  // scanners waiting for a saver
    for (auto& [address, waiters] : pages_saving_)
      if (waiters) waiters->saved.notify_all();
  }
  for (auto& w : workers_) w.join();
  workers_.clear();
  share_.reset();
  pages_.Clear();
  resources_.Clear();
  running_ = false;
}

bool CrawlJob::Finished() const {
  if (!running_ || !start_scanned_) return false;
  // A worker appends only while it holds a claimed address. So when no worker was busy
  // before the queues were looked at, none after, and no claim happened in between,
  // the queues did not move while they were looked at.
  std::uint64_t claims = claims_;
  if (busy_ != 0) return false;
  if (pages_.HasUnclaimed(true) || resources_.HasUnclaimed(false)) return false;
  return busy_ == 0 && claims_ == claims;
}

TickResult CrawlJob::CompletionTick() {
  if (!timer_enabled_ || !running_) return TickResult::Off;
  if (write_stop_) {
    timer_enabled_ = false;
    StopCrawl();
    Show(StopReason());
    return TickResult::Stopped;
  }
  // Finished() holds only once the start page is scanned, so one tick that finds the
  // work done is enough: no second tick is waited for.
  if (!Finished()) return TickResult::Waiting;
  timer_enabled_ = false;
  StopCrawl();
  if (power_off_when_done_ && power_off_) power_off_->PowerOff();
  else Show(G("下载完成！"));
  return TickResult::Completed;
}

bool CrawlJob::WaitUntilDone(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(done_mutex_);
  // The predicate is tested under done_mutex_, which ReleaseBusy and NoteWrite take
  // before they notify: a change just after a test cannot slip past the wait.
  return done_.wait_for(hold, limit, [this] { return !running_ || write_stop_ || Finished(); });
}

void CrawlJob::ReleaseBusy() {
  if (busy_.fetch_sub(1) != 1) return;
  {
    std::lock_guard<std::mutex> hold(done_mutex_);
  }
  done_.notify_all();
}

void CrawlJob::BeginPageSave(const std::string& address) {
  std::lock_guard<std::mutex> hold(page_save_mutex_);
  pages_saving_.emplace(address, nullptr);
}

void CrawlJob::EndPageSave(const std::string& address, SavedPage saved) {
  std::shared_ptr<PageSaveWaiters> waiters;
  {
    std::lock_guard<std::mutex> hold(page_save_mutex_);
    auto it = pages_saving_.find(address);
    if (it == pages_saving_.end()) return;
    waiters = std::move(it->second);
    pages_saving_.erase(it);
    if (!waiters) return;  // nobody waits: the bytes go
    if (!saved.file.empty()) waiters->page = std::make_shared<const SavedPage>(std::move(saved));
    waiters->done = true;
  }
  waiters->saved.notify_all();
}

std::shared_ptr<const CrawlJob::SavedPage> CrawlJob::WaitForPageSave(const std::string& address) {
  std::unique_lock<std::mutex> hold(page_save_mutex_);
  auto it = pages_saving_.find(address);
  if (it == pages_saving_.end()) return nullptr;
  if (!it->second) it->second = std::make_shared<PageSaveWaiters>();
  std::shared_ptr<PageSaveWaiters> waiters = it->second;  // outlives the entry's removal
  waiters->saved.wait(hold, [&] { return stop_ || waiters->done; });
  return waiters->page;
}

void CrawlJob::SignalWork() {
  {
    std::lock_guard<std::mutex> hold(wake_mutex_);
    ++work_epoch_;
  }
  wake_.notify_all();
}

void CrawlJob::WaitForWork(std::uint64_t epoch) {
  std::unique_lock<std::mutex> hold(wake_mutex_);
  wake_.wait_for(hold, std::chrono::milliseconds(kIdleWaitMs), [&] { return stop_ || work_epoch_ != epoch; });
}

void CrawlJob::Pause() {
  int ms = delay_ms_;
  if (ms <= 0) return;
  std::unique_lock<std::mutex> hold(wake_mutex_);
  wake_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return stop_.load(); });
}

std::string CrawlJob::StopReason() const {
  std::lock_guard<std::mutex> hold(failure_mutex_);
  return stop_reason_;
}

FetchResult CrawlJob::DefaultFetch(std::string_view address, FetchSession* session) {
  std::string method = "GET";
  FetchOptions options;
  options.session = session;
  options.accept_compressed = true;  // stored decoded, as an uncompressed answer would be
  options.max_body = max_body_;
  options.memory_limit = kFetchMemoryLimit;
  options.refuse_private_addresses = !site_is_private_;
  FetchResult r = HttpFetch(address, method, options);
  if (r.status == FetchStatus::PrivateAddressRefused) {
    std::fprintf(stderr, "sitegrab: not fetched: %s is on a private or loopback address (%s)\n",
                 GbkToUtf8(r.refused_host).c_str(), GbkToUtf8(address).c_str());
  }
  return r;
}

FetchResult CrawlJob::Fetch(const std::string& address, bool& ok, FetchSession* session) {
  if (!IsFetchableAddress(address)) {
    // Only http and https, with one plain host: "mailto:", "file:", "http://u@h/" never.
    std::fprintf(stderr, "sitegrab: not fetched: %s is not an http address with a valid host\n",
                 GbkToUtf8(address).c_str());
    ok = false;
    FetchResult none;
    none.final_address = address;
    return none;
  }
  FetchResult r = fetcher_ ? fetcher_(address) : DefaultFetch(address, session);
  ok = r.Succeeded();
  if (!ok) {
    r.body.clear();
    r.large_body.reset();
  }
  if (r.final_address.empty()) r.final_address = address;
  return r;
}

void CrawlJob::NoteFinalAddress(const std::string& address, const std::string& final_address) {
  if (final_address == address) return;
  std::lock_guard<std::mutex> hold(final_mutex_);
  final_addresses_[address] = final_address;
}

std::string CrawlJob::FinalAddressOf(const std::string& address) {
  std::lock_guard<std::mutex> hold(final_mutex_);
  auto it = final_addresses_.find(address);
  return it == final_addresses_.end() ? address : it->second;
}

void CrawlJob::ScanSheet(const std::string& address, std::string_view css) {
  ScanTargets targets{pages_, resources_, progress_, roots_, depth_limit_, [this] { SignalWork(); }};
  ScanStyleSheet(targets, address, css);
}

void CrawlJob::PageScanner() {
  FetchSession session(share_);  // this worker's connections, kept for its life
  while (!stop_) {
    std::uint64_t epoch = work_epoch_;
    auto entry = pages_.ClaimForScan([this] {
      ++busy_;
      ++claims_;
    });
    if (!entry) {
      WaitForWork(epoch);
      continue;
    }
    {
      BusyScope busy(*this);
      ScanOne(*entry, &session);
    }
    Pause();
  }
}

void CrawlJob::ScanOne(const ClaimedEntry& entry, FetchSession* session) {
  Fetched fetched;  // this scanner's own fetch, which its save step then stores
  std::string read_back;
  std::string fetched_from;  // where the bytes came from after redirects
  std::shared_ptr<const SavedPage> handed;  // the saver's bytes, when it wrote the file read here
  if (entry.was_save_claimed) {
    // A saver has the page already (or is on it): once it is done, read its file back,
    // whatever the query setting, and fetch only when there is nothing to read. A saver
    // that this scanner waited for hands over the bytes it wrote to that file.
    std::shared_ptr<const SavedPage> saved = WaitForPageSave(entry.url);
    if (stop_) return;
    CrawlPaths paths = MapAddress(site_, entry.url);
    if (paths.ok) {
      const std::string& file = paths.query.empty() ? paths.base_file : paths.variant_file;
      if (saved && saved->file == file && !saved->bytes.empty()) {
        handed = std::move(saved);
      } else {
        std::string root = site_.site_folder;
        NormalisePath(root);
        if (!fs::HasSymlinkBetween(root, file))
          if (auto read = fs::ReadWhole(file)) read_back = std::move(*read);
      }
    }
    if (handed || !read_back.empty()) fetched_from = FinalAddressOf(entry.url);
  }
  const bool own_fetch = !handed && read_back.empty();
  if (own_fetch) {
    FetchResult r = Fetch(entry.url, fetched.ok, session);
    fetched.body = std::move(r.body);
    fetched.large = std::move(r.large_body);
    fetched.final_address = std::move(r.final_address);
    fetched.content_type = std::move(r.content_type);
    fetched_from = fetched.final_address;
  }
  if (stop_) return;  // work in progress is abandoned: neither scanned nor saved

  std::string address = entry.url;
  {
    // A long body is read through a mapping of its file, whose pages do not stay resident.
    const std::shared_ptr<BodyBuffer>& large = fetched.large;
    BodyBuffer::View view = large ? large->Map() : BodyBuffer::View();
    std::string_view text = large     ? (view.Ok() ? view.Bytes() : std::string_view())
                            : own_fetch ? std::string_view(fetched.body)
                            : handed    ? std::string_view(handed->bytes)
                                        : std::string_view(read_back);
    const std::string& content_type = fetched.content_type;
    if (IsStyleSheet(fetched_from, content_type) || IsStyleSheet(entry.url, content_type)) {
      // A sheet linked with <link href> is queued as a page; what it names are resources.
      ScanSheet(fetched_from, text);
    } else {
      ScanTargets targets{pages_, resources_, progress_, roots_, depth_limit_, [this] { SignalWork(); }};
      ScanPage(targets, address, entry.depth, text, fetched_from);
    }
  }
  read_back.clear();
  read_back.shrink_to_fit();
  handed.reset();
  if (entry.is_first) start_scanned_ = true;
  // The page is stored from the bytes just scanned: the origin sees one request for it.
  if (!entry.was_save_claimed) SaveFetched(address, false, &fetched, session);
}

void CrawlJob::SaveWorker() {
  FetchSession session(share_);  // this worker's connections, kept for its life
  while (!stop_) {
    std::uint64_t epoch = work_epoch_;
    auto on_claim = [this] {
      ++busy_;
      ++claims_;
    };
    bool is_resource = true;
    auto entry = resources_.ClaimForSave(on_claim);  // resources go before pages
    if (!entry) {
      is_resource = false;
      // Marked as being saved within the claim, so a scanner that takes the page next
      // always finds the mark (or the file) and waits rather than fetching it again.
      entry = pages_.ClaimForSave([&](const ClaimedEntry& claimed) {
        on_claim();
        BeginPageSave(claimed.url);
      });
    }
    if (!entry) {
      WaitForWork(epoch);
      continue;
    }
    {
      BusyScope busy(*this);
      // A scanner that takes this page meanwhile reads what is stored once this is done.
      SavedPage saved;
      SaveFetched(entry->url, is_resource, nullptr, &session, is_resource ? nullptr : &saved);
      if (!is_resource) EndPageSave(entry->url, std::move(saved));
    }
    Pause();
  }
}

void CrawlJob::SaveAddress(const std::string& address, bool is_resource, const std::string* content_in) {
  if (!content_in) {
    SaveFetched(address, is_resource, nullptr, nullptr);
    return;
  }
  Fetched given;
  given.ok = true;
  given.body = *content_in;
  given.final_address = address;
  SaveFetched(address, is_resource, &given, nullptr);
}

void CrawlJob::SaveFetched(const std::string& address, bool is_resource, Fetched* in_hand, FetchSession* session,
                           SavedPage* saved) {
  progress_.AdvancePosition();
  CrawlPaths paths = MapAddress(site_, address);
  if (!paths.ok) {
    std::fprintf(stderr, "sitegrab: refused to store %s outside the site folder\n", GbkToUtf8(address).c_str());
    progress_.AddFailed();
    return;
  }
  std::string file = paths.base_file;
  if (!paths.query.empty() && site_.process_page_parameters) {
    // Every query of a dynamic page is fetched; the first one becomes the base file,
    // the later ones variants beside it.
    if (fs::Exists(paths.base_file)) file = paths.variant_file;
  } else if (fs::Exists(file)) {
    progress_.AddSkipped();
    // A sheet saved before is read back for what it names: no second fetch, and a crawl
    // that was stopped half-way still gets the sheet's images.
    if (IsStyleSheet(address, "")) {
      std::string root = site_.site_folder;
      NormalisePath(root);
      if (!fs::HasSymlinkBetween(root, file))
        if (auto read = fs::ReadWhole(file)) ScanSheet(FinalAddressOf(address), *read);
    }
    return;
  }

  std::string content;
  std::shared_ptr<BodyBuffer> large;
  if (in_hand) {
    // Bytes fetched already (by the page's scanner, which has scanned them): stored
    // exactly as a fetch made here would store them.
    if (!in_hand->ok) {
      progress_.AddFailed();
      return;
    }
    content = std::move(in_hand->body);
    large = std::move(in_hand->large);
    if (!in_hand->final_address.empty()) NoteFinalAddress(address, in_hand->final_address);
  } else {
    bool ok = false;
    FetchResult r = Fetch(address, ok, session);
    if (stop_) return;
    if (!ok) {
      // No file: an empty one would keep this address from ever being saved again.
      progress_.AddFailed();
      return;
    }
    content = std::move(r.body);
    large = std::move(r.large_body);
    // Noted before the file is written, so a scanner that reads the file back resolves
    // its links where the fetch ended.
    NoteFinalAddress(address, r.final_address);
    // The save step has the sheet's bytes in hand: what it names is queued from them.
    if (IsStyleSheet(r.final_address, r.content_type) || IsStyleSheet(address, r.content_type)) {
      BodyBuffer::View view = large ? large->Map() : BodyBuffer::View();
      ScanSheet(r.final_address, large ? view.Bytes() : std::string_view(content));
    }
  }

  bool written = false;
  {
    std::lock_guard<std::mutex> hold(save_lock_);
    // Another query of the same page may have written the base file while this one was
    // fetched. Deciding again here keeps its dispatch line: otherwise this write would
    // replace the base file that the line was just put into.
    if (!paths.query.empty() && site_.process_page_parameters && fs::Exists(paths.base_file))
      file = paths.variant_file;
    // A symbolic link planted in the site folder is never followed, not even to create
    // the folders below it.
    std::string root = site_.site_folder;  // in the separator form of the store paths
    NormalisePath(root);
    if (fs::HasSymlinkBetween(root, file) || (file != paths.base_file && fs::HasSymlinkBetween(root, paths.base_file))) {
      std::fprintf(stderr, "sitegrab: refused to write through a symbolic link: %s\n", GbkToUtf8(file).c_str());
    } else {
      if (!is_resource && !large) {
        std::string request_path = paths.request_path;
        PrepareBodyInPlace(content, request_path, "", site_.site_host);
        if (!paths.query.empty() && fs::Exists(paths.base_file)) {
          request_path = paths.request_path;
          WriteQueryVariant(site_, paths.folder, paths.base_name, request_path, content);
        }
      } else if (!is_resource) {
        // Rewriting would need the whole page in memory: stored as it came.
        std::fprintf(stderr, "sitegrab: %s is over %zu MiB and is stored without rewriting its links\n",
                     GbkToUtf8(address).c_str(), kFetchMemoryLimit >> 20);
      }
      written = WriteFile(file, content, large.get());
    }
  }
  if (written) {
    progress_.AddSaved(large ? large->Size() : content.size());
    // A file under its own name (not a shortened one) is what a scanner would read back.
    if (saved && !large && file.size() <= site_.limits.limit) {
      saved->file = file;
      saved->bytes = std::move(content);
    }
  } else {
    progress_.AddFailed();
  }
}

}  // namespace sg::crawler

namespace sg::crawler {

bool CrawlJob::WriteFile(const std::string& file, const std::string& content, const BodyBuffer* large) {
  // A path over the store's limit is written under its shortened name, the one the
  // preview server looks up, and only the folders of that name are made.
  std::string target = file.size() > site_.limits.limit ? ShortenLongPath(site_, file) : file;
  std::string folder = ParentFolder(target);
  if (!folder.empty() && !fs::IsDirectory(folder)) {
    MakeDirectories(folder);
    if (!fs::IsDirectory(folder)) {
      NoteWrite(false, target, fs::LastError());
      return false;
    }
  }
  bool ok;
  if (large) {
    std::uint64_t offset = 0;
    ok = fs::WriteStreamed(target, [&](std::string& piece) {
      piece.resize(std::size_t{1} << 20);
      std::size_t n = large->ReadAt(offset, piece.data(), piece.size());
      piece.resize(n);
      offset += n;
      return n > 0 || offset >= large->Size();
    });
  } else {
    ok = fs::WriteWhole(target, content);
  }
  NoteWrite(ok, target, ok ? 0 : fs::LastError());
  return ok;
}

void CrawlJob::NoteWrite(bool ok, const std::string& file, int error) {
  std::lock_guard<std::mutex> hold(failure_mutex_);
  if (ok) {
    failed_in_a_row_ = 0;
    return;
  }
  ++failed_in_a_row_;
  std::string reason = fs::ErrorText(error);
  // Once per cause: a full disk fails every file the same way, and one line says it.
  if (std::find(reported_causes_.begin(), reported_causes_.end(), error) == reported_causes_.end()) {
    reported_causes_.push_back(error);
    std::fprintf(stderr, "sitegrab: cannot write %s: %s\n", fs::NativePath(file).c_str(), reason.c_str());
  }
  if (failed_in_a_row_ >= kMaxFailedWritesInARow && !write_stop_) {
    stop_reason_ = G("连续 ") + std::to_string(kMaxFailedWritesInARow) + G(" 个文件无法写入（") + reason +
                   G("），下载已停止：") + ReplacedAll(file, "\\", "/");
    {
      std::lock_guard<std::mutex> wake(wake_mutex_);
      stop_ = true;
    }
    {
      std::lock_guard<std::mutex> done(done_mutex_);
      write_stop_ = true;
    }
    wake_.notify_all();
    done_.notify_all();
  }
}

}  // namespace sg::crawler
