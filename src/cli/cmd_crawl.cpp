// `sitegrab crawl URL`: one crawl of a whole site into the save folder, without the window.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "base/fd_limit.h"
#include "base/fs.h"
#include "base/notifier.h"
#include "base/report.h"
#include "base/text.h"
#include "archive/warc_writer.h"
#include "browser/browser_crawl.h"
#include "cli/command.h"
#include "cli/serving_files.h"
#include "crawler/crawl_job.h"
#include "net/http_fetcher.h"
#include "net/site_host.h"
#include "net/tls_stream.h"
#include "shell/settings.h"
#include "shell/site_address.h"
#include "sysint/process.h"
#include "store/domain.h"
#include "store/path_map.h"
#include "store/store_context.h"

namespace {

using namespace std::chrono;
using sg::crawler::CrawlJob;
using sg::crawler::Kind;
using sg::crawler::ProgressSnapshot;

volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_signal = 0;  // the first signal that asked to stop

// Ctrl-C and SIGTERM stop the crawl the same way: the workers end, the summary is
// printed, and the status is 128 + the signal.
void OnInterrupt(int signal) {
  if (g_signal == 0) g_signal = signal;
  g_interrupts = g_interrupts + 1;
  if (g_interrupts > 1) _exit(128 + signal);  // a second one does not wait for fetches in flight
}

// The failed addresses the terminal shows; the log keeps all of them.
constexpr std::size_t kFailuresShown = 20;

constexpr const char* kExitStatusHelp =
    "exit status: 0 every address saved (or present already); 1 a generic failure; 2 a usage error;\n"
    "3 a file could not be written; 4 a network failure (name, connection, time-out);\n"
    "5 a TLS failure (a certificate that did not verify); 8 the server answered with an error\n"
    "(a 4xx or 5xx). When several apply, the lowest of them. 130 after Ctrl-C, 143 after SIGTERM\n"
    "(the summary is printed in both cases). A crawl stopped by --max-files or --quota ends\n"
    "as its addresses did.\n"
    "Patterns (--include, --exclude, their -regex forms) are matched against the path and query\n"
    "of each address found (\"/wiki/Special:Search?q=x\"); the start address is always taken.\n"
    "Each address gets one line in the log (sitegrab-log.txt in the site folder, or --log FILE):\n"
    "time, status, bytes, address, and the file or why it was not saved.\n"
    "robots.txt is read once per host: a 4xx or no answer allows everything, a 5xx keeps the\n"
    "crawl off that host. An address it keeps out is not fetched, is no failure, and is logged\n"
    "as \"not saved: robots.txt\".\n"
    "Progress: on a terminal one line redrawn in place; into a pipe a \"progress\" line every 5 s.\n";

// Shows the job's message boxes on the terminal: the texts are GBK, the terminal UTF-8.
// Quiet: only what stopped a crawl, on stderr.
class TerminalNotifier : public sg::Notifier {
 public:
  explicit TerminalNotifier(bool quiet) : quiet_(quiet) {}
  // The crawl whose failures, when there are any, replace the completion message.
  void SetReport(const sg::crawler::CrawlReport* report) { report_ = report; }
  using sg::Notifier::Show;
  sg::MsgAnswer Show(const sg::Message& m) override {
    const bool done = m.text == sg::G("下载完成！");
    if (done && report_ && !report_->Failures().empty()) {
      // The summary that follows names what failed.
    } else if (quiet_) {
      if (!done) std::fprintf(stderr, "sitegrab crawl: %s\n", sg::GbkToUtf8(m.text).c_str());
    } else {
      if (::isatty(STDERR_FILENO) == 1) std::fputs("\r\033[K", stderr);  // the progress bar's line
      std::printf("%s\n", sg::GbkToUtf8(m.text).c_str());
      std::fflush(stdout);
    }
    return m.buttons == sg::MsgButtons::YesNo ? sg::MsgAnswer::Yes : sg::MsgAnswer::Ok;
  }

 private:
  bool quiet_;
  const sg::crawler::CrawlReport* report_ = nullptr;
};

// On a terminal the progress bar owns the last line: a report clears it first, and the
// bar is drawn again below the report at its next turn. Worker threads report here.
class BarAwareSink : public sg::ReportSink {
 public:
  explicit BarAwareSink(sg::ReportSink& next) : next_(next) {}
  void Report(sg::ReportLevel level, std::string_view text) override {
    // One worker's clearing and report stay together.
    std::lock_guard<std::mutex> hold(mutex_);
    std::fputs("\r\033[K", stderr);
    next_.Report(level, text);
  }

 private:
  sg::ReportSink& next_;
  std::mutex mutex_;
};

struct Options {
  std::vector<std::string> urls;
  int threads = 10;
  long long depth = 0;
  int delay_ms = CrawlJob::kDefaultDelayMs;
  std::string save_folder;
  std::size_t max_body = sg::kMaxFetchBody;
  std::string upstream_ca;
  int retries = CrawlJob::kDefaultRetries;
  bool quiet = false;
  bool verbose = false;
  bool update = false;
  bool keep_old = false;
  std::string log;
  sg::crawler::ScopeRules scope;
  long long max_files = 0;
  unsigned long long quota = 0;
  sg::crawler::CrawlIdentity identity;
  std::string warc;
  unsigned long long warc_max_size = 0;  // 0: the setting's
  bool cdxj = false;
  bool browser = false;
  std::string browser_path;
  bool browser_snapshot = false;
};

// "Name: value": a header name of token characters, and no line break or NUL anywhere.
bool TakeHeader(const std::string& line, std::vector<std::string>& out) {
  const std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  out.push_back(line);
  return true;
}

// A proxy as curl takes it: "host:port" or "scheme://host:port" with a scheme curl
// speaks to a proxy; one word, no user part.
bool TakeProxy(const std::string& v, std::string& out) {
  if (v.empty() || v.find_first_of(std::string_view(" \t\r\n\0@", 6)) != std::string::npos) return false;
  if (std::size_t scheme = v.find("://"); scheme != std::string::npos) {
    static const char* const kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    const std::string name = sg::ToLowerAscii(v.substr(0, scheme));
    if (std::none_of(std::begin(kSchemes), std::end(kSchemes), [&](const char* k) { return name == k; })) return false;
    if (scheme + 3 >= v.size()) return false;
  }
  out = v;
  return true;
}

// Whether a pattern is a regular expression.
bool IsRegex(const std::string& pattern) {
  try {
    std::regex r(pattern, std::regex::ECMAScript);
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

// "a.example,b.example" (spaces allowed around the names).
bool TakeDomains(const std::string& list, std::vector<std::string>& out) {
  std::size_t from = 0;
  bool any = false;
  while (from <= list.size()) {
    std::size_t comma = list.find(',', from);
    std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) {
      if (name.find_first_of("/?#@ ") != std::string::npos) return false;
      out.push_back(name);
      any = true;
    }
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return any;
}

sg::OptionParser Parser(Options& o) {
  sg::OptionParser p("sitegrab crawl", "URL", "copy a whole site by following its links");
  p.Number("--threads", "N", &o.threads, 1, CrawlJob::kMaxThreads,
           "addresses fetched at the same time (default 10, at most " + std::to_string(CrawlJob::kMaxThreads) + ")",
           "a number from 1 to " + std::to_string(CrawlJob::kMaxThreads))
      .Number("--depth", "D", &o.depth, 0, 1000000000, "follow links at most D steps from the start (default 0: no limit)",
              "a number (0: no limit)")
      .Number("--delay-ms", "MS", &o.delay_ms, 0, 600000,
              "each worker's pause between two fetches (default " + std::to_string(CrawlJob::kDefaultDelayMs) + ")",
              "a number of milliseconds")
      .Number("--retries", "N", &o.retries, 0, 10,
              "ask again N times when no answer or a 5xx came, after 0.5 s, 1 s, 2 s ... (default " +
                  std::to_string(CrawlJob::kDefaultRetries) + ")",
              "a number from 0 to 10")
      .Text("--save-folder", "DIR", &o.save_folder, "store the site below DIR (default: the saved setting, else the desktop)",
            "a folder")
      .Value("--max-body-mib", "N",
             "the largest body fetched, in MiB (default " + std::to_string(sg::kMaxFetchBody >> 20) + ")",
             "a number of MiB",
             [&o](const std::string& v) {
               long long mib = 0;
               if (!sg::OptionParser::ParseNumber(v, 1, 1 << 20, mib)) return false;
               o.max_body = static_cast<std::size_t>(mib) << 20;
               return true;
             })
      .Text("--upstream-ca", "FILE", &o.upstream_ca, "trust the certificates in FILE for origins, beside the system's",
            "a file of PEM certificates")
      .Value("--include", "GLOB", "take only addresses whose path and query match GLOB ('*' also crosses '/'; repeatable)",
             "a pattern",
             [&o](const std::string& v) {
               if (v.empty()) return false;
               o.scope.include_globs.push_back(v);
               return true;
             })
      .Value("--exclude", "GLOB", "leave out addresses whose path and query match GLOB (repeatable)", "a pattern",
             [&o](const std::string& v) {
               if (v.empty()) return false;
               o.scope.exclude_globs.push_back(v);
               return true;
             })
      .Value("--include-regex", "RE", "as --include, with a regular expression (ECMAScript) found in the path and query",
             "a valid regular expression",
             [&o](const std::string& v) {
               if (v.empty() || !IsRegex(v)) return false;
               o.scope.include_regexes.push_back(v);
               return true;
             })
      .Value("--exclude-regex", "RE", "as --exclude, with a regular expression", "a valid regular expression",
             [&o](const std::string& v) {
               if (v.empty() || !IsRegex(v)) return false;
               o.scope.exclude_regexes.push_back(v);
               return true;
             })
      .Value("--domains", "LIST", "follow the pages of these hosts (and hosts below them) as the site's own; comma-separated",
             "a list of host names",
             [&o](const std::string& v) { return TakeDomains(v, o.scope.domains); })
      .Number("--max-files", "N", &o.max_files, 1, 1000000000, "stop once N files are saved (default: no limit)",
              "a number of files")
      .Text("--warc", "FILE", &o.warc,
            "also write every exchange with the origin, as it crossed the wire, into the\n"
            "web archive FILE (WARC 1.1; gzip-compressed per record when FILE ends in .gz;\nalso the setting warc=FILE)",
            "a file name")
      .Value("--warc-max-size", "SIZE", "start the next archive file (FILE-00001.warc.gz, ...) past SIZE (default 1G;\nsetting warc_max_size)",
             "a size such as 500M or 1G",
             [&o](const std::string& v) { return sg::OptionParser::ParseSize(v, 1ULL << 50, o.warc_max_size) && o.warc_max_size > 0; })
      .Flag("--cdxj", &o.cdxj, "with --warc: write each archive file's CDXJ index beside it (FILE.cdxj)")
      .Value("--quota", "SIZE", "stop once SIZE bytes are saved (suffix k, M or G; default: no limit)",
             "a size such as 500k, 20M or 1G",
             [&o](const std::string& v) { return sg::OptionParser::ParseSize(v, 1ULL << 50, o.quota); })
      .Value("--max-query-variants", "N",
             "take at most N different queries of one path, 0 for no limit (default " +
                 std::to_string(sg::crawler::CrawlScope::kDefaultMaxQueryVariants) + ")",
             "a number",
             [&o](const std::string& v) {
               long long n = 0;
               if (!sg::OptionParser::ParseNumber(v, 0, 1000000000, n)) return false;
               o.scope.max_query_variants = static_cast<std::size_t>(n);
               return true;
             })
      .Value("--robots", "on|off", "honour each host's robots.txt (default on; the start address is always fetched)",
             "on or off",
             [&o](const std::string& v) {
               if (v != "on" && v != "off") return false;
               o.identity.robots = v == "on";
               return true;
             })
      .Text("--user-agent", "STR", &o.identity.user_agent,
            "send STR as the User-Agent (default " + sg::crawler::DefaultCrawlUserAgent() + ")", "a text")
      .Value("--header", "'NAME: VALUE'", "send this header with every request (repeatable)",
             "a header line 'Name: value' without line breaks",
             [&o](const std::string& v) { return TakeHeader(v, o.identity.headers); })
      .Text("--cookies", "FILE", &o.identity.cookie_file,
            "start with the cookies of FILE (Netscape cookies.txt); cookies the site sets are kept for the crawl",
            "a cookies.txt file")
      .Value("--proxy", "URL",
             "fetch through this proxy (http://host:port); default: the http_proxy, https_proxy and no_proxy "
             "variables",
             "a proxy address such as http://127.0.0.1:3128",
             [&o](const std::string& v) { return TakeProxy(v, o.identity.proxy); })
      .Value("--limit-rate", "SIZE", "receive at most SIZE bytes a second, all threads together (suffix k, M or G)",
             "a size such as 200k or 1M",
             [&o](const std::string& v) {
               unsigned long long rate = 0;
               if (!sg::OptionParser::ParseSize(v, 1ULL << 40, rate)) return false;
               o.identity.max_bytes_per_second = rate;
               return true;
             })
      .Flag("--browser", &o.browser,
            "show each page in a headless browser (chromium) through a recording proxy: what its scripts\n"
            "fetch is stored (HTTPS too, the proxy trusted by that browser alone), and links are read from\n"
            "the page as the scripts leave it (sites built by script)")
      .Text("--browser-path", "P", &o.browser_path, "with --browser: the browser program (default: chromium on PATH)",
            "a program")
      .Flag("--browser-snapshot", &o.browser_snapshot,
            "with --browser: also keep each page as the scripts left it, beside its file as FILE.rendered")
      .Text("--log", "FILE", &o.log, "keep the log in FILE instead of sitegrab-log.txt in the site folder", "a file")
      .Flag("--update", &o.update,
            "ask again for every stored address with the validators the copy's index keeps: unchanged ones "
            "(304) stay as they are, changed ones are replaced, new ones are added, removed ones (404, 410) "
            "are reported and kept")
      .Flag("--keep-old", &o.keep_old, "with --update: keep a replaced file beside the new one as FILE.orig")
      .Flag("-q, --quiet", &o.quiet, "print nothing but what stopped the crawl (the log and the exit status tell the rest)")
      .Flag("-v, --verbose", &o.verbose, "name every address as it is saved")
      .Epilog(kExitStatusHelp)
      .Arguments(&o.urls);
  return p;
}

// The site values as start-up prepares them from the address box: the address gets
// "http://" when it has no scheme, redirects are followed to the final address, the
// host is the text after the scheme up to the path, and the site folder is the save
// folder plus the host's readable form. Returns false (after saying why) when the
// address is unusable.
// The host is the text after the scheme up to the path, and names the site folder.
// False when it is no one plain name.
bool SiteOfAddress(std::string& address, std::string& host, std::string& folder_name) {
  std::size_t from = address.rfind("https://", 0) == 0 ? 8 : 7;
  std::size_t end = address.find_first_of("/?#", from);
  host = sg::ToLowerAscii(address.substr(from, end == std::string::npos ? std::string::npos : end - from));
  // "h:80" is the site "h", as capture and preview name it; the start address says so too,
  // so that its links to "http://h/..." count as the site's own.
  if (from == 7 && host != sg::WithoutDefaultPort(host)) {
    host = sg::WithoutDefaultPort(host);
    address.erase(from + host.size(), 3);
  }
  const auto forms = sg::SiteHostFormsOf(host);
  if (!forms) return false;
  folder_name = forms->folder;
  return true;
}

// save_folder: where the copies are (empty: not known); an update's request for the
// start page carries the validators of the copy the typed address names there.
bool PrepareSite(std::string& address, std::string& host, std::string& folder_name, CrawlJob& job,
                 const std::string& save_folder) {
  bool added_scheme = false;
  if (!sg::shell::CompleteTypedAddress(address, added_scheme)) {
    std::fprintf(stderr, "%s\n", sg::GbkToUtf8(sg::G("请输入正确的域名!")).c_str());
    return false;
  }
  if (added_scheme)
    std::fprintf(stderr, "%s\n", sg::GbkToUtf8(sg::G("请在域名前加上 http://。现在自动为您加上")).c_str());
  std::string copy_folder;
  if (std::string typed = address, typed_host, typed_folder;
      job.Updating() && !save_folder.empty() && SiteOfAddress(typed, typed_host, typed_folder))
    copy_folder = sg::SiteFolderFor(save_folder, typed_folder);
  // The job fetches the start page and keeps the answer for the crawl's start.
  const sg::FetchResult start = job.FetchStartPage(address, copy_folder);
  if (start.status == sg::FetchStatus::TooManyRedirects) {
    // The last hop is no site: the crawl fails with the reason instead of copying it.
    std::fprintf(stderr, "sitegrab crawl: %s ends in a redirect loop or passes the limit of %d redirects\n",
                 sg::GbkToUtf8(address).c_str(), sg::kMaxRedirects);
    return false;
  }
  const std::string& final_address = start.final_address;
  if (!final_address.empty()) address = final_address;
  if (!SiteOfAddress(address, host, folder_name)) {
    std::fprintf(stderr, "sitegrab crawl: the address has no usable host: %s\n", sg::GbkToUtf8(address).c_str());
    return false;
  }
  return true;
}

std::string Summary(const ProgressSnapshot& p, double seconds) {
  std::string s;
  for (int k = 0; k < sg::crawler::kKindCount; ++k) {
    s += sg::GbkToUtf8(sg::crawler::KindCaption(static_cast<Kind>(k)));
    s += " " + std::to_string(p.kinds[k]) + (k + 1 < sg::crawler::kKindCount ? "  " : "\n");
  }
  char line[256];
  std::snprintf(line, sizeof line, "saved %llu  failed %llu  already present %llu  bytes %llu  seconds %.2f\n",
                static_cast<unsigned long long>(p.saved), static_cast<unsigned long long>(p.failed),
                static_cast<unsigned long long>(p.skipped), static_cast<unsigned long long>(p.bytes), seconds);
  s += line;
  if (p.left_out > 0) s += "left out by robots.txt " + std::to_string(p.left_out) + " (see the log)\n";
  return s;
}

// What an update found, address by address.
std::string UpdateSummary(const sg::crawler::CrawlReport& report) {
  using K = sg::crawler::AddressOutcome::Kind;
  return "update: unchanged " + std::to_string(report.CountOf(K::Unchanged) + report.CountOf(K::Present)) +
         "  changed " + std::to_string(report.CountOf(K::Changed)) + "  new " + std::to_string(report.CountOf(K::Saved)) +
         "  removed " + std::to_string(report.CountOf(K::Removed)) + "  failed " +
         std::to_string(report.CountOf(K::Failed)) + "\n";
}

// The failures by cause, the first of the failed addresses, and where the rest are.
std::string FailureSummary(const sg::crawler::CrawlReport& report, const std::string& log_path) {
  const auto counts = report.CountsByCause();
  const std::vector<sg::crawler::AddressOutcome> failures = report.Failures();
  if (failures.empty()) return {};
  std::string s = "not saved " + std::to_string(failures.size()) + ":";
  const char* sep = " ";
  for (int c = 0; c < sg::crawler::kCauseCount; ++c) {
    if (counts[c] == 0) continue;
    s += sep + std::string(sg::crawler::CauseName(static_cast<sg::crawler::Cause>(c))) + " " + std::to_string(counts[c]);
    sep = ", ";
  }
  s += "\n";
  for (std::size_t i = 0; i < failures.size() && i < kFailuresShown; ++i)
    s += "  " + sg::GbkToUtf8(failures[i].address) + "  " + sg::GbkToUtf8(failures[i].reason) + "\n";
  if (failures.size() > kFailuresShown) {
    s += "  ... and " + std::to_string(failures.size() - kFailuresShown) + " more";
    s += log_path.empty() ? std::string("\n") : ", all in the log\n";
  }
  return s;
}

// On a terminal the line is drawn over itself; in a pipe each one is a line of its own.
void DrawProgress(sg::crawler::ProgressMeter& meter, const ProgressSnapshot& p, double seconds, bool terminal) {
  const std::string line = meter.Line(p, seconds, terminal);
  if (terminal) std::fprintf(stderr, "\r\033[K%s", line.c_str());
  else std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

int RunCrawl(int argc, char** argv) {
  Options o;
  sg::OptionParser parser = Parser(o);
  if (auto status = parser.ParseAndAnswer(argc, argv)) return *status;
  if (o.urls.empty()) return parser.Fail("a URL is needed");
  if (o.urls.size() > 1) return parser.Fail("only one URL");

  if (!o.identity.cookie_file.empty()) {
    // Named before anything is fetched: a crawl that would quietly run without the login
    // it was given is worse than none.
    if (std::FILE* f = std::fopen(o.identity.cookie_file.c_str(), "r")) std::fclose(f);
    else return parser.Fail("--cookies: cannot read " + o.identity.cookie_file + ": " + std::strerror(errno));
  }
  if (!o.upstream_ca.empty()) {
    // Read once here, so that a wrong file is named before anything is fetched.
    std::string error;
    if (!sg::TlsContext::ForOrigins(o.upstream_ca, error)) return parser.Fail("--upstream-ca: " + error);
  }
  // The command line's reports: every saved address with --verbose, only errors with --quiet.
  if (auto* sink = dynamic_cast<sg::StderrReportSink*>(&sg::CurrentReportSink()))
    sink->SetMostDetailed(o.quiet ? sg::ReportLevel::Error : o.verbose ? sg::ReportLevel::Info : sg::ReportLevel::Warning);
  if (o.verbose) sg::ReportInfo(sg::DescribeDescriptorLimit(sg::RaiseDescriptorLimit()));
  std::string scope_error;
  std::optional<sg::crawler::CrawlScope> scope = sg::crawler::CrawlScope::Make(o.scope, scope_error);
  if (!scope) return parser.Fail(scope_error);
  BarAwareSink bar_aware(sg::CurrentReportSink());
  const bool bar_on_terminal = !o.quiet && ::isatty(STDERR_FILENO) == 1;
  sg::ScopedReportSink reports(bar_on_terminal ? &bar_aware : &sg::CurrentReportSink());
  TerminalNotifier notifier(o.quiet);
  // Declared before the job: the job's workers, which show pages in it, end first.
  sg::browser::BrowserCrawl browser;
  CrawlJob job(&notifier);
  notifier.SetReport(&job.Outcomes());
  job.SetScope(*scope);
  job.SetLimits(static_cast<std::uint64_t>(o.max_files), o.quota);
  job.SetDelayMs(o.delay_ms);
  job.SetMaxBody(o.max_body);
  job.SetRetries(o.retries);
  job.SetExtraCaFile(o.upstream_ca);
  job.SetIdentity(o.identity);
  if (o.keep_old && !o.update) return parser.Fail("--keep-old needs --update");
  job.SetUpdate(o.update, o.keep_old);

  std::unique_ptr<sg::archive::WarcWriter> warc;
  const sg::shell::Settings warc_settings;
  if (o.warc.empty()) o.warc = sg::GbkToUtf8(warc_settings.WarcFile());
  if (!o.warc.empty()) {
    sg::archive::WarcWriterOptions w;
    w.path = sg::Utf8ToGbk(o.warc);
    w.max_size = o.warc_max_size ? o.warc_max_size : warc_settings.WarcMaxSize();
    w.cdxj = o.cdxj;
    w.software = std::string("sitegrab ") + sg::ProgramVersion();
    w.operation = "crawl of " + o.urls.front();
    std::string error;
    warc = sg::archive::WarcWriter::Open(w, error);
    if (!warc) {
      std::fprintf(stderr, "sitegrab crawl: cannot write the archive %s\n", error.c_str());
      return 3;
    }
    job.SetRecorder(warc.get());
  }

  // The save folder of the settings (the desktop folder when none is set), as the window uses.
  sg::sysint::SpawnRunner runner;
  std::string save_folder =
      o.save_folder.empty() ? sg::shell::Settings().SaveFolder(runner) : sg::Utf8ToGbk(o.save_folder);
  if (!save_folder.empty() && save_folder.back() != '/' && save_folder.back() != '\\') save_folder += '/';
  std::string address = sg::Utf8ToGbk(o.urls.front());
  std::string host, folder_name;
  if (!PrepareSite(address, host, folder_name, job, save_folder)) return 1;
  if (save_folder.empty()) {
    std::fprintf(stderr, "sitegrab: no save folder (HOME is not set); give --save-folder DIR\n");
    return 2;
  }

  sg::HeadlessNotifier store_notifier;
  sg::StoreContext site;
  site.site_host = host;
  site.site_folder = sg::SiteFolderFor(save_folder, folder_name);
  site.indexed = true;
  site.notifier = &store_notifier;
  if (!sg::fs::MakeDirs(site.site_folder)) {
    std::fprintf(stderr, "sitegrab crawl: cannot create the site folder %s: %s\n",
                 sg::fs::NativePath(site.site_folder).c_str(), sg::fs::ErrorText(sg::fs::LastError()).c_str());
    return 3;
  }
  std::string shown = site.site_folder;
  sg::NormalisePath(shown);
  job.SetLogFile(o.log.empty() ? shown + "/" + CrawlJob::kLogFileName : sg::Utf8ToGbk(o.log));
  if (o.browser) {
    // Started on the main thread: the browser ends when this thread (the process) does.
    sg::browser::BrowserCrawlOptions options;
    options.browser_path = o.browser_path;
    options.pages = static_cast<std::size_t>(o.threads);
    options.snapshot = o.browser_snapshot;
    options.upstream_ca = o.upstream_ca;
    std::string error;
    if (!browser.Start(site, options, error)) {
      std::fprintf(stderr, "sitegrab crawl: --browser: %s\n", error.c_str());
      return 1;
    }
    browser.Attach(job);
  }
  if (!o.quiet)
    std::fprintf(stderr, "crawling %s into %s\n", sg::GbkToUtf8(address).c_str(), sg::fs::NativePath(shown).c_str());

  // Twenty workers each hold a page body or two at a time. Few arenas, and large bodies
  // straight from (and back to) the system, keep freed bodies from piling up per thread.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);

  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // The workers start with both blocked, so the main thread alone takes them.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  sg::crawler::CrawlInputs inputs{address, std::to_string(o.threads), std::to_string(o.depth)};
  job.ToggleCrawl(inputs, site);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (job.Resumed() && !o.quiet)
    std::fprintf(stderr, "going on from the saved queue of the crawl that was stopped (stored pages are read, not asked for)\n");

  const bool terminal = !o.quiet && ::isatty(STDERR_FILENO) == 1;
  const auto start = steady_clock::now();
  auto next_draw = start;
  sg::crawler::ProgressMeter meter;
  auto elapsed = [&] { return duration<double>(steady_clock::now() - start).count(); };
  bool write_stopped = false;
  for (;;) {
    // The workers wake this wait as the last busy one lets go of its address, so the
    // crawl completes as soon as its work is done. The time limit only paces the
    // progress line and the look at Ctrl-C.
    auto now = steady_clock::now();
    auto until_draw = next_draw > now ? duration_cast<milliseconds>(next_draw - now) : milliseconds(0);
    job.WaitUntilDone(std::min(until_draw, milliseconds(100)));
    if (g_interrupts > 0) {
      job.StopCrawl();  // joins every worker; files are written whole or not at all
      browser.Stop();
      if (terminal) std::fputc('\n', stderr);
      std::fprintf(stderr, "sitegrab crawl: interrupted\n");
      if (!o.quiet) {
        std::fputs(Summary(job.Progress().Snapshot(), elapsed()).c_str(), stdout);
        std::fputs(FailureSummary(job.Outcomes(), job.LogPath()).c_str(), stdout);
      }
      return 128 + g_signal;
    }
    now = steady_clock::now();
    if (!o.quiet && now >= next_draw) {
      DrawProgress(meter, job.Progress().Snapshot(), elapsed(), terminal);
      next_draw = now + milliseconds(terminal ? 200 : 5000);
    }
    sg::crawler::TickResult tick = job.CompletionTick();
    if (tick == sg::crawler::TickResult::Completed) break;
    if (tick == sg::crawler::TickResult::Stopped) {  // the notifier has printed why
      write_stopped = true;
      break;
    }
  }
  browser.Stop();
  double seconds = elapsed();
  if (terminal) std::fputc('\n', stderr);
  const sg::crawler::CrawlReport& report = job.Outcomes();
  // A crawl stopped by failed writes is a file error whatever else failed; one stopped
  // by its limits ends as its addresses did.
  int status = write_stopped && !job.LimitReached() ? 3 : report.ExitStatus();
  // The copy serves itself: url.txt, its scheme and the sitepreview program go beside it
  // (not on a disk that has refused the crawl's files already).
  if (!write_stopped && !sg::cli::PutServingFiles(site.site_folder, host, address.starts_with("https://")))
    status = status ? std::min(status, 3) : 3;
  if (!o.quiet) {
    std::fputs(Summary(job.Progress().Snapshot(), seconds).c_str(), stdout);
    if (o.update) std::fputs(UpdateSummary(report).c_str(), stdout);
    std::fputs(FailureSummary(report, job.LogPath()).c_str(), stdout);
    if (!job.LogPath().empty()) std::printf("log: %s\n", sg::fs::NativePath(job.LogPath()).c_str());
    if (!write_stopped) std::printf("all addresses handled after %.2f seconds\n", seconds);
    if (warc)
      std::printf("archive: %llu exchanges in %zu file(s), the first %s\n",
                  static_cast<unsigned long long>(warc->Exchanges()), warc->Files().size(),
                  sg::fs::NativePath(warc->Files().front()).c_str());
  }
  if (warc && !warc->Error().empty()) status = status ? std::min(status, 3) : 3;
  return status;
}

sg::cli::RegisterCommand reg("crawl", RunCrawl, [] {
  Options o;
  return Parser(o).Listing();
});

}  // namespace
