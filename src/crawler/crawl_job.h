// One crawl object: the two queues, the four crawl locks, the counters and the worker
// pools of the crawl window (or of `sitegrab crawl`). It holds no widget; the window
// (or the command line) reads its boxes into CrawlInputs and shows what comes back.
//
// Threads: ToggleCrawl, StartCrawl, StopCrawl, CompletionTick and AddBatchAddresses run
// on the owner's thread (the window's, or the command line's main thread). PageScanner
// and SaveWorker run on the job's own threads. The progress observer and the notifier
// are called from either.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/notifier.h"
#include "crawler/crawl_identity.h"
#include "crawler/crawl_progress.h"
#include "crawler/crawl_queue.h"
#include "crawler/crawl_report.h"
#include "crawler/crawl_scope.h"
#include "crawler/link_scan.h"
#include "crawler/robots.h"
#include "sysint/power.h"
#include "net/fetch_session.h"
#include "store/site_store.h"
#include "net/http_fetcher.h"
#include "net/rate_limit.h"
#include "store/store_context.h"

namespace sg::crawler {

// The texts of the crawl window's boxes. ToggleCrawl rewrites them as the window then
// shows them (a bad thread count becomes "20", a depth that is not positive is emptied,
// the address gets its slashes mended).
struct CrawlInputs {
  std::string address;        // start address (GBK)
  std::string threads = "10";  // size of each worker pool
  std::string depth = "2";     // DepthLimit; empty: no limit
};

// The texts of the batch tab.
struct BatchInputs {
  std::string address_template;  // "{*}" marks where the number goes
  std::string start;             // S: the numbers run from S to E, both included
  std::string end;               // E
  bool no_further_scan = true;   // "不再分析页面资源": depth 1000000000 puts their links beyond the limit
};

// Stopped: the crawl was ended because files could not be written (the message that
// says why has been shown).
enum class TickResult { Off, Waiting, Completed, Stopped };

// A page as a browser showed it: loaded through a recording proxy (which stored what the
// page fetched, the page itself included), its scripts run, its links read from the DOM.
struct RenderedPage {
  enum class Result { Shown, Failed, NotAPage };
  Result result = Result::Failed;  // NotAPage: a download or a non-HTML answer; fetch it as usual
  long http_status = 0;            // of the page's own answer
  std::uint64_t bytes = 0;         // of the page's own body as it arrived
  std::string final_address;       // where the page ended (redirects, history routes), GBK
  std::string dom;                 // the document after scripts, UTF-8
  Cause cause = Cause::Other;      // for Failed
  std::string reason;              // for Failed: why ("the page did not answer within 15 s")
};

class CrawlJob {
 public:
  using Fetcher = std::function<FetchResult(std::string_view address)>;
  // Shows one page address in a browser; called on a worker thread, by up to the pool
  // size of them at once.
  using PageRenderer = std::function<RenderedPage(const std::string& address)>;

  static constexpr int kTickMs = 2000;            // period of the completion timer
  static constexpr int kDefaultDelayMs = 200;     // politeness pause after every handled address
  static constexpr int kIdleWaitMs = 200;         // longest wait of an idle worker
  // A fetch that got no answer or a 5xx is asked again this many times, after 1, 2, 4 ...
  // times the retry delay. Any other failure (404, 403, a refused redirect) is final.
  static constexpr int kDefaultRetries = 2;
  static constexpr int kDefaultRetryDelayMs = 500;
  static constexpr int kMaxThreads = 256;         // per pool
  static constexpr std::int64_t kMaxBatch = 1000000;  // addresses per batch press
  static constexpr std::int32_t kBatchNoScanDepth = 1000000000;
  // Failed writes in a row that end the crawl: the disk is full or the folder closed.
  static constexpr int kMaxFailedWritesInARow = 20;
  // Bodies longer than this are kept in a temporary file rather than in memory; a page
  // that long is stored as it came (its links are still read, but not rewritten).
  static constexpr std::size_t kFetchMemoryLimit = std::size_t{4} << 20;

  // notifier: message boxes (null: stderr). power_off: null means never power off.
  explicit CrawlJob(Notifier* notifier = nullptr, sysint::PowerControl* power_off = nullptr);
  ~CrawlJob();
  CrawlJob(const CrawlJob&) = delete;
  CrawlJob& operator=(const CrawlJob&) = delete;

  // Settings that may change at any time; they take effect for the next address.
  void SetDelayMs(int ms) { delay_ms_ = ms < 0 ? 0 : ms; }
  int DelayMs() const { return delay_ms_; }
  void SetPowerOffWhenDone(bool on) { power_off_when_done_ = on; }
  void SetRetries(int n) { retries_ = n < 0 ? 0 : n; }
  void SetRetryDelayMs(int ms) { retry_delay_ms_ = ms < 0 ? 0 : ms; }
  // Set before the first start; the default fetches with HttpFetch (plain GET), each
  // worker over connections of its own that it keeps for the crawl.
  void SetFetcher(Fetcher fetcher) { fetcher_ = std::move(fetcher); }
  // Set before the first start: pages are shown by the renderer instead of fetched, their
  // links are read from the DOM it returns, and the page file is the one its recording
  // stored. Resources the DOM names are fetched as usual.
  void SetPageRenderer(PageRenderer renderer) { renderer_ = std::move(renderer); }
  // The longest body the default fetcher takes (set before the start).
  void SetMaxBody(std::size_t bytes) { max_body_ = bytes; }
  // Certificates the default fetcher trusts for HTTPS besides the system's (set before
  // the start; empty: none).
  void SetExtraCaFile(std::string file) { extra_ca_file_ = std::move(file); }
  // Every exchange with an origin is handed to recorder (an archive), on the worker's
  // thread; null: none. It must outlive the crawl.
  void SetRecorder(WireRecorder* recorder) { recorder_ = recorder; }
  // How the default fetcher presents itself and paces the crawl (set before the start,
  // and before FetchStartPage). Without one, it fetches as a plain client: the old
  // browser User-Agent, no cookies, no proxy, no robots.txt.
  void SetIdentity(CrawlIdentity identity) { identity_ = std::move(identity); }
  // The start page fetched before the start, by a caller that needs to know where it
  // redirects (the final host names the site folder): the next crawl takes this answer
  // for its start address instead of asking the origin again. In an update,
  // copy_folder names the site folder the address gives before any redirect: the
  // request carries the validators its index keeps, so that a 304 answers for the
  // crawl too. Returns the answer without its body.
  FetchResult FetchStartPage(const std::string& address, const std::string& copy_folder = {});
  // Why the crawl was stopped (write failures, a limit reached), empty when it was not.
  std::string StopReason() const;
  // The crawl was stopped because it reached its limit of files or bytes.
  bool LimitReached() const { return limit_stop_; }
  // Patterns, followed hosts and the query cap of the next crawls (set before the start).
  void SetScope(const CrawlScope& scope) { scope_template_ = scope; }
  // The crawl stops once it has written max_files files, or max_bytes bytes (the file
  // that passes the quota is kept); 0: no limit. Set before the start.
  void SetLimits(std::uint64_t max_files, std::uint64_t max_bytes) {
    max_files_ = max_files;
    max_bytes_ = max_bytes;
  }
  // Where the next crawl keeps its log, one line per address (core path); empty: none.
  void SetLogFile(std::string path) { log_file_ = std::move(path); }
  // The log's name in the site folder, where the command line keeps it.
  static constexpr const char* kLogFileName = "sitegrab-log.txt";
  // The log of the crawl that runs or ran last; empty when it could not be opened.
  std::string LogPath() const { return log_path_; }
  // What became of each address of the crawl that runs or ran last.
  const CrawlReport& Outcomes() const { return report_; }
  void SetProgressObserver(CrawlProgress::Observer observer) { progress_.SetObserver(std::move(observer)); }

  // Update mode (set before the start): every stored address is asked again with the
  // validators the copy's index keeps (If-None-Match, If-Modified-Since). A 304 keeps the
  // file and its links are read from it; a 200 replaces it (keep_old: the old one stays
  // beside it as "<file>.orig"); a 404 or 410 is reported as removed and the file stays.
  // Needs a site whose store keeps an index.
  void SetUpdate(bool update, bool keep_old) {
    update_ = update;
    keep_old_ = keep_old;
  }
  bool Updating() const { return update_; }
  // How often a running crawl saves its queue into the copy's index, so that a crawl
  // started again for the same address goes on from there.
  static constexpr int kCheckpointSeconds = 5;
  // Saves the queue now (the owner's thread; nothing without an index).
  void Checkpoint();
  // The crawl that runs or ran last went on from a saved queue.
  bool Resumed() const { return resumed_; }

  // The start/stop button. site: the site values as the last site preparation set
  // them; the workers of this crawl keep their own copy.
  void ToggleCrawl(CrawlInputs& inputs, const StoreContext& site);
  // Ends every worker (an address in hand is abandoned, nothing half-written), then
  // empties both queues. Safe to call when no crawl runs.
  void StopCrawl();
  bool Running() const { return running_; }

  // The completion timer's tick (every kTickMs). The crawl completes on the first tick
  // that finds it finished (the start page scanned, nothing unclaimed, no worker busy);
  // then the timer is off until the next start, and the crawl stops and either powers
  // off or shows "下载完成！".
  TickResult CompletionTick();
  bool TimerEnabled() const { return timer_enabled_; }
  // The finished test on its own.
  bool Finished() const;
  // Waits until the crawl is finished, was stopped by failed writes, or is not running;
  // at most limit. Woken by the workers as the last busy one lets go of its address,
  // so a caller that then ticks completes the crawl at once. Owner's thread.
  bool WaitUntilDone(std::chrono::milliseconds limit);

  // The "添加" button: queues the series S..E built from the template. Added while no
  // crawl runs, the pages wait for the next start.
  void AddBatchAddresses(BatchInputs& inputs);

  CrawlQueue& Pages() { return pages_; }
  CrawlQueue& Resources() { return resources_; }
  const CrawlProgress& Progress() const { return progress_; }
  CrawlRoots Roots() const;
  std::int32_t DepthLimit() const { return depth_limit_; }
  std::size_t WorkerCount() const { return workers_.size(); }

  // One save step: fetches when needed and writes the address into the site folder.
  // content: bytes already in hand (null: fetch). Public for the window's own use.
  void SaveAddress(const std::string& address, bool is_resource, const std::string* content = nullptr);

  // A page's bytes as its scanner fetched them, handed to the save step so that the
  // page is fetched once: memory or the large-body file, and where the fetch ended.
  struct Fetched {
    bool ok = false;  // a 2xx response came
    std::string body;
    std::shared_ptr<BodyBuffer> large;
    std::string final_address;
    std::string content_type;
    long http_status = 0;
    AddressOutcome failure;  // why not, when not ok
    bool left_out = false;   // not fetched: robots.txt keeps the crawl away
    std::string etag, last_modified;  // the validators the origin sent
  };

 private:
  class BusyScope;
  void StartCrawl(CrawlInputs& inputs, const StoreContext& site);
  void PageScanner();
  void SaveWorker();
  void ScanOne(const ClaimedEntry& entry, FetchSession* session);
  // ScanOne through the renderer; false when the address is no page for it (fetch it then).
  bool ScanRendered(const ClaimedEntry& entry);
  // The save step with the bytes of a fetch (the scanner's, or its own).
  void SaveFetched(const std::string& address, bool is_resource, Fetched* in_hand, FetchSession* session);
  // The fetch of one address, with the retries; ok when a 2xx response came. Each
  // address is asked once in a crawl: a later call gets the recorded outcome without
  // a body and with earlier set. session: the worker's connections (null: a fetch of
  // its own).
  // left_out: set when robots.txt keeps the crawl away from the address (nothing fetched).
  FetchResult Fetch(const std::string& address, bool& ok, FetchSession* session = nullptr, bool* earlier = nullptr,
                    bool* left_out = nullptr);
  // Asks up to the retries for an address that got no answer or a 5xx; tries counts the asks.
  FetchResult FetchWithRetries(const std::string& address, FetchSession* session, int& tries);
  // The shared connections and the rate limit of the next crawl, made once before it.
  void PrepareConnections();
  // The outcome of an address robots.txt keeps the crawl from.
  void RecordLeftOut(const std::string& address);
  // The outcome of an address's one fetch.
  struct FetchOutcome {
    bool in_flight = true;
    FetchStatus status = FetchStatus::TransportFailed;
    long http_status = 0;
    std::string final_address;
    FetchFailure failure = FetchFailure::None;
    std::string error;
    std::string refused_host;
    // The one who fetched it still stores it: a scanner that reads the stored file
    // waits for it.
    bool storing = false;
  };
  // Nothing when the caller is to make the fetch; else the outcome of the one made (or
  // in flight, then waited for; in_flight still set when a stop ended the wait).
  std::optional<FetchOutcome> ClaimFetch(const std::string& address);
  // r: the outcome; null: the fetch was abandoned by a stop.
  void EndFetch(const std::string& address, const FetchResult* r);
  // The fetcher of address is done storing it (or gave up): waiting readers go on.
  void EndStore(const std::string& address);
  class StoreScope;
  FetchResult DefaultFetch(std::string_view address, FetchSession* session);
  // The request options of this crawl's fetches.
  FetchOptions RequestOptions(FetchSession* session) const;
  // The worker's hold on its claimed address; the last one to let go wakes WaitUntilDone.
  void ReleaseBusy();
  // A file write and what its outcome means for the crawl: failures say why, once per
  // cause, and end the crawl after kMaxFailedWritesInARow in a row.
  // Counts failed writes in a row; a crawl that can write nothing stops.
  void NoteWrite(const StoreResult& result);
  // Stops the crawl for reason (shown by the completion tick). limit: a limit was reached.
  void Halt(std::string reason, bool limit);
  void HaltLocked(std::string reason, bool limit);  // failure_mutex_ held
  // Records a stored file's outcome, named below the site folder.
  void RecordStored(const std::string& address, AddressOutcome::Kind kind, long http_status, std::uint64_t bytes,
                    const std::string& file);
  ScanTargets Targets();
  // Where pages fetched by the save step ended after redirects, for a scanner that reads
  // the page back from its file.
  void NoteFinalAddress(const std::string& address, const std::string& final_address);
  std::string FinalAddressOf(const std::string& address);
  // Queues what a style sheet names; address is where its fetch ended. stored: the
  // bytes were read from its file (links rewritten by the store).
  void ScanSheet(const std::string& address, std::string_view css, bool stored = false);
  // The stored file of an address the index knows (its row and the file both there):
  // on-disk path, else empty.
  std::string StoredFileOf(const std::string& address) const;
  // A file found present and left as it is gets its index row where it has none: a run
  // killed between writing a file and its row leaves one behind.
  void RowForPresent(const std::string& file, const std::string& address) const;
  // Whether a fetch answered 304 to the conditional request of an update.
  bool NotModified(const FetchResult& r) const;
  // The queue saved by an interrupted crawl of this start address, put back; false when
  // there is none.
  bool ResumeQueue(const std::string& start_url);
  void WaitForWork(std::uint64_t epoch);
  void Pause();
  void SignalWork();
  void Show(const std::string& text);

  Notifier* notifier_;
  sysint::PowerControl* power_off_;
  Fetcher fetcher_;  // empty: DefaultFetch with the worker's session
  PageRenderer renderer_;  // empty: pages are fetched and read as sent
  // DNS answers and TLS sessions shared by the workers' sessions of one crawl.
  std::shared_ptr<FetchShare> share_;
  std::optional<CrawlIdentity> identity_;
  std::unique_ptr<RateLimit> rate_limit_;  // with a bandwidth limit, for one crawl
  std::unique_ptr<RobotsGate> robots_;     // honouring robots.txt, for one crawl
  std::string start_url_;                  // never held back by robots.txt: the user named it

  // Every address of the crawl by its 96-bit hash, with bits for: queued as a page,
  // queued as a resource, outcome recorded, query place taken, fetch done (and how it
  // went). Declared before its users, so it outlives them.
  AddressTable addresses_;
  static constexpr std::uint32_t kInPages = 1u << 0, kInResources = 1u << 1, kReported = 1u << 2,
                                 kQueryPlace = 1u << 3, kFetchDone = 1u << 4, kFetchNoted = 1u << 5;
  CrawlQueue pages_;      // with PageQueueLock
  CrawlQueue resources_;  // with ResourceQueueLock
  CrawlProgress progress_;  // with ProgressLock
  std::mutex save_lock_;  // SaveLock: rewrite, stub, folder creation and write of one save

  // Set by StartCrawl before the workers start; read-only while they run.
  StoreContext site_;
  CrawlRoots roots_;
  std::int32_t depth_limit_ = 0;

  std::mutex final_mutex_;
  std::unordered_map<std::string, std::string> final_addresses_;  // redirected pages only
  // Each query of a dynamic page by the file it goes to ("file?query"): two addresses
  // that the store keeps in one place ("www." and the bare host) are saved once.
  // (kept as the kQueryPlace bit of addresses_).

  // Every address being fetched or stored in this crawl, with its outcome. Once done, an
  // outcome moves into the kFetchDone bits of addresses_ (status, failure and HTTP
  // status packed), and, when it has a redirect's address or an error's text, into
  // fetch_notes_ too.
  std::mutex outcome_mutex_;
  std::condition_variable outcome_done_;
  std::unordered_map<std::string, FetchOutcome> fetches_;
  std::unordered_map<std::string, FetchOutcome> fetch_notes_;
  // A finished outcome into addresses_ (outcome_mutex_ held).
  void KeepDone(const std::string& address, const FetchOutcome& outcome);
  // The finished outcome kept for address (outcome_mutex_ held); nullopt when none.
  std::optional<FetchOutcome> DoneOutcome(const std::string& address) const;
  std::optional<FetchResult> start_page_;  // from FetchStartPage, until the crawl takes it
  std::string start_page_url_;             // the start entry it answers
  std::string start_page_asked_;           // the address FetchStartPage asked
  std::string start_page_validated_;       // the start entry it asked with the copy's validators, if it did

  std::size_t max_body_ = kMaxFetchBody;
  std::string extra_ca_file_;
  WireRecorder* recorder_ = nullptr;
  // Whether the default fetcher may reach private addresses: only when the site's own
  // host is one (an intranet site). Set by StartCrawl.
  bool site_is_private_ = false;

  mutable std::mutex failure_mutex_;
  int failed_in_a_row_ = 0;
  std::string stop_reason_;
  std::atomic<bool> write_stop_{false};  // stopped by write failures or a limit
  std::atomic<bool> limit_stop_{false};

  CrawlReport report_;
  std::string log_file_;
  std::string log_path_;
  std::optional<CrawlScope> scope_template_;
  std::optional<CrawlScope> scope_;  // this crawl's, with its own query counts
  std::uint64_t max_files_ = 0, max_bytes_ = 0;
  std::uint64_t files_written_ = 0, bytes_written_ = 0;  // under save_lock_

  std::vector<std::thread> workers_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> start_scanned_{false};
  std::atomic<int> busy_{0};              // workers with an address in hand
  // Addresses queued and not yet claimed, or claimed and still in hand: raised by the
  // queues as they append, lowered as a worker lets go of its address. A worker appends
  // only while it holds an address, so once this is zero nothing can raise it again.
  std::atomic<std::int64_t> outstanding_{0};
  std::atomic<int> delay_ms_{kDefaultDelayMs};
  std::atomic<int> retries_{kDefaultRetries};
  std::atomic<int> retry_delay_ms_{kDefaultRetryDelayMs};
  std::atomic<bool> power_off_when_done_{false};

  // Wakes idle workers when work is queued, and paused workers when the crawl stops.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::atomic<std::uint64_t> work_epoch_{0};  // raised under wake_mutex_

  // Wakes WaitUntilDone when the workers may have finished, or the crawl was stopped.
  std::mutex done_mutex_;
  std::condition_variable done_;

  bool timer_enabled_ = true;

  // The copy's index (null: the site keeps none) and what this crawl does with it.
  std::shared_ptr<SiteIndex> index_;
  bool update_ = false;
  bool keep_old_ = false;
  std::atomic<bool> resumed_{false};  // addresses with a row are read from their files
  std::chrono::steady_clock::time_point last_checkpoint_{};
  // The entries of each queue that the index holds already: the queues only grow while
  // a crawl runs, so a checkpoint after the first adds only what was queued since.
  std::size_t saved_pages_ = 0, saved_resources_ = 0;
};

}  // namespace sg::crawler
