// The site store: the one way a response becomes a file in a site's folder. Capture,
// crawl and the preview's fill-in hand it the address, the body, the content type and
// the referrer; it maps the address to its file (fitting over-long names), keeps the
// file inside the site folder, applies the query-variant rule with its dispatch lines,
// rewrites links, writes the file (a temporary file, then a rename) and reports a
// failed write. Readers (the preview, the crawler's read-back) find files through the
// same mapping, so a file written by one is found by the others.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "store/site_index.h"
#include "store/store_context.h"

namespace sg {

// Who hands the response over. Capture and fill-in never store an empty body; a crawl
// stores what the origin answered, empty or not.
enum class StoreOrigin { Capture, Crawl, FillIn };

// Where one address is kept. The store-path texts are GBK core paths ("\\"-separated);
// the on-disk names are those to hand to the fs layer.
struct StorePlace {
  bool ok = false;            // false: the address maps outside the site folder
  std::string host;           // the host as given, trimmed
  std::string other_host;     // empty for the site's own host (and its www. form)
  std::string request_path;   // path and query as given, "/" at least
  // The names below come from the readable form of request_path (escaped UTF-8 decoded),
  // or from request_path itself where only that form of the file is stored.
  std::string directory;      // the base file's folder
  std::string base_name;      // the file name of the path ("index.html" for a folder)
  std::string base_file;      // directory and base name, composed, before any shortening
  std::string query;          // the effective query; empty for static types and plain paths
  std::string variant_file;   // base file, "_", sanitised query (only with a query)
  std::string base_on_disk;   // base file as stored: shortened past the limit, fitted, confined
  std::string variant_on_disk;
};

// One response on its way into the store.
struct StoreResponse {
  std::string_view host;          // the request's host, with its port unless 80; empty: the site
  std::string_view path;          // the target without scheme and host
  std::string_view content_type;  // may be empty
  std::string_view referrer;      // may be empty; repaired when the file's name is shortened
  StoreOrigin origin = StoreOrigin::Capture;
  bool rewrite_links = true;      // false: the bytes are stored exactly as they came
  // The first copy of an address stays; a later one with a new query of a dynamic page
  // becomes a query variant beside it. False: a later copy replaces the file (one with
  // the same bytes leaves it untouched: Kept).
  bool keep_existing = true;
  // An update of a dynamic page: a query stored before gets the new bytes in its own
  // file (one with the same bytes stays untouched: Kept), and its line stays as it is.
  // A query not stored yet becomes a variant as usual.
  bool update_variant = false;
  // The caller's own mapping of host and path (Place), when it has one already: the
  // address is then not mapped a second time.
  const StorePlace* place = nullptr;
  // What the copy's index keeps beside the file. address: the full address (empty: made
  // of host and path); the validators as the origin sent them.
  std::string_view address;
  long status = 200;
  std::string_view etag;
  std::string_view last_modified;
};

struct StoreResult {
  enum class Kind {
    Saved,    // file written (the base file, or a query variant)
    Kept,     // a copy was there already and stays
    Empty,    // an empty body, which this origin never stores
    Refused,  // the address maps outside the site folder, or through a symbolic link
    Failed,   // the write failed; reported once per cause
  };
  Kind kind = Kind::Refused;
  std::string file;       // the file written or kept (on-disk store path)
  std::uint64_t size = 0;  // bytes written
  int error = 0;          // the system's error number when Failed
  bool variant = false;   // the body went into a query variant

  bool Saved() const { return kind == Kind::Saved; }
};

class SiteStore {
 public:
  explicit SiteStore(StoreContext ctx) : ctx_(std::move(ctx)) {}
  const StoreContext& Context() const { return ctx_; }

  // Where an address of host (empty or the site's own: the site) is kept.
  StorePlace Place(std::string_view host, std::string_view request_path) const;
  // The same for an absolute address ("http://host/p?q").
  StorePlace PlaceOfAddress(std::string_view address) const;
  // The on-disk name of a variant of place with an explicit query (sanitised here).
  std::string VariantOnDisk(const StorePlace& place, std::string_view query) const;
  // The name to hand to the fs layer for a composed store path: shortened past the
  // limit, segments fitted, confined; nullopt (reported) when it would leave the folder.
  std::optional<std::string> OnDisk(std::string_view store_path) const;
  bool Exists(std::string_view on_disk) const;
  // A stored file's bytes; nullopt when absent or outside the folder.
  std::optional<std::string> Read(std::string_view on_disk) const;

  // Stores a response. body may be rewritten in place (it then holds what was stored).
  StoreResult Save(const StoreResponse& response, std::string& body) const;
  // The same without touching the caller's bytes: copied only when the rewriting changes them.
  StoreResult SaveCopy(const StoreResponse& response, std::string_view body) const;
  // The body waits in a temporary file (see CapturedFile). unchanged: the link rewriting
  // is known to leave it as it is, so it is renamed into place without being read.
  StoreResult SaveSpooled(const StoreResponse& response, fs::PendingFile& file, bool unchanged) const;

  // Writes body as the variant file and puts its dispatch line, comparing compared_query,
  // at the head of the base file (a missing base file is made empty). The line names the
  // variant by its file name when it lies beside the base file, else by its full path,
  // and sets content_type first when that is a type other than HTML. A query that a line
  // names already keeps its file; a new one whose name a line gives to another query (or
  // a file without a line holds) gets the name with "~2", "~3"... Nothing for a media
  // name or a path without '?'. Runs under the store lock.
  StoreResult WriteVariant(const StorePlace& place, std::string_view variant_on_disk, std::string_view compared_query,
                           std::string_view body, StoreOrigin origin, std::string_view content_type = {}) const;

  // What the base file's dispatch lines say about one query as a server receives it.
  struct VariantRecord {
    std::string file;          // on-disk variant of the newest line comparing the query; empty: none
    std::string content_type;  // the type that line sets; empty: none
    // On-disk variants that lines give to other queries (a line of an older copy that
    // compares the sanitised query itself does not count as another's).
    std::vector<std::string> others;
  };
  VariantRecord RecordOf(const StorePlace& place, std::string_view received_query) const;
  // The stored variant that answers received_query: the one its line names, else the
  // sanitised name when that file exists and no line gives it to another query. Empty
  // when nothing of that query is stored.
  std::string StoredVariant(const StorePlace& place, std::string_view received_query) const;
  // Writes bytes to an on-disk store path whole (a missing folder is made). Every file the
  // store writes goes through here.
  // address and content_type name the file's row in the copy's index (empty address: a
  // file rewritten in place, whose row keeps what it said).
  StoreResult WriteFile(std::string_view on_disk, std::string_view bytes, StoreOrigin origin,
                        std::string_view address = {}, std::string_view content_type = {}) const;

  // The copy's index when the context keeps one (opened on first use), else null.
  SiteIndex* Index() const;
  // Gives a file found in the folder (stored before the index, or before a crash) its
  // row, when it has none. Nothing without an index.
  void NoteExisting(const StoreResponse& response, std::string_view on_disk) const;

 private:
  struct Source;
  // Place with the files named after named (the readable or the as-sent form of given).
  StorePlace Compose(std::string_view host, const std::string& given, const std::string& named) const;
  StoreResult Store(const StoreResponse& response, Source& source) const;
  // meta: the response whose row the file gets; null: a file rewritten in place, whose
  // row follows its bytes.
  StoreResult Commit(std::string_view on_disk, const Source& source, StoreOrigin origin,
                     const StoreResponse* meta = nullptr) const;
  void IndexFile(const std::string& on_disk, const Source* source, StoreOrigin origin, const StoreResponse* meta) const;
  StoreResult Failure(std::string_view on_disk, int error) const;
  // Moves the file that stands where a level of folder must be to that level's
  // index.html (its index row too); false when no file inside the site folder blocks it.
  bool MoveFileIntoFolder(const std::string& folder) const;
  // WriteVariant with the store's lock held by the caller.
  StoreResult WriteVariantLocked(const StorePlace& place, std::string_view variant_on_disk,
                                 std::string_view compared_query, std::string_view body, StoreOrigin origin,
                                 std::string_view content_type, const StoreResponse* meta = nullptr) const;
  void RepairReferrer(const StorePlace& place, const StoreResponse& response, const std::string& shortened) const;

  StoreContext ctx_;
  mutable std::shared_ptr<SiteIndex> index_;
  mutable bool index_tried_ = false;
};

}  // namespace sg
