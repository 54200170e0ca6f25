#include "crawler/crawl_job.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "crawler/link_resolve.h"
#include "net/authority.h"
#include "store/content.h"
#include "store/path_map.h"
#include "store/query_variant.h"
#include "store/site_store.h"
#include "base/report.h"

namespace sg::crawler {

namespace {

// The folder part of a store path ("\\" or "/" separated).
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

  // The queues hold nothing from an earlier crawl (its stop emptied them), only pages the
  // batch tab added while no crawl ran: they wait for this start and follow its address.
  std::vector<CrawlEntry> waiting = pages_.Snapshot();
  pages_.Clear();
  resources_.Clear();

  CrawlEntry start;
  start.url = inputs.address;
  // "http://host" is the page "http://host/", the form every link to it resolves to.
  if (LacksPath(start.url) && (StartsWith(start.url, "http://") || StartsWith(start.url, "https://"))) {
    std::size_t end = start.url.find_first_of("?#", start.url.find("//") + 2);
    start.url.insert(end == std::string::npos ? start.url.size() : end, "/");
  }
  pages_.AppendIfNew(start);  // not counted in the progress total
  // Each crawl counts from zero, and completes on its own timer.
  progress_.Reset();
  for (const CrawlEntry& entry : waiting)
    if (pages_.AppendIfNew(entry)) progress_.CountQueued(entry.url);
  timer_enabled_ = true;
  {
    std::lock_guard<std::mutex> hold(final_mutex_);
    final_addresses_.clear();
  }
  {
    std::lock_guard<std::mutex> hold(places_mutex_);
    query_places_.clear();
  }
  {
    std::lock_guard<std::mutex> hold(outcome_mutex_);
    fetches_.clear();
    start_page_url_ = start_page_ ? start.url : std::string();
  }
  roots_ = PrepareCrawlRoots(inputs.address);
  site_ = site;
  // A failed write is reported, never a box: the crawl counts failures and stops on its own.
  site_.notifier = nullptr;
  // Copying an intranet site stays possible: only a site on a public address keeps the
  // crawl away from private ones (a hostile page could point it at the user's network).
  site_is_private_ = HostIsPrivate(HostWithoutPort(start.url));
  {
    std::lock_guard<std::mutex> hold(failure_mutex_);
    failed_in_a_row_ = 0;
    stop_reason_.clear();
  }
  write_stop_ = false;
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
  options.extra_ca_file = extra_ca_file_;
  FetchResult r = HttpFetch(address, method, options);
  ReportFetchFailure(address, r);
  return r;
}

void CrawlJob::ReportFetchFailure(std::string_view address, const FetchResult& r) {
  if (r.status == FetchStatus::PrivateAddressRefused) {
    ReportWarning("not fetched: " + r.refused_host + " is on a private or loopback address (" + std::string(address) + ")");
  } else if (r.status == FetchStatus::TransportFailed && !r.error.empty()) {
    // The count of failures says that something failed; this line says why.
    ReportWarning("not fetched: " + std::string(address) + ": " + r.error);
  }
}

namespace {

// Worth asking again: no answer came (connection, name, time-out), or the server said it
// could not answer now (5xx).
bool WorthRetrying(const FetchResult& r) {
  if (r.status == FetchStatus::TransportFailed) return true;
  return r.status == FetchStatus::Ok && r.http_status >= 500 && r.http_status <= 599;
}

std::string OutcomeText(FetchStatus status, long http_status) {
  switch (status) {
    case FetchStatus::Ok: return "answered " + std::to_string(http_status);
    case FetchStatus::TransportFailed: return "no answer";
    case FetchStatus::TooManyRedirects: return "too many redirects";
    case FetchStatus::RedirectRefused: return "redirect refused";
    case FetchStatus::PrivateAddressRefused: return "private address refused";
  }
  return "failed";
}

}  // namespace

std::optional<CrawlJob::FetchOutcome> CrawlJob::ClaimFetch(const std::string& address) {
  std::unique_lock<std::mutex> hold(outcome_mutex_);
  auto [it, first] = fetches_.try_emplace(address);
  if (first) return std::nullopt;  // this caller makes the one fetch
  // Another worker asks for it now: its answer is this one's too.
  outcome_done_.wait(hold, [&] {
    auto at = fetches_.find(address);
    return stop_ || at == fetches_.end() || !at->second.in_flight;
  });
  auto at = fetches_.find(address);
  if (at == fetches_.end() || at->second.in_flight) return FetchOutcome{};  // stopped
  return at->second;
}

void CrawlJob::EndFetch(const std::string& address, const FetchResult* r) {
  {
    std::lock_guard<std::mutex> hold(outcome_mutex_);
    if (!r) {
      fetches_.erase(address);  // abandoned by a stop
    } else {
      // The final address is kept only when a redirect made it another.
      fetches_[address] = FetchOutcome{false, r->status, r->http_status,
                                       r->final_address == address ? std::string() : r->final_address};
    }
  }
  outcome_done_.notify_all();
}

FetchResult CrawlJob::Fetch(const std::string& address, bool& ok, FetchSession* session, bool* earlier) {
  ok = false;
  if (earlier) *earlier = false;
  FetchResult none;
  none.final_address = address;
  if (!IsFetchableAddress(address)) {
    // Only http and https, with one plain host: "mailto:", "file:", "http://u@h/" never.
    ReportWarning("not fetched: " + address + " is not an http address with a valid host");
    return none;
  }
  // A page and a resource may name the same address: it is asked once in a crawl, and
  // the outcome of that one fetch, success or failure, stands for both.
  if (std::optional<FetchOutcome> prior = ClaimFetch(address)) {
    if (earlier) *earlier = true;
    none.status = prior->status;
    none.http_status = prior->http_status;
    if (!prior->final_address.empty()) none.final_address = prior->final_address;
    ok = !prior->in_flight && none.Succeeded();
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
  const int retries = retries_;
  int tries = handed ? 1 : 0;
  for (int attempt = 0; !handed; ++attempt) {
    r = fetcher_ ? fetcher_(address) : DefaultFetch(address, session);
    ++tries;
    if (r.Succeeded() || !WorthRetrying(r) || attempt >= retries || stop_) break;
    // 1, 2, 4 ... times the retry delay, cut short by a stop.
    long long wait = static_cast<long long>(retry_delay_ms_) << std::min(attempt, 10);
    std::unique_lock<std::mutex> hold(wake_mutex_);
    wake_.wait_for(hold, std::chrono::milliseconds(wait), [&] { return stop_.load(); });
    if (stop_) break;
  }
  if (r.final_address.empty()) r.final_address = address;
  ok = r.Succeeded();
  if (stop_) {
    EndFetch(address, nullptr);
  } else {
    EndFetch(address, &r);
    if (!ok && WorthRetrying(r))
      ReportWarning("not fetched: " + address + " (" + OutcomeText(r.status, r.http_status) + " after " +
                    std::to_string(tries) + (tries == 1 ? " try)" : " tries)"));
  }
  if (!ok) {
    r.body.clear();
    r.large_body.reset();
  }
  return r;
}

FetchResult CrawlJob::FetchStartPage(const std::string& address) {
  std::string method = "GET";
  FetchOptions options;
  options.accept_compressed = true;
  options.max_body = max_body_;
  options.memory_limit = kFetchMemoryLimit;
  options.extra_ca_file = extra_ca_file_;
  FetchResult r = fetcher_ ? fetcher_(address) : HttpFetch(address, method, options);
  if (!fetcher_) ReportFetchFailure(address, r);
  if (r.final_address.empty()) r.final_address = address;
  FetchResult head;
  head.status = r.status;
  head.http_status = r.http_status;
  head.final_address = r.final_address;
  head.content_type = r.content_type;
  std::lock_guard<std::mutex> hold(outcome_mutex_);
  start_page_ = std::move(r);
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

void CrawlJob::ScanSheet(const std::string& address, std::string_view css, bool stored) {
  ScanTargets targets{pages_, resources_, progress_, roots_, depth_limit_, [this] { SignalWork(); }};
  ScanStyleSheet(targets, address, css, stored);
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
  // The page is fetched here once; its links are read from the bytes as the origin sent
  // them (a stored page has its other hosts' links turned into local paths), and the
  // same bytes are stored.
  Fetched fetched;
  bool earlier = false;
  FetchResult r = Fetch(entry.url, fetched.ok, session, &earlier);
  std::string stored;  // the file a fetch made as a resource left
  if (earlier && fetched.ok) {
    const SiteStore store(site_);
    const StorePlace place = store.PlaceOfAddress(entry.url);
    if (place.ok) {
      const std::string file =
          place.query.empty() ? place.base_on_disk : store.StoredVariant(place, ReceivedQueryOf(place.request_path));
      if (auto read = store.Read(file)) stored = std::move(*read);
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
    std::string_view text = large    ? (view.Ok() ? view.Bytes() : std::string_view())
                            : earlier ? std::string_view(stored)
                                      : std::string_view(fetched.body);
    const std::string& content_type = fetched.content_type;
    if (IsStyleSheet(fetched.final_address, content_type) || IsStyleSheet(entry.url, content_type)) {
      // A sheet reached through a page link: what it names are resources.
      ScanSheet(fetched.final_address, text, earlier);
    } else {
      ScanTargets targets{pages_, resources_, progress_, roots_, depth_limit_, [this] { SignalWork(); }};
      ScanPage(targets, address, entry.depth, text, fetched.final_address);
    }
  }
  if (entry.is_first) start_scanned_ = true;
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
      ++claims_;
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
  SaveFetched(address, is_resource, &given, nullptr);
}

void CrawlJob::SaveFetched(const std::string& address, bool is_resource, Fetched* in_hand, FetchSession* session) {
  progress_.AdvancePosition();
  const SiteStore store(site_);
  const StorePlace place = store.PlaceOfAddress(address);
  if (!place.ok) {
    ReportWarning("refused to store " + address + " outside the site folder");
    progress_.AddFailed();
    return;
  }
  // Every query of a dynamic page is fetched (the store makes the later ones variants
  // beside the first); any other address stored before is not fetched again.
  const bool every_query = !place.query.empty() && site_.process_page_parameters;
  if (every_query) {
    // A query stored before (this run, under another spelling of the host, or a run
    // that was stopped) is not fetched again: a second copy would only repeat its
    // dispatch line in the base file.
    bool first;
    {
      std::lock_guard<std::mutex> hold(places_mutex_);
      first = query_places_.insert(place.base_on_disk + "?" + place.query).second;
    }
    if (!first || !store.StoredVariant(place, ReceivedQueryOf(place.request_path)).empty()) {
      progress_.AddSkipped();
      return;
    }
  } else if (store.Exists(place.base_on_disk)) {
    progress_.AddSkipped();
    // A sheet saved before is read back for what it names: no second fetch, and a crawl
    // that was stopped half-way still gets the sheet's images. Its other hosts' links
    // were turned into local paths when it was stored; the scan turns them back.
    if (IsStyleSheet(address, ""))
      if (auto read = store.Read(place.base_on_disk)) ScanSheet(FinalAddressOf(address), *read, true);
    return;
  }

  std::string content;
  std::string content_type;  // the response's header, recorded beside a query variant
  std::shared_ptr<BodyBuffer> large;
  bool is_sheet = false;
  if (in_hand) {
    // Bytes fetched already (by the page's scanner, which has scanned them): stored
    // exactly as a fetch made here would store them.
    if (!in_hand->ok) {
      progress_.AddFailed();
      return;
    }
    content = std::move(in_hand->body);
    content_type = in_hand->content_type;
    large = std::move(in_hand->large);
    if (!in_hand->final_address.empty()) NoteFinalAddress(address, in_hand->final_address);
    is_sheet = IsStyleSheet(in_hand->final_address, in_hand->content_type) ||
               IsStyleSheet(address, in_hand->content_type);
  } else {
    bool ok = false;
    bool earlier = false;
    FetchResult r = Fetch(address, ok, session, &earlier);
    if (stop_) return;
    if (earlier && ok) {
      progress_.AddSkipped();  // stored by the fetch that came first
      return;
    }
    if (!ok) {
      // No file: an empty one would keep this address from ever being saved again.
      progress_.AddFailed();
      return;
    }
    content = std::move(r.body);
    content_type = r.content_type;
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
  // Resources are stored as they came; pages and style sheets (however they were
  // reached) get their links rewritten.
  response.rewrite_links = (!is_resource || is_sheet) && !large;
  if ((!is_resource || is_sheet) && large) {
    // Rewriting would need the whole page in memory: stored as it came.
    ReportWarning(address + " is over " + std::to_string(kFetchMemoryLimit >> 20) +
                  " MiB and is stored without rewriting its links");
  }
  StoreResult result;
  {
    // Another query of the same page may write the base file meanwhile; the store
    // decides between base file and variant under this lock, so a dispatch line just put
    // into the base file is never overwritten.
    std::lock_guard<std::mutex> hold(save_lock_);
    if (large) {
      BodyBuffer::View view = large->Map();
      if (view.Ok()) result = store.SaveCopy(response, view.Bytes());
      else result.kind = StoreResult::Kind::Failed, result.error = fs::LastError();
    } else {
      result = store.Save(response, content);
    }
  }
  NoteWrite(result);
  if (result.kind == StoreResult::Kind::Saved) {
    progress_.AddSaved(large ? large->Size() : content.size());
  } else if (result.kind == StoreResult::Kind::Kept) {
    progress_.AddSkipped();
  } else {
    progress_.AddFailed();
  }
}

void CrawlJob::NoteWrite(const StoreResult& result) {
  std::lock_guard<std::mutex> hold(failure_mutex_);
  if (result.kind != StoreResult::Kind::Failed) {
    if (result.kind == StoreResult::Kind::Saved) failed_in_a_row_ = 0;
    return;
  }
  // The store has reported the failure; a crawl that can write nothing stops.
  ++failed_in_a_row_;
  if (failed_in_a_row_ >= kMaxFailedWritesInARow && !write_stop_) {
    stop_reason_ = G("连续 ") + std::to_string(kMaxFailedWritesInARow) + G(" 个文件无法写入（") +
                   fs::ErrorText(result.error) + G("），下载已停止：") + ReplacedAll(result.file, "\\", "/");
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
