// What became of each address of a crawl: saved, present already, or not saved and
// why. Each address gets one outcome (the first that is recorded), one line in the
// crawl's log file, and, when it failed, one report with the reason. The failures are
// counted by cause, and the causes give the program's exit status.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "crawler/address_table.h"
#include "net/http_fetcher.h"

namespace sg::crawler {

// Why an address was not saved.
enum class Cause { Http, Dns, Refused, Reset, Timeout, Network, Tls, TooLarge, Write, Redirect, Other };
inline constexpr int kCauseCount = 11;

// "HTTP error", "name not found", ... as the summary counts them.
std::string_view CauseName(Cause cause);
// The exit status a failure of this cause gives: 8 an error answer from the server,
// 4 the network, 5 TLS, 3 a file that could not be written, 1 anything else.
int ExitStatusOf(Cause cause);

struct AddressOutcome {
  // LeftOut: robots.txt keeps the crawl away; not a failure, nothing was fetched.
  // An update of a copy adds: Unchanged (the origin said 304, the file stays), Changed
  // (a stored file replaced by new bytes) and Removed (the origin now answers 404 or
  // 410; the stored file stays). Saved is then a new file.
  enum class Kind { Saved, Present, Failed, LeftOut, Unchanged, Changed, Removed };
  static constexpr int kKindCount = 7;
  Kind kind = Kind::Failed;
  std::string address;       // GBK, as queued
  long http_status = 0;      // of the final response; 0 when none came
  std::uint64_t bytes = 0;   // written
  std::string file;          // the file written or found, shown form ('/'), below the site folder
  Cause cause = Cause::Other;  // for Failed
  std::string reason;        // for Failed: "HTTP 404", the transfer's error, the system's text;
                             // for LeftOut: "robots.txt"
};

// The cause and reason of a fetch that gave no 2xx answer.
AddressOutcome FailedFetch(std::string address, const FetchResult& r);

// One line of the log: time, status ("-" when no answer came), bytes, address, and the
// file or, for a failure, the reason; tab-separated, UTF-8.
std::string LogLine(const AddressOutcome& o, std::time_t when);

class CrawlReport {
 public:
  CrawlReport() = default;
  ~CrawlReport() { CloseLog(); }
  CrawlReport(const CrawlReport&) = delete;
  CrawlReport& operator=(const CrawlReport&) = delete;

  // Which addresses have their outcome is kept as bit of a table shared with other
  // users (set before the first record; the table must outlive the report). Without it
  // the report has a table of its own.
  void ShareTable(AddressTable* table, std::uint32_t bit) {
    table_ = table;
    bit_ = bit;
  }
  // Forgets the outcomes of an earlier crawl.
  void Clear();
  // Starts the log at path (core path text), emptied; false with the system's reason.
  bool OpenLog(const std::string& path, std::string& error);
  void CloseLog();
  // Records the address's outcome unless it has one; false when it had. A failure is
  // reported as a warning with its reason, a saved file at Info level. Any thread.
  bool Record(AddressOutcome o);

  std::vector<AddressOutcome> Failures() const;  // in the order they came
  std::array<std::uint64_t, kCauseCount> CountsByCause() const;
  std::uint64_t CountOf(AddressOutcome::Kind kind) const;
  // The lowest status of the failures' causes; 0 when nothing failed.
  int ExitStatus() const;

 private:
  mutable std::mutex mutex_;
  int log_fd_ = -1;
  bool log_failed_ = false;  // a write to the log failed: said once, then left off
  AddressTable own_table_;
  AddressTable* table_ = &own_table_;  // the addresses that have their outcome
  std::uint32_t bit_ = 1;
  std::vector<AddressOutcome> failures_;
  std::array<std::uint64_t, kCauseCount> counts_{};
  std::array<std::uint64_t, AddressOutcome::kKindCount> kinds_{};
};

}  // namespace sg::crawler
