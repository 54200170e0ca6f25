// The statistics server's storage: sites with their report counts, and feedback rows,
// in one SQLite file. Every statement is prepared with bound values; what users send is
// stored as given (bytes) and never read as SQL or markup.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace sg::hub {

struct SiteRow {
  std::string host;
  std::int64_t count = 0;
  bool operator==(const SiteRow&) const = default;
};

struct FeedbackRow {
  std::string mail, text, from;
};

struct StoreLimits {
  std::int64_t max_sites = 200000;
  std::int64_t max_feedback = 100000;
};

class StatsDb {
 public:
  static constexpr int kPageSize = 10;

  // path ":memory:" keeps everything in memory. Check Ok() before use.
  explicit StatsDb(const std::string& path, StoreLimits limits = {});
  ~StatsDb();
  StatsDb(const StatsDb&) = delete;
  StatsDb& operator=(const StatsDb&) = delete;
  bool Ok() const { return db_ != nullptr; }
  const std::string& Error() const { return error_; }

  // day: days since the epoch of the report. False when the table is full and the
  // host is new, or on a storage error.
  bool ReportSite(const std::string& host, std::int64_t day);
  std::optional<std::int64_t> Count(const std::string& host);
  // Page 0 is the first; the newest day first, the busiest first within a day.
  std::vector<SiteRow> Page(std::int64_t page);
  bool AddFeedback(const std::string& mail, const std::string& text, const std::string& from, std::int64_t at);
  std::vector<FeedbackRow> Feedback();

 private:
  bool Exec(const char* sql);
  std::int64_t ScalarCount(const char* sql);

  sqlite3* db_ = nullptr;
  std::string error_;
  StoreLimits limits_;
  std::mutex mutex_;  // one connection, shared by the request threads
};

}  // namespace sg::hub
