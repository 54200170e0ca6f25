// The one writer of the site folder: mapping, confinement, query variants, link
// rewriting, the write itself and the report of a failed one.
#include "store/site_store.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/fs_files.h"
#include "base/report.h"
#include "base/sys_error.h"
#include "base/text.h"
#include "store/content.h"
#include "store/domain.h"
#include "store/path_map.h"
#include "store/query_variant.h"
#include "store/readable_name.h"

namespace sg {
namespace {

// Hosts are compared in the one form the site values use: with their port unless it is
// 80, so "h:80" is "h", while "h:8080" is a site of its own.
bool IsOwnHost(std::string_view host, std::string_view site_host) {
  const std::string h = WithoutDefaultPort(host);
  const std::string site = WithoutDefaultPort(site_host);
  return h.empty() || h == site || h == "www." + site;
}

// A full disk fails every file alike: each cause is shown once (a box where the caller
// gave a notifier, else a report) until a write succeeds again.
std::mutex failure_mutex;
std::vector<int> failure_causes_shown;

void NoteWriteSucceeded() {
  std::lock_guard<std::mutex> lock(failure_mutex);
  failure_causes_shown.clear();
}

std::string ParentOf(std::string_view path) {
  const std::size_t cut = RFind(path, "\\");
  return cut == npos ? std::string() : std::string(path.substr(0, cut));
}

}  // namespace

// Where Store takes the bytes from: the caller's own string (rewritten in place), a view
// of bytes it keeps, or a temporary file that already holds them.
struct SiteStore::Source {
  std::string* owned = nullptr;
  std::string_view view;
  std::string rewritten;  // a rewritten copy of view or of the file
  bool use_rewritten = false;
  fs::PendingFile* pending = nullptr;
  std::uint64_t pending_size = 0;
  bool unchanged = false;  // the rewriting is known to leave the bytes as they are
  fs::FileView map;

  std::uint64_t Size() const {
    if (use_rewritten) return rewritten.size();
    if (owned) return owned->size();
    return pending ? pending_size : view.size();
  }
  std::string_view Bytes() const {
    if (use_rewritten) return rewritten;
    if (owned) return *owned;
    return pending ? map.Bytes() : view;
  }
  // A pending file is mapped only where its bytes are needed (rewriting, a variant).
  bool MapPending() {
    if (!pending || !map.Bytes().empty()) return true;
    return map.Map(pending->Fd(), pending_size);
  }
  // Whether the bytes are the pending file, renamed into place as they are.
  bool RenamesFile() const { return pending && !use_rewritten; }
};

StorePlace SiteStore::Place(std::string_view host, std::string_view request_path) const {
  const std::string given = request_path.empty() ? std::string("/") : std::string(request_path);
  const std::string readable = ReadableRequestPath(given);
  StorePlace out = Compose(host, given, readable);
  // Copies made before names were readable keep their escaped names: a file stored under
  // the path as sent, with none under the readable name, is the one meant.
  if (readable != given && !Exists(out.base_on_disk) && !Exists(out.variant_on_disk)) {
    StorePlace as_sent = Compose(host, given, given);
    if (as_sent.ok && (Exists(as_sent.base_on_disk) || Exists(as_sent.variant_on_disk))) return as_sent;
  }
  return out;
}

StorePlace SiteStore::Compose(std::string_view host, const std::string& given, const std::string& named) const {
  StorePlace out;
  const std::string trimmed = Trim(host);
  out.host = trimmed;
  // Another host's files go below a first-level folder named as the request named it
  // (a port other than 80 included; the folder turns its ':' into '_').
  out.other_host = IsOwnHost(trimmed, ctx_.site_host) ? std::string() : WithoutDefaultPort(trimmed);
  out.request_path = given;

  // Files are named after the readable form of the path; request_path keeps it as sent,
  // which the dispatch lines compare.
  std::string path = named;
  out.directory = StoreDirectoryPath(ctx_, out.other_host, path);
  path = named;
  // A last segment ".." or "." would name the folder above, not a file.
  out.base_name = ConfineRelative(FileNamePart(path));
  path = named;
  out.base_file = StoreFullPath(ctx_, out.other_host, path);
  path = named;
  out.query = EffectiveQuery(path);
  if (!out.query.empty()) {
    std::string query = out.query;
    SanitiseQuery(query);
    std::string variant = out.directory + "\\" + ConfineRelative(out.base_name + "_" + query);
    out.variant_file = NormalisePath(variant);
  }
  auto directory = ConfinedStorePath(ctx_, out.directory);
  auto base = OnDisk(out.base_file);
  std::optional<std::string> variant;
  if (!out.variant_file.empty()) variant = OnDisk(out.variant_file);
  out.ok = directory && base && (out.variant_file.empty() || variant);
  // A name that another address made a folder ("f.html/2" stored before "f.html") keeps
  // this address's page as that folder's index.html, as a folder's own address does.
  if (base && fs::IsDirectory(*base)) *base += "\\index.html";
  if (base) out.base_on_disk = std::move(*base);
  if (variant) out.variant_on_disk = std::move(*variant);
  return out;
}

StorePlace SiteStore::PlaceOfAddress(std::string_view address) const {
  std::string_view rest = address;
  if (StartsWith(rest, "http://")) rest.remove_prefix(7);
  else if (StartsWith(rest, "https://")) rest.remove_prefix(8);
  const std::size_t end = rest.find_first_of("/?");
  const std::string_view host = rest.substr(0, end);
  std::string path = end == std::string_view::npos ? std::string("/") : std::string(rest.substr(end));
  if (path.front() == '?') path.insert(0, "/");
  return Place(ToLowerAscii(host), path);
}

std::string SiteStore::VariantOnDisk(const StorePlace& place, std::string_view query) const {
  std::string sanitised(query);
  SanitiseQuery(sanitised);
  std::string variant = place.directory + "\\" + ConfineRelative(place.base_name + "_" + sanitised);
  NormalisePath(variant);
  return OnDisk(variant).value_or(std::string());
}

std::optional<std::string> SiteStore::OnDisk(std::string_view store_path) const {
  if (store_path.size() > ctx_.limits.limit) return ConfinedStorePath(ctx_, ShortenLongPath(ctx_, store_path));
  return ConfinedStorePath(ctx_, store_path);
}

bool SiteStore::Exists(std::string_view on_disk) const { return !on_disk.empty() && fs::Exists(on_disk); }

std::optional<std::string> SiteStore::Read(std::string_view on_disk) const {
  if (on_disk.empty()) return std::nullopt;
  auto confined = ConfinedStorePath(ctx_, on_disk);
  if (!confined) return std::nullopt;
  return fs::ReadWhole(*confined);
}

StoreResult SiteStore::Save(const StoreResponse& response, std::string& body) const {
  Source source;
  source.owned = &body;
  return Store(response, source);
}

StoreResult SiteStore::SaveCopy(const StoreResponse& response, std::string_view body) const {
  Source source;
  source.view = body;
  return Store(response, source);
}

StoreResult SiteStore::SaveSpooled(const StoreResponse& response, fs::PendingFile& file, bool unchanged) const {
  Source source;
  source.pending = &file;
  source.pending_size = file.Size();
  source.unchanged = unchanged;
  return Store(response, source);
}

StoreResult SiteStore::Store(const StoreResponse& response, Source& source) const {
  StoreResult result;
  if (source.Size() == 0 && response.origin != StoreOrigin::Crawl) {
    result.kind = StoreResult::Kind::Empty;
    return result;
  }
  std::optional<StorePlace> own;
  if (!response.place) own = Place(response.host, response.path);
  const StorePlace& place = response.place ? *response.place : *own;
  if (!place.ok) return result;  // refused, and reported by the confinement

  // The link rewriting, done only for bytes that are stored (once: each way out below
  // calls it once).
  auto rewrite = [&]() -> bool {
    if (!response.rewrite_links || source.unchanged) return true;
    if (source.owned) {
      RewriteForStore(*source.owned, place.request_path, response.content_type, ctx_.site_host);
      return true;
    }
    // The rewriting needs the bytes whole; storing them unrewritten would be wrong.
    if (!source.MapPending()) return false;
    const std::string_view bytes = source.Bytes();
    // Bodies that come out of the rewriting unchanged are written from the caller's bytes;
    // most are told apart by one quick look, without a copy.
    std::string path = place.request_path;
    RewriteScreen screen(path, response.content_type, ctx_.site_host);
    screen.Feed(bytes);
    if (!screen.MayChange()) return true;
    source.rewritten.assign(bytes);
    source.use_rewritten =
        RewriteForStore(source.rewritten, place.request_path, response.content_type, ctx_.site_host);
    if (!source.use_rewritten) source.rewritten = std::string();
    return true;
  };

  const bool dynamic = response.keep_existing && !place.query.empty() && ctx_.process_page_parameters;
  if (dynamic) {
    if (!rewrite() || !source.MapPending()) return Failure(place.base_on_disk, fs::LastError());
    // The page that linked a shortened address is pointed at the short name.
    if (place.base_file.size() > ctx_.limits.limit) RepairReferrer(place, response, place.base_on_disk);
    const std::string query = ReceivedQueryOf(place.request_path);
    // Whether this query makes the base file or a variant beside it is decided and
    // written in one step: two first queries at once must not replace each other's base
    // file, and with it the other's dispatch line.
    std::lock_guard lock(StoreLockOf(ctx_));
    if (response.update_variant) {
      if (const VariantRecord record = RecordOf(place, query); !record.file.empty() && Exists(record.file)) {
        if (auto old = fs::ReadWhole(record.file); old && *old == source.Bytes()) {
          IndexFile(record.file, &source, response.origin, &response);
          result.kind = StoreResult::Kind::Kept;
          result.file = record.file;
          result.variant = true;
          return result;
        }
        result = Commit(record.file, source, response.origin, &response);
        result.variant = true;
        return result;
      }
    }
    if (Exists(place.base_on_disk))
      return WriteVariantLocked(place, place.variant_on_disk, query, source.Bytes(), response.origin,
                                response.content_type, &response);
    StoreResult saved = Commit(place.base_on_disk, source, response.origin, &response);
    // The first query of a dynamic page is its base file. It is kept as a variant of its
    // own too, with its line, so that the lines name every query stored (and its type):
    // the preview then tells a stored query from one never fetched.
    // The bytes in hand are those just written (a renamed temporary file stays mapped).
    if (saved.Saved())
      WriteVariantLocked(place, place.variant_on_disk, query, source.Bytes(), response.origin, response.content_type,
                         &response);
    return saved;
  }
  if (response.keep_existing && Exists(place.base_on_disk)) {
    result.kind = StoreResult::Kind::Kept;
    result.file = place.base_on_disk;
    NoteExisting(response, place.base_on_disk);
    return result;
  }
  if (!rewrite()) return Failure(place.base_on_disk, fs::LastError());
  // The page that linked a shortened address is pointed at the short name.
  if (place.base_file.size() > ctx_.limits.limit) RepairReferrer(place, response, place.base_on_disk);
  // A later copy that holds the very bytes stored leaves the file as it is (its time
  // too); only its row takes the new validators.
  if (!response.keep_existing && !source.RenamesFile()) {
    if (auto stamp = fs::StampOf(place.base_on_disk); stamp && stamp->size == source.Size()) {
      if (auto old = fs::ReadWhole(place.base_on_disk); old && *old == source.Bytes()) {
        IndexFile(place.base_on_disk, &source, response.origin, &response);
        result.kind = StoreResult::Kind::Kept;
        result.file = place.base_on_disk;
        return result;
      }
    }
  }
  return Commit(place.base_on_disk, source, response.origin, &response);
}

void SiteStore::RepairReferrer(const StorePlace& place, const StoreResponse& response,
                               const std::string& shortened) const {
  // The referring page's links name the address without scheme and host: those become
  // the shortened name, relative to the site folder.
  std::string referrer(response.referrer);
  std::string referrer_host = Trim(HostOfUrl(referrer, false));
  if (IsOwnHost(referrer_host, ctx_.site_host)) {
    ReplaceAll(referrer, "www." + ctx_.site_host, "");
    ReplaceAll(referrer, ctx_.site_host, "");
  }
  std::string relative = shortened;
  ReplaceAll(relative, NormalisedSiteFolder(ctx_), "");
  // The host's folder spells a port with '_'; both spellings go.
  std::string host_folder = place.other_host;
  ReplaceAll(host_folder, ":", "_");
  if (!host_folder.empty() && host_folder != place.other_host) ReplaceAll(relative, host_folder, "");
  if (!response.host.empty()) ReplaceAll(relative, response.host, "");
  FixReferrerLinks(ctx_, place.request_path, relative, referrer);
}

namespace {

// The on-disk file a line names: a bare name lies beside the base file.
std::string VariantNamed(const std::string& base_on_disk, const std::string& named) {
  if (Find(named, "\\") != npos || Find(named, "/") != npos) return named;
  return ParentOf(base_on_disk) + "\\" + named;
}

std::vector<DispatchEntry> LinesOf(const std::string& base_on_disk) {
  if (base_on_disk.empty() || !fs::Exists(base_on_disk)) return {};
  auto content = fs::ReadWhole(base_on_disk);
  return content ? ReadDispatchLines(*content) : std::vector<DispatchEntry>();
}

}  // namespace

SiteStore::VariantRecord SiteStore::RecordOf(const StorePlace& place, std::string_view received_query) const {
  VariantRecord record;
  // The newest line of the query as received wins; a line of another spelling of it
  // (an escaped character) names the same page.
  bool exact = false;
  for (const DispatchEntry& line : LinesOf(place.base_on_disk)) {
    std::string file = VariantNamed(place.base_on_disk, line.variant);
    if (line.query == received_query) {
      if (!exact) {
        record.file = std::move(file);
        record.content_type = line.content_type;
        exact = true;
      }
    } else if (SameQuery(line.query, received_query)) {
      if (record.file.empty()) {
        record.file = std::move(file);
        record.content_type = line.content_type;
      }
    } else {
      record.others.push_back(std::move(file));
    }
  }
  return record;
}

std::string SiteStore::StoredVariant(const StorePlace& place, std::string_view received_query) const {
  VariantRecord record = RecordOf(place, received_query);
  if (!record.file.empty()) return Exists(record.file) ? record.file : std::string();
  const std::string& own = place.variant_on_disk;
  if (own.empty() || !Exists(own)) return {};
  if (std::find(record.others.begin(), record.others.end(), own) != record.others.end()) return {};
  return own;
}

StoreResult SiteStore::WriteVariant(const StorePlace& place, std::string_view variant_on_disk,
                                    std::string_view compared_query, std::string_view body, StoreOrigin origin,
                                    std::string_view content_type) const {
  // The base file's lines are read, chosen from and written back as one step: two
  // queries stored at once must not both take a free name or drop each other's line.
  std::lock_guard lock(StoreLockOf(ctx_));
  StoreResponse meta;
  meta.host = place.host;
  meta.path = place.request_path;
  meta.content_type = content_type;
  meta.origin = origin;
  return WriteVariantLocked(place, variant_on_disk, compared_query, body, origin, content_type, &meta);
}

StoreResult SiteStore::WriteVariantLocked(const StorePlace& place, std::string_view variant_on_disk,
                                          std::string_view compared_query, std::string_view body,
                                          StoreOrigin origin, std::string_view content_type,
                                          const StoreResponse* meta) const {
  StoreResult result;
  if (!Contains(place.request_path, "?") || variant_on_disk.empty() || place.base_on_disk.empty()) return result;
  if (IsMediaName(place.base_name)) {
    result.kind = StoreResult::Kind::Kept;
    return result;
  }
  std::optional<std::string> current;
  if (fs::Exists(place.base_on_disk)) {
    current = fs::ReadWhole(place.base_on_disk);
    if (!current) {
      // Rewriting a base file that cannot be read would lose its content.
      ReportWarning("query variant not stored (base file unreadable): " + place.base_on_disk);
      return result;
    }
  }
  // The lines record which query owns which file: a query named before keeps its file,
  // and a new one never takes a file that holds another query's answer.
  std::string variant;
  std::vector<std::string> taken;
  if (current) {
    for (const DispatchEntry& line : ReadDispatchLines(*current)) {
      std::string file = VariantNamed(place.base_on_disk, line.variant);
      if (SameQuery(line.query, compared_query)) {
        if (variant.empty()) variant = std::move(file);
      } else {
        taken.push_back(std::move(file));
      }
    }
  }
  if (variant.empty()) {
    auto free = [&](const std::string& file) {
      return !file.empty() && std::find(taken.begin(), taken.end(), file) == taken.end() && !fs::Exists(file);
    };
    variant = std::string(variant_on_disk);
    for (int n = 2; !free(variant); ++n) {
      if (n > 1000) return Failure(std::string(variant_on_disk), EEXIST);
      variant = OnDisk(std::string(variant_on_disk) + "~" + std::to_string(n)).value_or(std::string());
    }
  }
  // Beside the base file the line names the variant by its file name; a variant that a
  // shortening moved into another folder is named by its full path.
  std::string folder = ParentOf(place.base_on_disk) + "\\";
  std::string name = variant;
  if (StartsWith(variant, folder) && Find(std::string_view(variant).substr(folder.size()), "\\") == npos)
    name = variant.substr(folder.size());
  const bool php = Contains(place.request_path, ".php");
  std::string type = SafeContentType(content_type);
  if (IsPlainPageType(type)) type.clear();

  std::string content;
  if (current)
    content = (php ? PhpDispatchLine(compared_query, name, type) : AspDispatchLine(compared_query, name, type)) +
              *current;
  StoreResult base = WriteFile(place.base_on_disk, content, origin);
  if (!base.Saved()) return base;
  Source source;
  source.view = body;
  result = Commit(variant, source, origin, meta);
  result.variant = true;
  return result;
}

StoreResult SiteStore::WriteFile(std::string_view on_disk, std::string_view bytes, StoreOrigin origin,
                                 std::string_view address, std::string_view content_type) const {
  Source source;
  source.view = bytes;
  StoreResponse meta;
  meta.address = address;
  meta.content_type = content_type;
  meta.origin = origin;
  return Commit(on_disk, source, origin, address.empty() ? nullptr : &meta);
}

StoreResult SiteStore::Commit(std::string_view on_disk, const Source& source, StoreOrigin origin,
                              const StoreResponse* meta) const {
  std::string target(on_disk);
  // Only the folders of the path finally written: a shortened name needs none of the
  // address's own levels. Most files go where others went before them.
  const std::string folder = ParentOf(target);
  std::vector<std::string> made;  // removed again when the write fails: no empty folders
  if (!folder.empty() && !fs::IsDirectory(folder)) {
    MakeDirectories(folder, &made);
    // A file stored under a name that this address needs as a folder ("f.html", then
    // "f.html/2") becomes that folder's index.html, where its address maps from now on.
    if (!fs::IsDirectory(folder) && MoveFileIntoFolder(folder)) MakeDirectories(folder, &made);
    if (!fs::IsDirectory(folder)) {
      const int error = fs::LastError();
      RemoveMadeDirectories(made);
      return Failure(target, error);
    }
  }
  const bool ok = source.RenamesFile() ? source.pending->Commit(target) : fs::WriteWhole(target, source.Bytes());
  if (!ok) {
    const int error = fs::LastError();
    RemoveMadeDirectories(made);
    return Failure(target, error);
  }
  NoteWriteSucceeded();
  // The row follows the rename: a crash between the two leaves a file without a row,
  // which its next use gives one, never a row that names bytes not written.
  IndexFile(target, &source, origin, meta);
  StoreResult result;
  result.kind = StoreResult::Kind::Saved;
  result.file = std::move(target);
  result.size = source.Size();
  return result;
}

bool SiteStore::MoveFileIntoFolder(const std::string& folder) const {
  // The deepest level below the site folder that exists; a regular file there blocks it.
  const std::string site = NormalisedSiteFolder(ctx_);
  std::string level = folder;
  while (level.size() > site.size() && !fs::Exists(level)) level = ParentOf(level);
  if (level.size() <= site.size() || !StartsWith(level, site + "\\") || !fs::IsRegularFile(level)) return false;
  const std::string moving = level + fs::TemporarySuffix("folder");
  const std::string index = level + "\\index.html";
  if (!fs::Rename(level, moving)) return false;
  if (!fs::MakeDir(level) || !fs::Rename(moving, index)) {
    fs::Delete(level);
    if (!fs::Rename(moving, level)) ReportWarning("cannot put back " + fs::ShownPath(level));
    return false;
  }
  if (SiteIndex* index_db = Index()) index_db->Move(level, index);
  ReportInfo(fs::ShownPath(level) + " is needed as a folder: its file is now " + fs::ShownPath(index));
  return true;
}

SiteIndex* SiteStore::Index() const {
  if (!ctx_.indexed) return nullptr;
  if (!index_tried_) {
    index_tried_ = true;
    index_ = SiteIndex::Open(ctx_.site_folder);
  }
  return index_.get();
}

namespace {

std::string AddressOf(const StoreResponse& response, std::string_view site_host) {
  if (!response.address.empty()) return std::string(response.address);
  std::string address = "http://";
  address += response.host.empty() ? site_host : response.host;
  address += response.path.empty() ? std::string_view("/") : response.path;
  return address;
}

}  // namespace

void SiteStore::IndexFile(const std::string& on_disk, const Source* source, StoreOrigin origin,
                          const StoreResponse* meta) const {
  SiteIndex* index = Index();
  if (!index) return;
  if (!meta) {
    index->Refresh(on_disk, {}, SiteIndex::OriginName(origin));
    return;
  }
  IndexRow row;
  row.file = index->Relative(on_disk);
  if (row.file.empty()) return;
  row.address = AddressOf(*meta, ctx_.site_host);
  row.content_type = std::string(meta->content_type);
  row.status = meta->status;
  row.etag = std::string(meta->etag);
  row.last_modified = std::string(meta->last_modified);
  row.origin = SiteIndex::OriginName(origin);
  // Bytes in memory are hashed here; a renamed temporary file is read back by the index.
  if (source && !source->RenamesFile()) row.sha256 = SiteIndex::DigestOf(source->Bytes());
  index->Put(std::move(row));
}

void SiteStore::NoteExisting(const StoreResponse& response, std::string_view on_disk) const {
  SiteIndex* index = Index();
  if (!index) return;
  const std::string file = index->Relative(on_disk);
  if (file.empty() || index->ByFile(file)) return;
  IndexFile(std::string(on_disk), nullptr, response.origin, &response);
}

StoreResult SiteStore::Failure(std::string_view on_disk, int error) const {
  StoreResult result;
  result.kind = StoreResult::Kind::Failed;
  result.file = std::string(on_disk);
  result.error = error;
  const std::string reason = SysErrorOf(error).text;
  bool first;
  {
    std::lock_guard<std::mutex> lock(failure_mutex);
    first = std::find(failure_causes_shown.begin(), failure_causes_shown.end(), error) == failure_causes_shown.end();
    if (first) failure_causes_shown.push_back(error);
  }
  if (!first) return result;
  // The path, and beneath it the reason as the system names it.
  if (ctx_.notifier)
    ctx_.notifier->Show(result.file + "\n" + reason, std::string(), MsgIcon::Error, MsgButtons::Ok);
  else
    ReportError("cannot write " + fs::ShownPath(result.file) + ": " + reason);
  return result;
}

}  // namespace sg
