// The copy's own record of what it holds: one small SQLite database per site folder
// (".sitegrab/index.sqlite", WAL mode). For each stored file it keeps the address that
// made it, its type, status, size, SHA-256, the origin's ETag and Last-Modified, when it
// was fetched and how it was found. The store writes a file's row right after the file's
// rename, so a crash leaves at worst a file without its row (given one when the file is
// next met) or a row whose file changed (put right by the check run when the index is
// first opened in a process). The crawl also keeps its queue here, so that an
// interrupted crawl picks up where it was.
//
// Threads: one connection per site folder per process, shared by every caller and
// guarded by the index's own mutex; any thread may call any member.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sg {

enum class StoreOrigin;

struct IndexRow {
  std::string file;     // below the site folder, '\\'-separated core path text
  std::string address;  // the address that made it ("http://host/path?query")
  std::string content_type;
  long status = 0;
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
  std::string etag;
  std::string last_modified;
  std::int64_t fetched = 0;  // seconds since the epoch
  std::string origin;        // "crawl", "capture" or "fill-in"
  std::int64_t mtime_ns = 0;  // the file's modification time as the row saw it
};

// One address a crawl still had to handle when it saved its queue.
struct QueuedAddress {
  std::string address;
  bool resource = false;
  std::int32_t depth = 1;
};

class SiteIndex {
 public:
  static constexpr const char* kFolderName = ".sitegrab";
  static constexpr const char* kFileName = "index.sqlite";

  // The site folder's index, made when missing (and the check run on first open in this
  // process); null (reported) when it cannot be opened.
  static std::shared_ptr<SiteIndex> Open(std::string_view site_folder);
  // The index when the folder has one already; never makes one.
  static std::shared_ptr<SiteIndex> Existing(std::string_view site_folder);
  // The same for a server answering many requests a second: a folder found without an
  // index is looked at again after a second at the earliest (at once when this process
  // makes the index), so that such a copy costs no lookup per request.
  static std::shared_ptr<SiteIndex> ExistingForServing(std::string_view site_folder);

  ~SiteIndex();
  SiteIndex(const SiteIndex&) = delete;
  SiteIndex& operator=(const SiteIndex&) = delete;

  static const char* OriginName(StoreOrigin origin);
  static std::string DigestOf(std::string_view bytes);
  // The digest of a file's bytes, read in pieces; nullopt when it cannot be read.
  static std::optional<std::string> DigestOfFile(std::string_view core_path);

  // The row's file name below the folder for an on-disk store path (empty: not inside).
  std::string Relative(std::string_view on_disk) const;
  std::string OnDisk(std::string_view relative) const;

  // Writes a row for a file just stored: size, digest and time are read from the file
  // when not given. False (reported) when the database refuses.
  bool Put(IndexRow row);
  // A file rewritten in place (a dispatch line put at its head): size, digest and time
  // follow the file; the address and the rest stay.
  bool Refresh(std::string_view on_disk, std::string_view fallback_address, std::string_view origin);
  // A file moved to another name (a file that had to become a folder): its row follows.
  bool Move(std::string_view from_on_disk, std::string_view to_on_disk);
  std::optional<IndexRow> ByAddress(std::string_view address) const;
  std::optional<IndexRow> ByFile(std::string_view relative) const;
  std::vector<IndexRow> Rows() const;

  struct Repair {
    std::size_t dropped = 0;  // rows whose file is gone
    std::size_t fixed = 0;    // rows whose file changed: size and digest taken again
  };
  // Puts rows right with their files: a gone file loses its row, a changed one (size or
  // modification time differ) gets its size and digest again.
  Repair Check();

  // The crawl's saved queue, for the start address it belongs to.
  bool SaveQueue(std::string_view start_address, const std::vector<QueuedAddress>& queue);
  // Adds to the saved queue of start_address (it goes after what is there); false when
  // the saved queue is another address's, or none.
  bool AppendQueue(std::string_view start_address, const std::vector<QueuedAddress>& queue);
  std::vector<QueuedAddress> LoadQueue(std::string_view start_address) const;
  bool HasQueue(std::string_view start_address) const;
  void ClearQueue();

 private:
  SiteIndex(std::string site_folder, sqlite3* db);
  // Existing, trusting a recent look that found no index when trust_absent is set.
  static std::shared_ptr<SiteIndex> Look(std::string_view site_folder, bool trust_absent);
  bool Exec(const char* sql) const;
  bool PutLocked(const IndexRow& row);
  // Adds the entries to the queue table inside the caller's transaction (rolled back on
  // a failure, then false).
  bool InsertQueueLocked(const std::vector<QueuedAddress>& queue);
  void Complain(const char* what) const;

  std::string folder_;  // the site folder, core path text, no trailing separator
  sqlite3* db_;
  mutable std::mutex mutex_;
  // The look-up by file, asked once for every capture of a page already stored: prepared
  // once and kept (under mutex_) rather than compiled anew each time.
  mutable sqlite3_stmt* by_file_ = nullptr;
};

}  // namespace sg
