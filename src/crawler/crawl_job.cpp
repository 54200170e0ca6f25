#include "crawler/crawl_job.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "base/fs.h"
#include "base/fs_files.h"
#include "base/page_encoding.h"
#include "base/text.h"
#include "crawler/link_resolve.h"
#include "net/authority.h"
#include "net/request_target.h"
#include "store/content.h"
#include "store/path_map.h"
#include "store/query_variant.h"
#include "store/site_store.h"
#include "base/report.h"

namespace sg::crawler {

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

// Ends the store step of an address this worker fetched, whichever way it ends.
class CrawlJob::StoreScope {
 public:
  StoreScope(CrawlJob& job, const std::string& address) : job_(job), address_(address) {}
  ~StoreScope() { job_.EndStore(address_); }
  StoreScope(const StoreScope&) = delete;
  StoreScope& operator=(const StoreScope&) = delete;

 private:
  CrawlJob& job_;
  const std::string& address_;
};

CrawlJob::CrawlJob(Notifier* notifier, sysint::PowerControl* power_off)
    : notifier_(notifier), power_off_(power_off) {
  pages_.SetOutstandingCounter(&outstanding_);
  resources_.SetOutstandingCounter(&outstanding_);
  pages_.ShareTable(&addresses_, kInPages);
  resources_.ShareTable(&addresses_, kInResources);
  report_.ShareTable(&addresses_, kReported);
}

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
    StartCrawl(inputs, site);
  } else {
    StopCrawl();
  }
}

namespace {

// "http://host" is the page "http://host/", the form every link to it resolves to.
std::string WithRootSlash(std::string address) {
  if (LacksPath(address) && (StartsWith(address, "http://") || StartsWith(address, "https://"))) {
    std::size_t end = address.find_first_of("?#", address.find("//") + 2);
    address.insert(end == std::string::npos ? address.size() : end, "/");
  }
  return address;
}

// The validators the copy's index keeps for address, when its file is still there: an
// unchanged address then answers 304 with no body. False when there are none.
bool AddValidators(const SiteIndex& index, const std::string& address, FetchOptions& options) {
  auto row = index.ByAddress(address);
  if (!row || !fs::Exists(index.OnDisk(row->file)) || (row->etag.empty() && row->last_modified.empty())) return false;
  if (!row->etag.empty()) options.headers.push_back("If-None-Match: " + row->etag);
  if (!row->last_modified.empty()) options.headers.push_back("If-Modified-Since: " + row->last_modified);
  return true;
}

}  // namespace

void CrawlJob::StartCrawl(CrawlInputs& inputs, const StoreContext& site) {
  ReplaceAll(inputs.address, "\\", "/");
  ReplaceAllFrom(inputs.address, 7, "//", "/");  // the "//" of "http://" lies before
  std::int64_t depth = ReadInteger(inputs.depth);
  depth_limit_ = depth <= 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(depth, INT32_MAX));

  // The queues hold nothing from an earlier crawl (its stop emptied them), only pages the
  // batch tab added while no crawl ran: they wait for this start and follow its address.
  std::vector<CrawlEntry> waiting = pages_.Snapshot();
  pages_.Clear();
  resources_.Clear();
  addresses_.Clear();  // what an earlier crawl fetched and recorded is asked anew
  outstanding_ = 0;

  // The typed address goes out as a browser's address bar sends it (ASCII, escaped).
  inputs.address = WireAddressOfTyped(inputs.address);
  CrawlEntry start;
  start.url = WithRootSlash(inputs.address);
  // Each crawl counts from zero, and completes on its own timer.
  progress_.Reset();
  fs::RemoveLeftoverTemporaries(site.site_folder);  // the half-written files of a run that was killed
  index_ = site.indexed ? SiteIndex::Open(site.site_folder) : nullptr;
  site_ = site;
  resumed_ = false;
  if (index_ && update_) {
    index_->ClearQueue();  // an update asks every address again
    // The start page too, with its validators: an answer fetched without them (the copy's
    // folder was not known, or the start led elsewhere) is asked again when the copy has them.
    if (auto row = index_->ByAddress(start.url); row && (!row->etag.empty() || !row->last_modified.empty())) {
      std::lock_guard<std::mutex> hold(outcome_mutex_);
      if (start_page_ && start_page_->http_status != 304 && start_page_validated_ != start.url) start_page_.reset();
    }
  }
  if (!ResumeQueue(start.url)) pages_.AppendIfNew(start);  // not counted in the progress total
  for (const CrawlEntry& entry : waiting)
    if (pages_.AppendIfNew(entry)) progress_.CountQueued(entry.url);
  timer_enabled_ = true;
  {
    std::lock_guard<std::mutex> hold(final_mutex_);
    final_addresses_.clear();
  }
  {
    std::lock_guard<std::mutex> hold(outcome_mutex_);
    fetches_.clear();
    fetch_notes_.clear();
    start_page_url_ = start_page_ ? start.url : std::string();
    // The address asked before the start was known ("/d", which redirected to "/d/"): its
    // one request was that answer, so a link to it later is not asked again.
    std::string asked = start_page_ ? WithRootSlash(WireAddressOfTyped(start_page_asked_)) : std::string();
    if (!asked.empty() && asked != start.url)
      KeepDone(asked, FetchOutcome{false, start_page_->status, start_page_->http_status, start.url,
                                   start_page_->failure, start_page_->error, start_page_->refused_host});
  }
  roots_ = PrepareCrawlRoots(inputs.address);
  // A failed write is reported, never a box: the crawl counts failures and stops on its own.
  site_.notifier = nullptr;
  // Copying an intranet site stays possible: only a site on a public address keeps the
  // crawl away from private ones (a hostile page could point it at the user's network).
  site_is_private_ = HostIsPrivate(HostOfAddress(start.url));
  {
    std::lock_guard<std::mutex> hold(failure_mutex_);
    failed_in_a_row_ = 0;
    stop_reason_.clear();
  }
  write_stop_ = false;
  limit_stop_ = false;
  files_written_ = 0;
  bytes_written_ = 0;
  scope_ = scope_template_;
  report_.Clear();
  log_path_ = log_file_;
  report_.CloseLog();
  if (std::string error; !log_path_.empty() && !report_.OpenLog(log_path_, error)) {
    ReportWarning("the crawl's log " + fs::ShownPath(log_path_) + " cannot be written: " + Utf8ToGbk(error));
    log_path_.clear();
  }
  PrepareConnections();
  start_url_ = start.url;
  robots_.reset();
  if (identity_ && identity_->robots) robots_ = std::make_unique<RobotsGate>(ProductToken(identity_->user_agent));

  stop_ = false;
  start_scanned_ = false;
  busy_ = 0;
  last_checkpoint_ = std::chrono::steady_clock::now();
  saved_pages_ = 0;
  saved_resources_ = 0;
  running_ = true;
  auto n = static_cast<int>(ReadInteger(inputs.threads));
  try {
    for (int i = 0; i < n; ++i) workers_.emplace_back(&CrawlJob::PageScanner, this);
    for (int i = 0; i < n; ++i) workers_.emplace_back(&CrawlJob::SaveWorker, this);
  } catch (const std::system_error& e) {
    // The system gave fewer threads than asked for; the crawl runs with those.
    ReportWarning("crawl started " + std::to_string(workers_.size()) + " of " + std::to_string(2 * n) +
                  " threads: " + e.what());
  }
}

void CrawlJob::StopCrawl() {
  {
    std::lock_guard<std::mutex> hold(wake_mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  {
    std::lock_guard<std::mutex> hold(outcome_mutex_);  // workers waiting for another's fetch
    start_page_.reset();
    start_page_url_.clear();
  }
  outcome_done_.notify_all();
  if (rate_limit_) rate_limit_->Cancel();  // a worker held by the limit lets go
  for (auto& w : workers_) w.join();
  // A crawl stopped before it finished keeps its queue for the next start.
  if (running_ && timer_enabled_) Checkpoint();
  workers_.clear();
  share_.reset();
  rate_limit_.reset();
  pages_.Clear();
  resources_.Clear();
  outstanding_ = 0;
  running_ = false;
}

bool CrawlJob::Finished() const {
  if (!running_ || !start_scanned_) return false;
  // Nothing queued and nothing in hand: no worker can queue more.
  return outstanding_ == 0;
}

TickResult CrawlJob::CompletionTick() {
  if (!timer_enabled_ || !running_) return TickResult::Off;
  if (write_stop_) {
    Checkpoint();  // a full disk freed later lets the crawl go on
    timer_enabled_ = false;
    StopCrawl();
    Show(StopReason());
    return TickResult::Stopped;
  }
  // Finished() holds only once the start page is scanned, so one tick that finds the
  // work done is enough: no second tick is waited for.
  if (!Finished()) {
    if (std::chrono::steady_clock::now() - last_checkpoint_ >= std::chrono::seconds(kCheckpointSeconds)) Checkpoint();
    return TickResult::Waiting;
  }
  timer_enabled_ = false;
  StopCrawl();
  if (index_) index_->ClearQueue();  // done: the next start begins anew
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
  --busy_;
  if (outstanding_.fetch_sub(1) != 1) return;
  {
    std::lock_guard<std::mutex> hold(done_mutex_);
  }
  done_.notify_all();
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

void CrawlJob::PrepareConnections() {
  if (!share_) {
    // One cookie jar for the crawl: what a page sets is sent by every worker after it.
    share_ = std::make_shared<FetchShare>(identity_.has_value());
    if (identity_ && !identity_->cookie_file.empty() && !share_->LoadCookies(identity_->cookie_file))
      ReportWarning("the cookies of " + Utf8ToGbk(identity_->cookie_file) + " cannot be read");
  }
  if (!rate_limit_ && identity_ && identity_->max_bytes_per_second > 0)
    rate_limit_ = std::make_unique<RateLimit>(identity_->max_bytes_per_second);
}

FetchOptions CrawlJob::RequestOptions(FetchSession* session) const {
  FetchOptions options;
  options.session = session;
  options.accept_compressed = true;  // stored decoded, as an uncompressed answer would be
  options.max_body = max_body_;
  options.memory_limit = kFetchMemoryLimit;
  options.extra_ca_file = extra_ca_file_;
  options.recorder = recorder_;
  if (identity_) {
    options.user_agent = identity_->user_agent;
    options.headers = identity_->headers;
    options.cookies = true;
    options.proxy = identity_->proxy;
    options.proxy_from_environment = true;
    options.rate_limit = rate_limit_.get();
  }
  return options;
}

FetchResult CrawlJob::DefaultFetch(std::string_view address, FetchSession* session) {
  std::string method = "GET";
  FetchOptions options = RequestOptions(session);
  options.refuse_private_addresses = !site_is_private_;
  if (update_ && index_) AddValidators(*index_, std::string(address), options);
  return HttpFetch(address, method, options);
}

void CrawlJob::RecordLeftOut(const std::string& address) {
  AddressOutcome o;
  o.kind = AddressOutcome::Kind::LeftOut;
  o.address = address;
  o.reason = "robots.txt";
  report_.Record(std::move(o));
}

namespace {

// Worth asking again: no answer came (connection, name, time-out), or the server said it
// could not answer now (5xx).
bool WorthRetrying(const FetchResult& r) {
  if (r.status == FetchStatus::TransportFailed) return true;
  return r.status == FetchStatus::Ok && r.http_status >= 500 && r.http_status <= 599;
}

// A stored file through a mapping, never held whole: false when it is absent or lies
// outside the site folder.
bool MapStored(const StoreContext& site, const std::string& on_disk, fs::FileView& view) {
  if (on_disk.empty()) return false;
  const std::optional<std::string> confined = ConfinedStorePath(site, on_disk);
  return confined && fs::MapFile(view, *confined);
}

}  // namespace

namespace {

// A finished fetch's outcome packed into the upper bits of its address's word.
constexpr int kStatusShift = 8, kFailureShift = 12, kHttpShift = 16;

}  // namespace

void CrawlJob::KeepDone(const std::string& address, const FetchOutcome& outcome) {
  const long http = std::clamp<long>(outcome.http_status, 0, 0xffff);
  const bool noted = !outcome.final_address.empty() || !outcome.error.empty() || !outcome.refused_host.empty();
  std::uint32_t word = kFetchDone | (noted ? kFetchNoted : 0u) |
                       (static_cast<std::uint32_t>(outcome.status) << kStatusShift) |
                       (static_cast<std::uint32_t>(outcome.failure) << kFailureShift) |
                       (static_cast<std::uint32_t>(http) << kHttpShift);
  addresses_.Set(address, kFetchDone | kFetchNoted | 0xffffff00u, word);
  if (noted) {
    FetchOutcome kept = outcome;
    kept.in_flight = false;
    kept.storing = false;
    fetch_notes_[address] = std::move(kept);
  }
}

std::optional<CrawlJob::FetchOutcome> CrawlJob::DoneOutcome(const std::string& address) const {
  const std::uint32_t word = addresses_.Word(address);
  if (!(word & kFetchDone)) return std::nullopt;
  if (word & kFetchNoted) {
    auto at = fetch_notes_.find(address);
    if (at != fetch_notes_.end()) return at->second;
  }
  FetchOutcome o;
  o.in_flight = false;
  o.status = static_cast<FetchStatus>((word >> kStatusShift) & 0xf);
  o.failure = static_cast<FetchFailure>((word >> kFailureShift) & 0xf);
  o.http_status = static_cast<long>(word >> kHttpShift);
  return o;
}

std::optional<CrawlJob::FetchOutcome> CrawlJob::ClaimFetch(const std::string& address) {
  std::unique_lock<std::mutex> hold(outcome_mutex_);
  if (fetches_.find(address) == fetches_.end()) {
    if (std::optional<FetchOutcome> done = DoneOutcome(address)) return done;
    fetches_.try_emplace(address);
    return std::nullopt;  // this caller makes the one fetch
  }
  // Another worker asks for it now: its answer is this one's too.
  outcome_done_.wait(hold, [&] {
    auto at = fetches_.find(address);
    return stop_ || at == fetches_.end() || (!at->second.in_flight && !at->second.storing);
  });
  auto at = fetches_.find(address);
  if (at == fetches_.end()) {
    if (std::optional<FetchOutcome> done = DoneOutcome(address)) return done;
    return FetchOutcome{};  // abandoned by a stop
  }
  if (at->second.in_flight || at->second.storing) return FetchOutcome{};  // stopped
  return at->second;
}

void CrawlJob::EndFetch(const std::string& address, const FetchResult* r) {
  {
    std::lock_guard<std::mutex> hold(outcome_mutex_);
    if (!r) {
      fetches_.erase(address);  // abandoned by a stop
    } else {
      // The final address is kept only when a redirect made it another.
      FetchOutcome o{false,
                     r->status,
                     r->http_status,
                     r->final_address == address ? std::string() : r->final_address,
                     r->failure,
                     r->error,
                     r->refused_host,
                     r->Succeeded()};
      if (o.storing) {
        fetches_[address] = std::move(o);
      } else {
        KeepDone(address, o);
        fetches_.erase(address);
      }
    }
  }
  outcome_done_.notify_all();
}

void CrawlJob::EndStore(const std::string& address) {
  {
    std::lock_guard<std::mutex> hold(outcome_mutex_);
    auto at = fetches_.find(address);
    if (at == fetches_.end() || !at->second.storing) return;
    at->second.storing = false;
    KeepDone(address, at->second);
    fetches_.erase(at);
  }
  outcome_done_.notify_all();
}

FetchResult CrawlJob::FetchWithRetries(const std::string& address, FetchSession* session, int& tries) {
  const int retries = retries_;
  FetchResult r;
  for (int attempt = 0;; ++attempt) {
    r = fetcher_ ? fetcher_(address) : DefaultFetch(address, session);
    ++tries;
    if (r.Succeeded() || !WorthRetrying(r) || attempt >= retries || stop_) break;
    // 1, 2, 4 ... times the retry delay, cut short by a stop.
    long long wait = static_cast<long long>(retry_delay_ms_) << std::min(attempt, 10);
    std::unique_lock<std::mutex> hold(wake_mutex_);
    wake_.wait_for(hold, std::chrono::milliseconds(wait), [&] { return stop_.load(); });
    if (stop_) break;
  }
  return r;
}

FetchResult CrawlJob::Fetch(const std::string& address, bool& ok, FetchSession* session, bool* earlier,
                            bool* left_out) {
  ok = false;
  if (earlier) *earlier = false;
  if (left_out) *left_out = false;
  FetchResult none;
  none.final_address = address;
  if (!IsFetchableAddress(address)) {
    // Only http and https, with one plain host: "mailto:", "file:", "http://u@h/" never.
    none.error = "not an http address with a valid host";  // reported with the address's outcome
    return none;
  }
  // The host's robots.txt is asked (once per host, with the same retries) before any of
  // its addresses; the start address is fetched whatever it says.
  if (robots_ && address != start_url_ &&
      !robots_->Allows(address, [&](const std::string& robots) {
        int tries = 0;
        return FetchWithRetries(robots, session, tries);
      })) {
    if (left_out) *left_out = true;
    none.error = "robots.txt";
    return none;
  }
  // A page and a resource may name the same address: it is asked once in a crawl, and
  // the outcome of that one fetch, success or failure, stands for both.
  if (std::optional<FetchOutcome> prior = ClaimFetch(address)) {
    if (earlier) *earlier = true;
    none.status = prior->status;
    none.http_status = prior->http_status;
    if (!prior->final_address.empty()) none.final_address = prior->final_address;
    none.failure = prior->failure;
    none.error = prior->error;
    none.refused_host = prior->refused_host;
    ok = !prior->in_flight && (none.Succeeded() || NotModified(none));
    return none;
  }
  FetchResult r;
  bool handed = false;
  {
    std::lock_guard<std::mutex> hold(outcome_mutex_);
    if (start_page_ && address == start_page_url_) {
      r = std::move(*start_page_);
      start_page_.reset();
      handed = true;
    }
  }
  int tries = handed ? 1 : 0;
  if (!handed) r = FetchWithRetries(address, session, tries);
  if (r.final_address.empty()) r.final_address = address;
  ok = r.Succeeded() || NotModified(r);
  if (!ok && tries > 1) {
    // The reason of the failure says how often it was asked.
    const std::string note = "after " + std::to_string(tries) + " tries";
    r.error = r.error.empty() ? note : r.error + " (" + note + ")";
  }
  if (stop_) EndFetch(address, nullptr);
  else EndFetch(address, &r);
  if (!ok) {
    r.body.clear();
    r.large_body.reset();
  }
  return r;
}

FetchResult CrawlJob::FetchStartPage(const std::string& address, const std::string& copy_folder) {
  std::string method = "GET";
  // Over the crawl's shared connections, so the cookies it sets stay for the crawl.
  PrepareConnections();
  FetchSession session(share_);
  FetchOptions options = RequestOptions(&session);
  // An update asks once: with the validators of the copy the address names, a 304 says
  // both that the start leads nowhere else and that its page is unchanged.
  const std::string entry = WithRootSlash(WireAddressOfTyped(address));
  bool conditional = false;
  if (update_ && !copy_folder.empty())
    if (auto index = SiteIndex::Existing(copy_folder)) conditional = AddValidators(*index, entry, options);
  // A failure is reported once, by the crawl that takes this answer.
  FetchResult r = fetcher_ ? fetcher_(address) : HttpFetch(address, method, options);
  if (r.final_address.empty()) r.final_address = address;
  // Asked with the validators of the address it came from: the crawl need not ask again.
  const bool validated = conditional && r.status == FetchStatus::Ok &&
                         WithRootSlash(WireAddressOfTyped(r.final_address)) == entry;
  FetchResult head;
  head.status = r.status;
  head.http_status = r.http_status;
  head.final_address = r.final_address;
  head.content_type = r.content_type;
  std::lock_guard<std::mutex> hold(outcome_mutex_);
  start_page_ = std::move(r);
  start_page_asked_ = address;
  start_page_validated_ = validated ? entry : std::string();
  return head;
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

ScanTargets CrawlJob::Targets() {
  return ScanTargets{pages_, resources_, progress_, roots_, depth_limit_, [this] { SignalWork(); },
                     scope_ ? &*scope_ : nullptr};
}

void CrawlJob::ScanSheet(const std::string& address, std::string_view css, bool stored) {
  ScanStyleSheet(Targets(), address, css, stored, PageEncodingOf("", css));
}

void CrawlJob::PageScanner() {
  FetchSession session(share_);  // this worker's connections, kept for its life
  while (!stop_) {
    std::uint64_t epoch = work_epoch_;
    auto entry = pages_.ClaimForScan([this] {
      ++busy_;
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

bool CrawlJob::ScanRendered(const ClaimedEntry& entry) {
  if (IsStyleSheet(entry.url, {})) return false;
  RenderedPage shown = renderer_(entry.url);
  if (shown.result == RenderedPage::Result::NotAPage) return false;
  if (stop_) return true;  // abandoned, as a fetch in flight is
  std::string address = entry.url;
  progress_.AdvancePosition();
  if (shown.result == RenderedPage::Result::Failed) {
    AddressOutcome failed;
    failed.address = address;
    failed.http_status = shown.http_status;
    failed.cause = shown.cause;
    failed.reason = shown.reason;
    report_.Record(std::move(failed));
    progress_.AddFailed();
  } else {
    const std::string base = shown.final_address.empty() ? address : shown.final_address;
    ScanPage(Targets(), address, entry.depth, shown.dom, base, TextEncoding::Utf8);
    // The recording proxy stored the page as it was served; the crawl names that file.
    const StorePlace place = SiteStore(site_).PlaceOfAddress(address);
    RecordStored(address, AddressOutcome::Kind::Saved, shown.http_status, shown.bytes,
                 place.ok ? place.base_on_disk : "");
    progress_.AddSaved(shown.bytes);
  }
  if (entry.is_first) start_scanned_ = true;
  return true;
}

void CrawlJob::ScanOne(const ClaimedEntry& entry, FetchSession* session) {
  // A resumed crawl reads a page it stored before from its file: never asked twice.
  if (resumed_) {
    if (const std::string file = StoredFileOf(entry.url); !file.empty()) {
      // Read through a mapping: a large stored page is never held whole in memory.
      if (fs::FileView read; fs::MapFile(read, file)) {
        std::string address = entry.url;
        const std::string_view bytes = read.Bytes();
        if (IsStyleSheet(entry.url, "")) ScanSheet(FinalAddressOf(entry.url), bytes, true);
        else ScanPage(Targets(), address, entry.depth, bytes, FinalAddressOf(entry.url), PageEncodingOf("", bytes));
        if (entry.is_first) start_scanned_ = true;
        progress_.AdvancePosition();
        progress_.AddSkipped();
        RecordStored(entry.url, AddressOutcome::Kind::Present, 0, 0, file);
        return;
      }
    }
  }
  if (renderer_ && ScanRendered(entry)) return;
  // The page is fetched here once; its links are read from the bytes as the origin sent
  // them (a stored page has its other hosts' links turned into local paths), and the
  // same bytes are stored.
  Fetched fetched;
  bool earlier = false;
  StoreScope storing(*this, entry.url);  // a page it fetched and does not store frees its waiters
  FetchResult r = Fetch(entry.url, fetched.ok, session, &earlier, &fetched.left_out);
  if (!fetched.ok && !fetched.left_out) fetched.failure = FailedFetch(entry.url, r);
  fetched.http_status = r.http_status;
  fetched.etag = std::move(r.etag);
  fetched.last_modified = std::move(r.last_modified);
  // Unchanged at the origin: the stored file is read for the page's links instead.
  const bool not_modified = fetched.ok && NotModified(r);
  // The file a fetch made as a resource left, read through a mapping: a large page is
  // never held whole in memory.
  fs::FileView stored;
  if ((earlier || not_modified) && fetched.ok) {
    const SiteStore store(site_);
    const StorePlace place = store.PlaceOfAddress(entry.url);
    if (place.ok) {
      const std::string file =
          place.query.empty() ? place.base_on_disk : store.StoredVariant(place, ReceivedQueryOf(place.request_path));
      MapStored(site_, file, stored);  // none there: no links are read from it
    }
  }
  fetched.body = std::move(r.body);
  fetched.large = std::move(r.large_body);
  fetched.final_address = std::move(r.final_address);
  fetched.content_type = std::move(r.content_type);
  if (stop_) return;  // work in progress is abandoned: neither scanned nor saved

  std::string address = entry.url;
  {
    // A long body is read through a mapping of its file, whose pages do not stay resident.
    const std::shared_ptr<BodyBuffer>& large = fetched.large;
    BodyBuffer::View view = large ? large->Map() : BodyBuffer::View();
    std::string_view text = large                     ? (view.Ok() ? view.Bytes() : std::string_view())
                            : earlier || not_modified ? stored.Bytes()
                                                      : std::string_view(fetched.body);
    const std::string& content_type = fetched.content_type;
    if (IsStyleSheet(fetched.final_address, content_type) || IsStyleSheet(entry.url, content_type)) {
      // A sheet reached through a page link: what it names are resources.
      ScanSheet(fetched.final_address, text, earlier || not_modified);
    } else {
      ScanPage(Targets(), address, entry.depth, text, fetched.final_address, PageEncodingOf(content_type, text));
    }
  }
  if (entry.is_first) start_scanned_ = true;
  if (not_modified && !earlier) {
    progress_.AdvancePosition();
    progress_.AddSkipped();
    RecordStored(entry.url, AddressOutcome::Kind::Unchanged, r.http_status, 0, StoredFileOf(entry.url));
    return;
  }
  if (earlier && fetched.ok) {
    // Stored by the fetch made for it as a resource; its bytes were read from there.
    progress_.AdvancePosition();
    progress_.AddSkipped();
    return;
  }
  SaveFetched(address, false, &fetched, session);
}

void CrawlJob::SaveWorker() {
  FetchSession session(share_);  // this worker's connections, kept for its life
  while (!stop_) {
    std::uint64_t epoch = work_epoch_;
    auto on_claim = [this] {
      ++busy_;
    };
    bool is_resource = true;
    auto entry = resources_.ClaimForSave(on_claim);  // resources go before pages
    if (!entry) {
      is_resource = false;
      entry = pages_.ClaimForSave(on_claim);
    }
    if (!entry) {
      WaitForWork(epoch);
      continue;
    }
    {
      BusyScope busy(*this);
      // A page still waiting for its scan came with it: this worker scans it as a
      // scanner would, from its one fetch.
      if (entry->scan_too) ScanOne(*entry, &session);
      else SaveFetched(entry->url, is_resource, nullptr, &session);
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
  given.http_status = 200;
  SaveFetched(address, is_resource, &given, nullptr);
}

void CrawlJob::SaveFetched(const std::string& address, bool is_resource, Fetched* in_hand, FetchSession* session) {
  StoreScope storing(*this, address);
  progress_.AdvancePosition();
  const SiteStore store(site_);
  const StorePlace place = store.PlaceOfAddress(address);
  if (!place.ok) {
    AddressOutcome refused;
    refused.address = address;
    refused.reason = "refused: it would be stored outside the site folder";
    report_.Record(std::move(refused));
    progress_.AddFailed();
    return;
  }
  // Every query of a dynamic page is fetched (the store makes the later ones variants
  // beside the first); any other address stored before is not fetched again.
  const bool every_query = !place.query.empty() && site_.process_page_parameters;
  // A query is stored once in a run: a second copy (the same query under another
  // spelling of the host) would only repeat its dispatch line in the base file. Only a
  // saver that has the bytes in hand takes the query's place, so an address reached
  // both as a page and as a resource is stored by whichever of the two fetched it.
  auto take_query_place = [&] {
    return !(addresses_.Or(place.base_on_disk + "?" + place.query, kQueryPlace) & kQueryPlace);
  };
  std::string stored_variant;  // in an update: the file of a query stored before
  if (every_query) {
    // A query stored before (a run that was stopped, or this one) is not fetched again;
    // an update asks it again, and replaces its file when its bytes changed.
    if (std::string variant = store.StoredVariant(place, ReceivedQueryOf(place.request_path)); update_) {
      stored_variant = std::move(variant);
    } else if (!variant.empty()) {
      RowForPresent(variant, address);
      RecordStored(address, AddressOutcome::Kind::Present, 0, 0, variant);
      progress_.AddSkipped();
      return;
    }
    if (in_hand && !take_query_place()) {
      progress_.AddSkipped();
      return;
    }
  } else if (store.Exists(place.base_on_disk) && !update_) {
    RowForPresent(place.base_on_disk, address);
    RecordStored(address, AddressOutcome::Kind::Present, 0, 0, place.base_on_disk);
    progress_.AddSkipped();
    // A sheet saved before is read back for what it names: no second fetch, and a crawl
    // that was stopped half-way still gets the sheet's images. Its other hosts' links
    // were turned into local paths when it was stored; the scan turns them back.
    if (IsStyleSheet(address, ""))
      if (fs::FileView read; MapStored(site_, place.base_on_disk, read))
        ScanSheet(FinalAddressOf(address), read.Bytes(), true);
    return;
  }

  std::string content;
  std::string content_type;  // the response's header, recorded beside a query variant
  std::shared_ptr<BodyBuffer> large;
  bool is_sheet = false;
  long http_status = 0;
  std::string etag, last_modified;
  if (in_hand) {
    // Bytes fetched already (by the page's scanner, which has scanned them): stored
    // exactly as a fetch made here would store them.
    if (in_hand->left_out) {
      RecordLeftOut(address);
      progress_.AddLeftOut();
      return;
    }
    if (!in_hand->ok) {
      if (update_ && (in_hand->http_status == 404 || in_hand->http_status == 410) && store.Exists(place.base_on_disk)) {
        RecordStored(address, AddressOutcome::Kind::Removed, in_hand->http_status, 0, place.base_on_disk);
        progress_.AddSkipped();
        return;
      }
      if (!in_hand->failure.address.empty()) report_.Record(std::move(in_hand->failure));
      progress_.AddFailed();
      return;
    }
    content = std::move(in_hand->body);
    content_type = in_hand->content_type;
    http_status = in_hand->http_status;
    etag = std::move(in_hand->etag);
    last_modified = std::move(in_hand->last_modified);
    large = std::move(in_hand->large);
    if (!in_hand->final_address.empty()) NoteFinalAddress(address, in_hand->final_address);
    is_sheet = IsStyleSheet(in_hand->final_address, in_hand->content_type) ||
               IsStyleSheet(address, in_hand->content_type);
  } else {
    bool ok = false;
    bool earlier = false;
    bool left_out = false;
    FetchResult r = Fetch(address, ok, session, &earlier, &left_out);
    if (stop_) return;
    if (left_out) {
      RecordLeftOut(address);
      progress_.AddLeftOut();
      return;
    }
    if (earlier && ok) {
      progress_.AddSkipped();  // stored by the fetch that came first
      return;
    }
    if (ok && NotModified(r)) {
      RecordStored(address, AddressOutcome::Kind::Unchanged, r.http_status, 0,
                   stored_variant.empty() ? place.base_on_disk : stored_variant);
      progress_.AddSkipped();
      // A sheet that did not change still names what it names.
      if (IsStyleSheet(address, ""))
        if (fs::FileView read; MapStored(site_, place.base_on_disk, read))
          ScanSheet(FinalAddressOf(address), read.Bytes(), true);
      return;
    }
    if (!ok && update_ && (r.http_status == 404 || r.http_status == 410) && store.Exists(place.base_on_disk)) {
      RecordStored(address, AddressOutcome::Kind::Removed, r.http_status, 0, place.base_on_disk);
      progress_.AddSkipped();
      return;
    }
    if (!ok) {
      // No file: an empty one would keep this address from ever being saved again.
      report_.Record(FailedFetch(address, r));
      progress_.AddFailed();
      return;
    }
    if (every_query && !take_query_place()) {
      progress_.AddSkipped();
      return;
    }
    content = std::move(r.body);
    content_type = r.content_type;
    http_status = r.http_status;
    etag = std::move(r.etag);
    last_modified = std::move(r.last_modified);
    large = std::move(r.large_body);
    // Noted before the file is written, so a sheet read back from it later resolves its
    // links where the fetch ended.
    NoteFinalAddress(address, r.final_address);
    // The save step has the sheet's bytes in hand: what it names is queued from them.
    is_sheet = IsStyleSheet(r.final_address, r.content_type) || IsStyleSheet(address, r.content_type);
    if (is_sheet) {
      BodyBuffer::View view = large ? large->Map() : BodyBuffer::View();
      ScanSheet(r.final_address, large ? view.Bytes() : std::string_view(content));
    }
  }

  StoreResponse response;
  response.path = place.request_path;
  response.host = place.host;
  response.origin = StoreOrigin::Crawl;
  response.content_type = content_type;
  response.place = &place;
  response.address = address;
  response.status = http_status;
  response.etag = etag;
  response.last_modified = last_modified;
  // An update replaces what changed; a dynamic page replaces the file of a query it
  // stored before, and keeps its other variants as they are.
  const bool replaced = update_ && (every_query ? !stored_variant.empty() : store.Exists(place.base_on_disk));
  if (replaced && !every_query) response.keep_existing = false;
  response.update_variant = replaced && every_query;
  // Resources are stored as they came; pages and style sheets (however they were
  // reached) get their links rewritten.
  response.rewrite_links = (!is_resource || is_sheet) && !large;
  if ((!is_resource || is_sheet) && large) {
    // Rewriting would need the whole page in memory: stored as it came.
    ReportWarning(address + " is over " + std::to_string(kFetchMemoryLimit >> 20) +
                  " MiB and is stored without rewriting its links");
  }
  StoreResult result;
  std::string limit_reason;
  {
    // Another query of the same page may write the base file meanwhile; the store
    // decides between base file and variant under this lock, so a dispatch line just put
    // into the base file is never overwritten.
    std::lock_guard<std::mutex> hold(save_lock_);
    // The limits are counted under this lock, so no write passes a file limit.
    if (limit_stop_ || (max_files_ > 0 && files_written_ >= max_files_) ||
        (max_bytes_ > 0 && bytes_written_ >= max_bytes_))
      return;
    // The old copy is kept beside it; dropped again when the new bytes are the same.
    const std::string orig = (stored_variant.empty() ? place.base_on_disk : stored_variant) + ".orig";
    if (replaced && keep_old_ && !fs::CopyFile(stored_variant.empty() ? place.base_on_disk : stored_variant, orig, 0644))
      ReportWarning("the old copy of " + address + " could not be kept: " + fs::LastSysError().text);
    if (large) {
      BodyBuffer::View view = large->Map();
      if (view.Ok()) result = store.SaveCopy(response, view.Bytes());
      else result.kind = StoreResult::Kind::Failed, result.error = fs::LastError();
    } else {
      result = store.Save(response, content);
    }
    if (replaced && keep_old_ && result.kind == StoreResult::Kind::Kept) fs::Delete(orig);
    if (result.kind == StoreResult::Kind::Saved) {
      ++files_written_;
      bytes_written_ += large ? large->Size() : content.size();
      if (max_files_ > 0 && files_written_ >= max_files_) {
        limit_reason = "file limit reached: " + std::to_string(files_written_) +
                       (files_written_ == 1 ? " file" : " files") + " saved, the crawl stopped";
      } else if (max_bytes_ > 0 && bytes_written_ >= max_bytes_) {
        limit_reason = "quota reached: " + std::to_string(bytes_written_) + " bytes saved of " +
                       std::to_string(max_bytes_) + ", the crawl stopped";
      }
    }
  }
  NoteWrite(result);
  const std::uint64_t size = large ? large->Size() : content.size();
  if (result.kind == StoreResult::Kind::Saved) {
    RecordStored(address, replaced ? AddressOutcome::Kind::Changed : AddressOutcome::Kind::Saved, http_status, size,
                 result.file);
    progress_.AddSaved(size);
  } else if (result.kind == StoreResult::Kind::Kept) {
    RecordStored(address, replaced ? AddressOutcome::Kind::Unchanged : AddressOutcome::Kind::Present, http_status, 0,
                 result.file);
    progress_.AddSkipped();
  } else {
    AddressOutcome failed;
    failed.address = address;
    failed.http_status = http_status;
    if (result.kind == StoreResult::Kind::Failed) {
      failed.cause = Cause::Write;
      failed.reason = "write error: " + Utf8ToGbk(fs::ErrorText(result.error));
      failed.file = fs::ShownPath(result.file);
    } else {
      failed.reason = "refused by the store (outside the site folder, or through a symbolic link)";
    }
    report_.Record(std::move(failed));
    progress_.AddFailed();
  }
  if (!limit_reason.empty()) Halt(limit_reason, true);
}

bool CrawlJob::NotModified(const FetchResult& r) const {
  return update_ && r.status == FetchStatus::Ok && r.http_status == 304;
}

std::string CrawlJob::StoredFileOf(const std::string& address) const {
  if (!index_) return {};
  auto row = index_->ByAddress(address);
  if (!row) return {};
  std::string file = index_->OnDisk(row->file);
  return fs::Exists(file) ? file : std::string();
}

void CrawlJob::RowForPresent(const std::string& file, const std::string& address) const {
  if (!index_) return;
  const std::string relative = index_->Relative(file);
  if (relative.empty() || index_->ByFile(relative)) return;
  index_->Refresh(file, address, SiteIndex::OriginName(StoreOrigin::Crawl));
}

void CrawlJob::Checkpoint() {
  last_checkpoint_ = std::chrono::steady_clock::now();
  if (!index_ || !running_ || start_url_.empty()) return;
  // The first save writes the whole queue; later ones add what was queued since, so a
  // checkpoint costs what is new, not the whole crawl so far.
  const std::vector<CrawlEntry> pages = pages_.Snapshot(saved_pages_);
  const std::vector<CrawlEntry> resources = resources_.Snapshot(saved_resources_);
  std::vector<QueuedAddress> queue;
  queue.reserve(pages.size() + resources.size());
  for (const CrawlEntry& e : pages) queue.push_back({e.url, false, e.depth});
  for (const CrawlEntry& e : resources) queue.push_back({e.url, true, e.depth});
  if (queue.empty()) return;
  const bool first = saved_pages_ == 0 && saved_resources_ == 0;
  if (first ? index_->SaveQueue(start_url_, queue) : index_->AppendQueue(start_url_, queue)) {
    saved_pages_ += pages.size();
    saved_resources_ += resources.size();
  }
}

bool CrawlJob::ResumeQueue(const std::string& start_url) {
  if (!index_) return false;
  std::vector<QueuedAddress> saved = index_->LoadQueue(start_url);
  if (saved.empty() || saved.front().address != start_url) return false;
  // Every address of the saved queue is queued again in its order. One the index holds
  // is read from its file rather than asked for: a page is scanned from there (its links
  // may have been queued after the checkpoint), a resource is present.
  for (const QueuedAddress& q : saved) {
    CrawlEntry entry;
    entry.url = q.address;
    entry.depth = q.depth;
    CrawlQueue& queue = q.resource ? resources_ : pages_;
    if (queue.AppendIfNew(entry) && &queue == &resources_) progress_.CountQueued(entry.url);
    else if (&queue == &pages_ && entry.url != start_url) progress_.CountQueued(entry.url);
  }
  resumed_ = true;
  ReportInfo("going on from the saved queue of " + start_url + " (" + std::to_string(saved.size()) + " addresses)");
  return true;
}

void CrawlJob::RecordStored(const std::string& address, AddressOutcome::Kind kind, long http_status,
                            std::uint64_t bytes, const std::string& file) {
  AddressOutcome o;
  o.kind = kind;
  o.address = address;
  o.http_status = http_status;
  o.bytes = bytes;
  // Named as the user sees it below the site folder: '/' between folders, one at a time.
  auto shown = [](std::string_view path) {
    std::string out = fs::ShownPath(path);
    while (out.find("//") != std::string::npos) ReplaceAll(out, "//", "/");
    return out;
  };
  o.file = shown(file);
  const std::string folder = shown(site_.site_folder);
  if (StartsWith(o.file, folder)) {
    o.file.erase(0, folder.size());
    while (!o.file.empty() && o.file.front() == '/') o.file.erase(0, 1);
  }
  report_.Record(std::move(o));
}

void CrawlJob::NoteWrite(const StoreResult& result) {
  std::lock_guard<std::mutex> hold(failure_mutex_);
  if (result.kind != StoreResult::Kind::Failed) {
    if (result.kind == StoreResult::Kind::Saved) failed_in_a_row_ = 0;
    return;
  }
  // The store has reported the failure; a crawl that can write nothing stops. Only
  // errors that say the disk itself fails count: a name the site makes impossible (a
  // clash, a name too long) costs that one file, never the crawl. A file size limit
  // (EFBIG) fails every larger file alike, as a full disk does.
  const int e = result.error;
  if (e != ENOSPC && e != EDQUOT && e != EROFS && e != EIO && e != EFBIG) return;
  ++failed_in_a_row_;
  if (failed_in_a_row_ >= kMaxFailedWritesInARow && !write_stop_) {
    std::string reason = G("连续 ") + std::to_string(kMaxFailedWritesInARow) + G(" 个文件无法写入（") +
                         fs::ErrorText(result.error) + G("），下载已停止：") + ReplacedAll(result.file, "\\", "/");
    HaltLocked(std::move(reason), false);
  }
}

void CrawlJob::Halt(std::string reason, bool limit) {
  std::lock_guard<std::mutex> hold(failure_mutex_);
  HaltLocked(std::move(reason), limit);
}

void CrawlJob::HaltLocked(std::string reason, bool limit) {
  if (write_stop_) return;  // the first reason stands
  stop_reason_ = std::move(reason);
  limit_stop_ = limit;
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

}  // namespace sg::crawler
