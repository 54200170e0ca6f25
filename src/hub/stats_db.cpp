/*
 * Stores sites and feedback through one SQLite connection opened in the constructor. Each public
 * method takes mutex_ and returns a neutral value when the open failed. Each one runs prepared
 * statements through the local Statement wrapper, which finalises on scope exit. Pages are ordered
 * by last_day, count and seq, where seq rises with every report, so among ties the most recently
 * reported site comes first.
 */
#include "hub/stats_db.h"

#include <sqlite3.h>

namespace sg::hub {

namespace {

// A prepared statement that finalises itself.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, which Ok() reports. Callers check Ok() before binding or
  // stepping.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return stmt_ != nullptr; }
  Statement& Blob(int index, const std::string& bytes) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound string may go away before Step.
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Int(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  int Step() { return sqlite3_step(stmt_); }
  std::string ColumnBytes(int col) {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    // A NULL column or a zero-length blob gives a null pointer, read here as an empty string.
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }
  std::int64_t ColumnInt(int col) { return sqlite3_column_int64(stmt_, col); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

StatsDb::StatsDb(const std::string& path, StoreLimits limits) : limits_(limits) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can return a handle even on failure, so the message comes from that handle
    // when present, and the handle is then closed.
    error_ = db_ ? sqlite3_errmsg(db_) : "cannot open the database";
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // While another connection holds the file, a statement waits up to two seconds before failing as
  // busy.
  sqlite3_busy_timeout(db_, 2000);
  if (!Exec("PRAGMA journal_mode=WAL") ||
      !Exec("CREATE TABLE IF NOT EXISTS sites (host BLOB PRIMARY KEY, count INTEGER NOT NULL, "
            "last_day INTEGER NOT NULL, seq INTEGER NOT NULL)") ||
      !Exec("CREATE INDEX IF NOT EXISTS sites_order ON sites (last_day DESC, count DESC, seq DESC)") ||
      !Exec("CREATE TABLE IF NOT EXISTS feedback (id INTEGER PRIMARY KEY, mail BLOB NOT NULL, text BLOB NOT NULL, "
            "sender TEXT NOT NULL, at INTEGER NOT NULL)")) {
    // A failed setup statement has already set error_ through Exec. Closing here leaves Ok() false
    // for every later call.
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

StatsDb::~StatsDb() { sqlite3_close(db_); }

bool StatsDb::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error_ = message ? message : "statement failed";
  sqlite3_free(message);
  return false;
}

std::int64_t StatsDb::ScalarCount(const char* sql) {
  Statement s(db_, sql);
  return s.Ok() && s.Step() == SQLITE_ROW ? s.ColumnInt(0) : 0;
}

bool StatsDb::ReportSite(const std::string& host, std::int64_t day) {
  std::lock_guard lock(mutex_);
  if (!db_) return false;
  // The next seq is one above the largest so far, 1 for an empty table. It is computed before the
  // update so the update and the insert both use it.
  std::int64_t seq = ScalarCount("SELECT COALESCE(MAX(seq), 0) + 1 FROM sites");
  Statement update(db_, "UPDATE sites SET count = count + 1, last_day = ?2, seq = ?3 WHERE host = ?1");
  if (!update.Ok()) return false;
  update.Blob(1, host).Int(2, day).Int(3, seq);
  if (update.Step() != SQLITE_DONE) return false;
  // No changed row means the host is new. Only then does the max_sites bound apply, so known hosts
  // keep counting on a full table.
  if (sqlite3_changes(db_) > 0) return true;
  if (ScalarCount("SELECT COUNT(*) FROM sites") >= limits_.max_sites) return false;
  Statement insert(db_, "INSERT INTO sites (host, count, last_day, seq) VALUES (?1, 1, ?2, ?3)");
  if (!insert.Ok()) return false;
  insert.Blob(1, host).Int(2, day).Int(3, seq);
  return insert.Step() == SQLITE_DONE;
}

std::optional<std::int64_t> StatsDb::Count(const std::string& host) {
  std::lock_guard lock(mutex_);
  if (!db_) return std::nullopt;
  Statement s(db_, "SELECT count FROM sites WHERE host = ?1");
  if (!s.Ok()) return std::nullopt;
  s.Blob(1, host);
  if (s.Step() != SQLITE_ROW) return std::nullopt;
  return s.ColumnInt(0);
}

std::vector<SiteRow> StatsDb::Page(std::int64_t page) {
  std::lock_guard lock(mutex_);
  std::vector<SiteRow> rows;
  // The upper bound keeps page * kPageSize from overflowing. For example, page 2 reads rows 20 to
  // 29.
  if (!db_ || page < 0 || page > (INT64_MAX / kPageSize)) return rows;
  Statement s(db_, "SELECT host, count FROM sites ORDER BY last_day DESC, count DESC, seq DESC LIMIT ?1 OFFSET ?2");
  if (!s.Ok()) return rows;
  s.Int(1, kPageSize).Int(2, page * kPageSize);
  while (s.Step() == SQLITE_ROW) rows.push_back({s.ColumnBytes(0), s.ColumnInt(1)});
  return rows;
}

bool StatsDb::AddFeedback(const std::string& mail, const std::string& text, const std::string& from,
                          std::int64_t at) {
  std::lock_guard lock(mutex_);
  if (!db_) return false;
  if (ScalarCount("SELECT COUNT(*) FROM feedback") >= limits_.max_feedback) return false;
  Statement s(db_, "INSERT INTO feedback (mail, text, sender, at) VALUES (?1, ?2, ?3, ?4)");
  if (!s.Ok()) return false;
  s.Blob(1, mail).Blob(2, text).Blob(3, from).Int(4, at);
  return s.Step() == SQLITE_DONE;
}

std::vector<FeedbackRow> StatsDb::Feedback() {
  std::lock_guard lock(mutex_);
  std::vector<FeedbackRow> rows;
  if (!db_) return rows;
  Statement s(db_, "SELECT mail, text, sender FROM feedback ORDER BY id");
  while (s.Ok() && s.Step() == SQLITE_ROW) rows.push_back({s.ColumnBytes(0), s.ColumnBytes(1), s.ColumnBytes(2)});
  return rows;
}

}  // namespace sg::hub
