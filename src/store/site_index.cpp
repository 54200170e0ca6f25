// The per-copy index: a few prepared statements over one SQLite connection per site.
#include "store/site_index.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <chrono>
#include <map>

#include "base/fs.h"
#include "base/report.h"
#include "base/text.h"
#include "store/site_store.h"

namespace sg {
namespace {

// Two lower-case hex digits per byte, high nibble first: byte 0xA5 gives "a5", so a 32-byte
// SHA-256 gives 64 characters.
std::string Hex(const unsigned char* bytes, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Wraps one OpenSSL digest context, set to SHA-256 when built and freed when destroyed. Copying is
// deleted so that the context is freed once. Hex finishes the digest, so every Add must come
// before it, and each object yields one digest.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }
  std::string Hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
    return sg::Hex(out, n);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Wall-clock seconds since the epoch, the unit that IndexRow::fetched holds.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A NULL column gives null text and so an empty string. The length is asked after the text, so it
// is the length of that text form, and zero bytes inside it are kept.
std::string Column(sqlite3_stmt* st, int i) {
  const unsigned char* text = sqlite3_column_text(st, i);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
              : std::string();
}

// A statement prepared for one call and finalised when it goes.
class Statement {
 public:
  // A failed prepare leaves st_ null: Ok then reports false, and Step returns SQLITE_ERROR without
  // touching SQLite.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  // A statement kept prepared by its owner, *kept made on first use: borrowed, and left
  // reset with no values bound.
  Statement(sqlite3* db, const char* sql, sqlite3_stmt** kept) : kept_(true) {
    // The statement is prepared only when *kept is still null, and the owner finalises it
    // (SiteIndex's destructor does so for by_file_).
    if (!*kept) sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, kept, nullptr);
    st_ = *kept;
  }
  // An owned statement is finalised. A borrowed one is reset and its bindings are cleared, so the
  // next caller starts from the first row with nothing bound.
  ~Statement() {
    if (!kept_) {
      sqlite3_finalize(st_);
    } else if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return st_ != nullptr; }
  Statement& Bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before Step runs.
    sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int i, std::int64_t n) {
    sqlite3_bind_int64(st_, i, n);
    return *this;
  }
  int Step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
  sqlite3_stmt* Get() const { return st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
  bool kept_ = false;
};

// RowOf reads the columns by position in this order, 0 (file) to 10 (mtime_ns), so both must
// change together.
constexpr const char* kRowColumns =
    "file, address, content_type, status, size, sha256, etag, last_modified, fetched, origin, mtime_ns";

IndexRow RowOf(sqlite3_stmt* st) {
  IndexRow row;
  row.file = Column(st, 0);
  row.address = Column(st, 1);
  row.content_type = Column(st, 2);
  row.status = static_cast<long>(sqlite3_column_int64(st, 3));
  row.size = static_cast<std::uint64_t>(sqlite3_column_int64(st, 4));
  row.sha256 = Column(st, 5);
  row.etag = Column(st, 6);
  row.last_modified = Column(st, 7);
  row.fetched = sqlite3_column_int64(st, 8);
  row.origin = Column(st, 9);
  row.mtime_ns = sqlite3_column_int64(st, 10);
  return row;
}

// The one spelling of a core path the index compares: '\\' between levels, one at a time.
std::string Canonical(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out += c;
  }
  return out;
}

// "C:\\site\\" becomes "C:\\site". A folder made only of separators becomes empty, which Look and
// Open turn away.
std::string Trimmed(std::string_view folder) {
  std::string out = Canonical(folder);
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

// Example: folder "C:\\site" gives "C:\\site\\.sitegrab\\index.sqlite".
std::string DatabasePath(const std::string& folder) {
  return folder + "\\" + SiteIndex::kFolderName + "\\" + SiteIndex::kFileName;
}

// One connection per site folder in this process. An entry whose database was removed
// or made anew (a test's folder used again) is opened afresh.
struct OpenEntry {
  // The device and inode of the database file when it was opened. A different pair on a later stat
  // means the file was replaced, and the entry is opened again.
  std::shared_ptr<SiteIndex> index;
  std::uint64_t device = 0, inode = 0;
};
// Guards Registry, AbsentSince and opened_count together.
std::mutex registry_mutex;
std::map<std::string, OpenEntry>& Registry() {
  static std::map<std::string, OpenEntry> registry;
  return registry;
}

// Folders whose index was missing when last looked for, and when. A preview answers many
// requests a second from a copy without an index; it looks for one again after this long.
// An index made in this process is seen at once (Open forgets the folder here).
constexpr auto kAbsentRecheck = std::chrono::seconds(1);
std::map<std::string, std::chrono::steady_clock::time_point>& AbsentSince() {
  static std::map<std::string, std::chrono::steady_clock::time_point> absent;
  return absent;
}
// Counts the indexes opened in this process, so that a look that began before one was
// made does not record its folder as without one.
std::uint64_t opened_count = 0;

}  // namespace

// Takes ownership of db; the destructor closes it.
SiteIndex::SiteIndex(std::string site_folder, sqlite3* db) : folder_(std::move(site_folder)), db_(db) {}

// The kept statement is finalised first, because sqlite3_close leaves a connection open while
// prepared statements remain.
SiteIndex::~SiteIndex() {
  sqlite3_finalize(by_file_);
  sqlite3_close(db_);
}

std::shared_ptr<SiteIndex> SiteIndex::Existing(std::string_view site_folder) { return Look(site_folder, false); }

std::shared_ptr<SiteIndex> SiteIndex::ExistingForServing(std::string_view site_folder) {
  return Look(site_folder, true);
}

// The stat of the database runs between two short holds of the lock, so the lock is not held
// during disk access. If opened_count moved in the meantime, an index may have been made during
// the stat, so its absence is not recorded.
std::shared_ptr<SiteIndex> SiteIndex::Look(std::string_view site_folder, bool trust_absent) {
  const std::string folder = Trimmed(site_folder);
  if (folder.empty()) return nullptr;
  const auto now = std::chrono::steady_clock::now();
  std::uint64_t opened_before = 0;
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    const auto absent = AbsentSince().find(folder);
    // Example: absence recorded at t; a serving look at t+0.4 s returns null without a stat, and
    // one at t+1.2 s stats the file again.
    if (trust_absent && absent != AbsentSince().end() && now - absent->second < kAbsentRecheck) return nullptr;
    opened_before = opened_count;
  }
  const std::optional<fs::FileStamp> stamp = fs::StampOf(DatabasePath(folder));
  {
    std::lock_guard<std::mutex> lock(registry_mutex);
    if (!stamp) {
      if (opened_count == opened_before) AbsentSince()[folder] = now;
      return nullptr;
    }
    // The file exists now, so an old absence no longer applies, even when the stat below leads to
    // a fresh open.
    AbsentSince().erase(folder);
    // The usual case: this process has it open already, and it is still the same file.
    const auto found = Registry().find(folder);
    if (found != Registry().end() && stamp->device == found->second.device && stamp->inode == found->second.inode)
      return found->second.index;
  }
  // Reached when this process has no entry, or when the file was replaced since it was opened.
  return Open(folder);
}

// The whole open runs under registry_mutex, so two threads cannot open one folder twice. The
// registry is checked again here because another thread may have opened the folder since the
// caller's look.
std::shared_ptr<SiteIndex> SiteIndex::Open(std::string_view site_folder) {
  const std::string folder = Trimmed(site_folder);
  if (folder.empty()) return nullptr;
  const std::string path = DatabasePath(folder);
  std::lock_guard<std::mutex> lock(registry_mutex);
  auto& registry = Registry();
  auto found = registry.find(folder);
  std::optional<fs::FileStamp> stamp = fs::StampOf(path);
  if (found != registry.end() && stamp && stamp->device == found->second.device &&
      stamp->inode == found->second.inode)
    return found->second.index;
  if (!fs::IsDirectory(folder + "\\" + kFolderName) && !fs::MakeDirs(folder + "\\" + kFolderName)) {
    ReportError("cannot make the index folder in " + fs::ShownPath(folder) + ": " + fs::LastSysError().text);
    return nullptr;
  }
  sqlite3* db = nullptr;
  // FULLMUTEX puts the connection in SQLite's serialized mode, so any thread may use it.
  if (sqlite3_open_v2(fs::NativePath(path).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                             SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    ReportError("cannot open the index " + fs::ShownPath(path) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_close(db);
    return nullptr;
  }
  // Waits up to 5000 ms for a lock held by another connection before a statement fails with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  // Built with new because the constructor is private to the class.
  std::shared_ptr<SiteIndex> index(new SiteIndex(folder, db));
  // WAL: a reader in another process (the preview) never waits for a crawl's writes, and
  // a commit is one append. NORMAL sync keeps commits cheap; a power loss may lose the
  // last rows, which the check and the first use put back.
  if (!index->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                   "CREATE TABLE IF NOT EXISTS files(file TEXT PRIMARY KEY, address TEXT NOT NULL,"
                   " content_type TEXT, status INTEGER, size INTEGER, sha256 TEXT, etag TEXT,"
                   " last_modified TEXT, fetched INTEGER, origin TEXT, mtime_ns INTEGER);"
                   "CREATE INDEX IF NOT EXISTS files_address ON files(address);"
                   "CREATE TABLE IF NOT EXISTS queue(seq INTEGER PRIMARY KEY, address TEXT, resource INTEGER,"
                   " depth INTEGER);"
                   "CREATE TABLE IF NOT EXISTS state(key TEXT PRIMARY KEY, value TEXT);"))
    return nullptr;
  // The check runs once per open, while the registry lock is still held; its counts are not used
  // here.
  index->Check();
  OpenEntry entry;
  entry.index = index;
  // Stamped after the database exists. If this stat fails, device and inode stay 0, and the next
  // look sees a different file and opens it again.
  if ((stamp = fs::StampOf(path))) {
    entry.device = stamp->device;
    entry.inode = stamp->inode;
  }
  // Replaces any older entry. Callers that still hold the old shared_ptr keep that connection
  // until they let it go.
  registry[folder] = entry;
  AbsentSince().erase(folder);
  ++opened_count;
  return index;
}

// A value outside the three enumerators falls through to "crawl".
const char* SiteIndex::OriginName(StoreOrigin origin) {
  switch (origin) {
    case StoreOrigin::Capture: return "capture";
    case StoreOrigin::Crawl: return "crawl";
    case StoreOrigin::FillIn: return "fill-in";
  }
  return "crawl";
}

std::string SiteIndex::DigestOf(std::string_view bytes) {
  Sha256 sha;
  sha.Add(bytes);
  return sha.Hex();
}

std::optional<std::string> SiteIndex::DigestOfFile(std::string_view core_path) {
  Sha256 sha;
  if (!fs::ReadPieces(core_path, [&](std::string_view piece) { sha.Add(piece); })) return std::nullopt;
  return sha.Hex();
}

// Example: folder "C:\\s" and on_disk "C:/s/a//b.html" give "a\\b.html". The trailing '\\' on the
// folder keeps "C:\\s2\\x" from matching.
std::string SiteIndex::Relative(std::string_view on_disk) const {
  // The bytes are compared as they are: '\\' and '/' never end a GBK character's
  // first byte, and the folder's own bytes start the path.
  const std::string path = Canonical(on_disk);
  const std::string folder = folder_ + "\\";
  if (!StartsWith(path, folder)) return {};
  return path.substr(folder.size());
}

// No canonical form is applied: relative is taken as stored in a row.
std::string SiteIndex::OnDisk(std::string_view relative) const { return folder_ + "\\" + std::string(relative); }

// sqlite3_exec runs every statement in sql in turn. Its error text is allocated by SQLite and is
// freed with sqlite3_free.
bool SiteIndex::Exec(const char* sql) const {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  ReportError("index " + fs::ShownPath(DatabasePath(folder_)) + ": " + (error ? error : "error"));
  sqlite3_free(error);
  return false;
}

// sqlite3_errmsg describes the last call on db_, so this must run before another statement is
// used.
void SiteIndex::Complain(const char* what) const {
  ReportWarning(std::string("index ") + fs::ShownPath(DatabasePath(folder_)) + ": " + what + ": " +
                sqlite3_errmsg(db_));
}

// The stat and the digest run before the lock is taken. The file on disk overrides any size and
// time given. An unreadable file leaves the digest empty.
bool SiteIndex::Put(IndexRow row) {
  if (row.file.empty()) return false;
  const std::string on_disk = OnDisk(row.file);
  if (auto stamp = fs::StampOf(on_disk)) {
    row.size = stamp->size;
    row.mtime_ns = stamp->mtime_ns;
  }
  if (row.sha256.empty()) row.sha256 = DigestOfFile(on_disk).value_or(std::string());
  if (row.fetched == 0) row.fetched = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  return PutLocked(row);
}

// OR REPLACE drops a row already at the target name. A source with no row still finishes with
// SQLITE_DONE and gives true.
bool SiteIndex::Move(std::string_view from_on_disk, std::string_view to_on_disk) {
  const std::string from = Relative(from_on_disk), to = Relative(to_on_disk);
  if (from.empty() || to.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Statement st(db_, "UPDATE OR REPLACE files SET file = ?2 WHERE file = ?1");
  st.Bind(1, from).Bind(2, to);
  if (st.Step() == SQLITE_DONE) return true;
  Complain("row not moved");
  return false;
}

// The caller holds mutex_. REPLACE deletes a row already under that file and inserts it anew,
// which usually gives it a larger rowid, the order that ByAddress reads.
bool SiteIndex::PutLocked(const IndexRow& row) {
  Statement st(db_,
               "INSERT OR REPLACE INTO files(file, address, content_type, status, size, sha256, etag, last_modified,"
               " fetched, origin, mtime_ns) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  st.Bind(1, row.file).Bind(2, row.address).Bind(3, row.content_type).Bind(4, std::int64_t{row.status});
  st.Bind(5, static_cast<std::int64_t>(row.size)).Bind(6, row.sha256).Bind(7, row.etag).Bind(8, row.last_modified);
  st.Bind(9, row.fetched).Bind(10, row.origin).Bind(11, row.mtime_ns);
  if (st.Step() == SQLITE_DONE) return true;
  Complain("row not written");
  return false;
}

// ByFile and Put take mutex_ themselves and the mutex is not recursive, so both run before the
// lock below. A missing file or a missing row becomes a full Put with the fallback address and the
// given origin.
bool SiteIndex::Refresh(std::string_view on_disk, std::string_view fallback_address, std::string_view origin) {
  IndexRow row;
  row.file = Relative(on_disk);
  if (row.file.empty()) return false;
  std::optional<fs::FileStamp> stamp = fs::StampOf(on_disk);
  if (!stamp || !ByFile(row.file)) {
    row.address = std::string(fallback_address);
    row.origin = std::string(origin);
    return Put(std::move(row));
  }
  const std::string digest = DigestOfFile(on_disk).value_or(std::string());
  std::lock_guard<std::mutex> lock(mutex_);
  // Updated where it stands: the row keeps its place, so the newer file of an address
  // (a query's own variant) stays the one its address finds.
  Statement st(db_, "UPDATE files SET size = ?2, sha256 = ?3, mtime_ns = ?4 WHERE file = ?1");
  st.Bind(1, row.file).Bind(2, static_cast<std::int64_t>(stamp->size)).Bind(3, digest).Bind(4, stamp->mtime_ns);
  if (st.Step() == SQLITE_DONE) return true;
  Complain("row not updated");
  return false;
}

// Compiled anew on each call. With several rows for one address, the largest rowid wins.
std::optional<IndexRow> SiteIndex::ByAddress(std::string_view address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The exact answer of a query lies in its own file, which was written last.
  Statement st(db_, (std::string("SELECT ") + kRowColumns + " FROM files WHERE address = ?1 ORDER BY rowid DESC LIMIT 1")
                        .c_str());
  st.Bind(1, address);
  if (st.Step() == SQLITE_ROW) return RowOf(st.Get());
  return std::nullopt;
}

// The SQL text is built once, on first use. by_file_ is one statement for all callers, so it is
// stepped only under mutex_.
std::optional<IndexRow> SiteIndex::ByFile(std::string_view relative) const {
  std::lock_guard<std::mutex> lock(mutex_);
  static const std::string sql = std::string("SELECT ") + kRowColumns + " FROM files WHERE file = ?1";
  Statement st(db_, sql.c_str(), &by_file_);
  st.Bind(1, relative);
  if (st.Step() == SQLITE_ROW) return RowOf(st.Get());
  return std::nullopt;
}

// Sorted by file name, so the result comes out the same way on every call.
std::vector<IndexRow> SiteIndex::Rows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<IndexRow> rows;
  Statement st(db_, (std::string("SELECT ") + kRowColumns + " FROM files ORDER BY file").c_str());
  while (st.Step() == SQLITE_ROW) rows.push_back(RowOf(st.Get()));
  return rows;
}

// Rows takes mutex_ itself, so it runs before the lock; the repairs then go into one transaction.
// Example: a row with size 100 whose file now has size 120 gets the new size, time and digest, and
// fixed becomes 1. A row whose file is gone is deleted, and dropped counts it.
SiteIndex::Repair SiteIndex::Check() {
  Repair repair;
  std::vector<IndexRow> rows = Rows();
  std::lock_guard<std::mutex> lock(mutex_);
  Exec("BEGIN");
  for (IndexRow& row : rows) {
    const std::string on_disk = OnDisk(row.file);
    std::optional<fs::FileStamp> stamp = fs::StampOf(on_disk);
    if (!stamp) {
      Statement st(db_, "DELETE FROM files WHERE file = ?1");
      st.Bind(1, row.file);
      st.Step();
      ++repair.dropped;
      continue;
    }
    if (stamp->size == row.size && stamp->mtime_ns == row.mtime_ns) continue;
    row.size = stamp->size;
    row.mtime_ns = stamp->mtime_ns;
    row.sha256 = DigestOfFile(on_disk).value_or(std::string());
    PutLocked(row);
    ++repair.fixed;
  }
  Exec("COMMIT");
  return repair;
}

// Replaces the whole saved queue and its start address together. A failed insert has already
// rolled back inside InsertQueueLocked, so the old checkpoint stays.
bool SiteIndex::SaveQueue(std::string_view start_address, const std::vector<QueuedAddress>& queue) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One transaction: a crash in the middle leaves the checkpoint before.
  if (!Exec("BEGIN; DELETE FROM queue;")) return false;
  if (!InsertQueueLocked(queue)) return false;
  Statement start(db_, "INSERT OR REPLACE INTO state(key, value) VALUES('queue_start', ?1)");
  start.Bind(1, start_address);
  start.Step();
  return Exec("COMMIT");
}

// HasQueue takes mutex_ itself, so the check runs before the lock. New rows get larger seq values,
// so LoadQueue returns them after the saved ones.
bool SiteIndex::AppendQueue(std::string_view start_address, const std::vector<QueuedAddress>& queue) {
  if (!HasQueue(start_address)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Exec("BEGIN;")) return false;
  if (!InsertQueueLocked(queue)) return false;
  return Exec("COMMIT");
}

bool SiteIndex::InsertQueueLocked(const std::vector<QueuedAddress>& queue) {
  // One statement for all entries: each pass resets it before binding the next values. seq is an
  // INTEGER PRIMARY KEY, so SQLite numbers the rows and ORDER BY seq gives them back in insertion
  // order.
  Statement put(db_, "INSERT INTO queue(address, resource, depth) VALUES(?1, ?2, ?3)");
  for (const QueuedAddress& q : queue) {
    sqlite3_reset(put.Get());
    put.Bind(1, q.address).Bind(2, std::int64_t{q.resource ? 1 : 0}).Bind(3, std::int64_t{q.depth});
    if (put.Step() != SQLITE_DONE) {
      Complain("queue not saved");
      Exec("ROLLBACK");
      return false;
    }
  }
  return true;
}

// Only one queue is kept per index; it belongs to whichever start address was saved last.
bool SiteIndex::HasQueue(std::string_view start_address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement st(db_, "SELECT value FROM state WHERE key = 'queue_start'");
  return st.Step() == SQLITE_ROW && Column(st.Get(), 0) == start_address;
}

// A queue saved for another start address gives an empty vector, as does no queue at all.
std::vector<QueuedAddress> SiteIndex::LoadQueue(std::string_view start_address) const {
  std::vector<QueuedAddress> queue;
  if (!HasQueue(start_address)) return queue;
  std::lock_guard<std::mutex> lock(mutex_);
  Statement st(db_, "SELECT address, resource, depth FROM queue ORDER BY seq");
  while (st.Step() == SQLITE_ROW) {
    QueuedAddress q;
    q.address = Column(st.Get(), 0);
    q.resource = sqlite3_column_int(st.Get(), 1) != 0;
    q.depth = sqlite3_column_int(st.Get(), 2);
    queue.push_back(std::move(q));
  }
  return queue;
}

// Removes the queue and its start address in one transaction, so HasQueue is false afterwards for
// every address.
void SiteIndex::ClearQueue() {
  std::lock_guard<std::mutex> lock(mutex_);
  Exec("BEGIN; DELETE FROM queue; DELETE FROM state WHERE key = 'queue_start'; COMMIT;");
}

}  // namespace sg
