/*
 * Turns the result of each address into an outcome and records it once per address. The first
 * Record for an address sets the report's bit in the address table. It then writes one log line,
 * counts the outcome by kind and, for a failure, by cause, and keeps the failure in order. Reports
 * go out after the lock is released. FailedFetch maps a fetch result to a cause and a reason, and
 * ExitStatus takes the lowest status among the causes that occurred.
 */
#include "crawler/crawl_report.h"

#include <algorithm>

#include "base/fs.h"
#include "base/report.h"
#include "base/text.h"

namespace sg::crawler {

std::string_view CauseName(Cause cause) {
  switch (cause) {
    case Cause::Http: return "HTTP error";
    case Cause::Dns: return "name not found";
    case Cause::Refused: return "connection refused";
    case Cause::Reset: return "connection broken";
    case Cause::Timeout: return "time-out";
    case Cause::Network: return "network error";
    case Cause::Tls: return "TLS error";
    case Cause::TooLarge: return "over the size limit";
    case Cause::Write: return "write error";
    case Cause::Redirect: return "redirect refused";
    case Cause::Other: break;
  }
  // Other, and any value the switch does not name, fall through to "other".
  return "other";
}

int ExitStatusOf(Cause cause) {
  switch (cause) {
    case Cause::Http: return 8;
    case Cause::Dns:
    case Cause::Refused:
    case Cause::Reset:
    case Cause::Timeout:
    case Cause::Network: return 4;
    case Cause::Tls: return 5;
    case Cause::Write: return 3;
    // TooLarge, Redirect and Other reach this default and give 1.
    default: return 1;
  }
}

AddressOutcome FailedFetch(std::string address, const FetchResult& r) {
  AddressOutcome o;
  o.kind = AddressOutcome::Kind::Failed;
  o.address = std::move(address);
  o.http_status = r.http_status;
  switch (r.status) {
    // A transfer that finished with a non-2xx answer. For example, status 404 gives cause Http and
    // the reason "HTTP 404".
    case FetchStatus::Ok:
      o.cause = Cause::Http;
      o.reason = "HTTP " + std::to_string(r.http_status);
      if (!r.error.empty()) o.reason += " (" + r.error + ")";  // how often it was asked
      break;
    case FetchStatus::TooManyRedirects:
      o.cause = Cause::Redirect;
      o.reason = "more than " + std::to_string(kMaxRedirects) + " redirects";
      break;
    case FetchStatus::RedirectRefused:
      o.cause = Cause::Redirect;
      o.reason = "a redirect to an address that is not http or https";
      break;
    case FetchStatus::PrivateAddressRefused:
      o.cause = Cause::Other;
      o.reason = r.refused_host + " is on a private or loopback address";
      break;
    case FetchStatus::TransportFailed: {
      switch (r.failure) {
        case FetchFailure::Dns: o.cause = Cause::Dns; break;
        case FetchFailure::Refused: o.cause = Cause::Refused; break;
        case FetchFailure::Reset: o.cause = Cause::Reset; break;
        case FetchFailure::Timeout: o.cause = Cause::Timeout; break;
        case FetchFailure::Tls: o.cause = Cause::Tls; break;
        case FetchFailure::TooLarge: o.cause = Cause::TooLarge; break;
        case FetchFailure::Other: o.cause = Cause::Network; break;
        case FetchFailure::None: o.cause = Cause::Other; break;  // never tried: the address itself
      }
      // TooLarge always gets the fixed text. Any other transport failure uses the transfer's error
      // text, or "no answer" when that text is empty.
      o.reason = o.cause == Cause::TooLarge ? "over the size limit" : r.error.empty() ? "no answer" : r.error;
      break;
    }
  }
  return o;
}

std::string LogLine(const AddressOutcome& o, std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char time_text[32];
  // The format gives 19 characters, which fits the 32-byte buffer.
  std::strftime(time_text, sizeof time_text, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = time_text;
  line += '\t';
  // Zero or less means no response came, and the log shows "-".
  line += o.http_status > 0 ? std::to_string(o.http_status) : "-";
  // Addresses and file names are kept in GBK and converted so that the whole log is UTF-8.
  line += '\t' + std::to_string(o.bytes) + '\t' + GbkToUtf8(o.address) + '\t';
  switch (o.kind) {
    case AddressOutcome::Kind::Saved: line += GbkToUtf8(o.file); break;
    case AddressOutcome::Kind::Present: line += GbkToUtf8(o.file) + " (present already)"; break;
    case AddressOutcome::Kind::Unchanged: line += GbkToUtf8(o.file) + " (unchanged)"; break;
    case AddressOutcome::Kind::Changed: line += GbkToUtf8(o.file) + " (changed)"; break;
    case AddressOutcome::Kind::Removed: line += GbkToUtf8(o.file) + " (removed at the origin, kept)"; break;
    case AddressOutcome::Kind::Failed:
    // LeftOut shares the failure text, so its reason (robots.txt) follows "not saved:".
    case AddressOutcome::Kind::LeftOut: line += "not saved: " + GbkToUtf8(o.reason); break;
  }
  // One line per address, whatever a reason holds.
  std::replace(line.begin(), line.end(), '\n', ' ');
  // Both line breaks become spaces, so a reason that spans lines cannot split one entry into two
  // log lines.
  std::replace(line.begin(), line.end(), '\r', ' ');
  return line + '\n';
}

void CrawlReport::Clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (table_ == &own_table_) own_table_.Clear();
  else table_->ClearBits(bit_);
  failures_.clear();
  // Only the outcomes are forgotten; an open log stays open.
  counts_ = {};
  kinds_ = {};
}

bool CrawlReport::OpenLog(const std::string& path, std::string& error) {
  // A second OpenLog closes the earlier log before opening the new one.
  CloseLog();
  int fd = fs::CreateForWriting(path);
  if (fd < 0) {
    error = fs::ErrorText(fs::LastError());
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  log_fd_ = fd;
  // A new log is written again even after the previous one failed.
  log_failed_ = false;
  return true;
}

void CrawlReport::CloseLog() {
  std::lock_guard<std::mutex> hold(mutex_);
  fs::Close(log_fd_);
  log_fd_ = -1;
}

bool CrawlReport::Record(AddressOutcome o) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The first recorded outcome wins. A later one for the same address returns false with nothing
    // logged, counted or reported.
    if (table_->Or(o.address, bit_) & bit_) return false;
    // The line is made only for a log that takes it: a window's crawl keeps none.
    if (log_fd_ >= 0 && !log_failed_ && !fs::WriteAll(log_fd_, LogLine(o, std::time(nullptr)))) {
      // From now on, lines are no longer written, so the warning appears only once per log.
      log_failed_ = true;
      ReportWarning("the crawl's log cannot be written: " + Utf8ToGbk(fs::ErrorText(fs::LastError())));
    }
    ++kinds_[static_cast<int>(o.kind)];
    if (o.kind == AddressOutcome::Kind::Failed) {
      ++counts_[static_cast<int>(o.cause)];
      failures_.push_back(o);
    }
  }
  // Reports run outside the lock, so the report handlers never hold mutex_. Present and Unchanged
  // outcomes give no report.
  if (o.kind == AddressOutcome::Kind::Failed) ReportWarning("not saved: " + o.address + ": " + o.reason);
  else if (o.kind == AddressOutcome::Kind::Saved) ReportInfo("saved " + o.address + " as " + o.file);
  else if (o.kind == AddressOutcome::Kind::LeftOut) ReportInfo("left out: " + o.address + ": " + o.reason);
  else if (o.kind == AddressOutcome::Kind::Changed) ReportInfo("changed " + o.address + " as " + o.file);
  else if (o.kind == AddressOutcome::Kind::Removed) ReportInfo("removed at the origin: " + o.address);
  return true;
}

std::vector<AddressOutcome> CrawlReport::Failures() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return failures_;
}

std::array<std::uint64_t, kCauseCount> CrawlReport::CountsByCause() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return counts_;
}

std::uint64_t CrawlReport::CountOf(AddressOutcome::Kind kind) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return kinds_[static_cast<int>(kind)];
}

int CrawlReport::ExitStatus() const {
  std::lock_guard<std::mutex> hold(mutex_);
  int status = 0;
  // For example, failures with causes Http (8) and Timeout (4) give 4; a crawl with only Write
  // failures gives 3.
  for (int c = 0; c < kCauseCount; ++c)
    if (counts_[c] > 0) {
      int s = ExitStatusOf(static_cast<Cause>(c));
      if (status == 0 || s < status) status = s;
    }
  return status;
}

}  // namespace sg::crawler
