// The capture proxy's save routine: where a response goes, whether an existing file is
// kept or gets a query variant, link rewriting, long paths and the referring page.
#include "store/capture_store.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "store/content.h"
#include "store/domain.h"
#include "store/path_map.h"
#include "store/query_variant.h"

namespace sg {
namespace {

// Hosts are compared in the one form the site values use: with their port unless it is
// 80, so "h:80" is "h", while "h:8080" is a site of its own.
bool IsOwnHost(std::string_view host, std::string_view site_host) {
  const std::string h = WithoutDefaultPort(host);
  const std::string site = WithoutDefaultPort(site_host);
  return h.empty() || h == site || h == "www." + site;
}

// A write failure is shown as a system-modal box: the path, and beneath it the reason as
// the system names it. A full disk fails every file alike, so each cause gets one box
// until a write succeeds again; later failures of the same cause go to stderr only.
std::mutex failure_mutex;
std::vector<int> failure_causes_shown;

void NoteWriteSucceeded() {
  std::lock_guard<std::mutex> lock(failure_mutex);
  failure_causes_shown.clear();
}

void ReportWriteFailure(const StoreContext& ctx, const std::string& path, int error) {
  std::vector<int>& shown = failure_causes_shown;
  std::mutex& mutex = failure_mutex;
  const std::string reason = fs::ErrorText(error);
  bool first;
  {
    std::lock_guard<std::mutex> lock(mutex);
    first = std::find(shown.begin(), shown.end(), error) == shown.end();
    if (first) shown.push_back(error);
  }
  if (ctx.notifier && first) {
    ctx.notifier->Show(path + "\n" + reason, std::string(), MsgIcon::Error, MsgButtons::Ok);
    return;
  }
  std::string line = "sitegrab: cannot write " + GbkToUtf8(path) + ": " + reason + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Where Save takes the body from: bytes in memory, or a pending file that already holds
// them. For a file, the bytes are looked at only where a rule needs them (link rewriting
// that may change them, a query variant); otherwise the file is renamed into place.
struct SaveBody {
  std::string_view memory;
  fs::PendingFile* file = nullptr;
  std::uint64_t size = 0;
  bool unchanged = false;  // the link rewriting is known to leave the bytes as they are
  fs::FileView* view = nullptr;
  std::string_view Bytes() const {
    if (!file) return memory;
    if (view->Bytes().empty() && !view->Map(file->Fd(), size)) return {};
    return view->Bytes();
  }
};

void Save(const StoreContext& ctx, std::string_view host, std::string_view path, const SaveBody& source,
          std::string_view content_type, std::string_view referrer) {
  fs::PendingFile* const written = source.file;
  if ((written ? source.size : source.memory.size()) == 0) return;
  const std::string trimmed_host = Trim(host);
  const bool own = IsOwnHost(trimmed_host, ctx.site_host);
  std::string request_path(path);

  // Another host's files go below a first-level folder named as the request named it
  // (a port other than 80 included; the folder turns its ':' into '_').
  const std::string other_host = own ? std::string() : WithoutDefaultPort(host);
  std::string directory = StoreDirectoryPath(ctx, other_host, request_path);
  auto confined_directory = ConfinedStorePath(ctx, directory);
  if (!confined_directory) return;

  std::string name = FileNamePart(request_path);
  // Bodies that come out of the link rewriting unchanged are written from the caller's
  // bytes; a large download is then never copied in memory.
  std::optional<std::string> prepared;
  if (!source.unchanged) prepared = PreparedBodyIfChanged(source.Bytes(), request_path, content_type, ctx.site_host);
  auto stored = [&] { return prepared ? std::string_view(*prepared) : source.Bytes(); };

  std::string full = StoreFullPath(ctx, other_host, request_path);  // leaves the path with slashes
  auto existing = ConfinedStorePath(ctx, full);
  if (!existing) return;
  if (ctx.process_page_parameters && fs::Exists(*existing)) {
    // The first capture of an address wins; a new query becomes a variant beside it.
    std::string query_path = request_path;
    if (!EffectiveQuery(query_path).empty())
      WriteQueryVariant(ctx, directory, name, request_path, stored());
    return;
  }

  if (full.size() > ctx.limits.limit) {
    full = ShortenLongPath(ctx, full);
    std::string reduced_referrer(referrer);
    std::string referrer_host = Trim(HostOfUrl(referrer, false));
    if (IsOwnHost(referrer_host, ctx.site_host)) {
      ReplaceAll(reduced_referrer, "www." + ctx.site_host, "");
      ReplaceAll(reduced_referrer, ctx.site_host, "");
    }
    std::string relative = full;
    ReplaceAll(relative, NormalisedSiteFolder(ctx), "");
    // The host's folder spells a port with '_'; both spellings go.
    std::string host_folder = other_host;
    ReplaceAll(host_folder, ":", "_");
    if (!host_folder.empty() && host_folder != other_host) ReplaceAll(relative, host_folder, "");
    ReplaceAll(relative, host, "");
    FixReferrerLinks(ctx, request_path, relative, reduced_referrer);
  }

  auto target = ConfinedStorePath(ctx, full);
  if (!target) return;
  // Only the folders of the path finally written: a shortened name needs none of the
  // address's own levels.
  std::string folder = target->substr(0, RFind(*target, "\\"));
  // Most files go where others went before them.
  if (!fs::IsDirectory(folder)) {
    MakeDirectories(folder);
    if (!fs::IsDirectory(folder)) return ReportWriteFailure(ctx, *target, fs::LastError());
  }
  const bool ok = written && !prepared ? written->Commit(*target) : fs::WriteWhole(*target, stored());
  if (!ok) return ReportWriteFailure(ctx, *target, fs::LastError());
  NoteWriteSucceeded();
}

}  // namespace

void SaveCapturedResponse(const StoreContext& ctx, std::string_view host, std::string_view path,
                          std::string_view body, std::string_view content_type, std::string_view referrer) {
  SaveBody source;
  source.memory = body;
  Save(ctx, host, path, source, content_type, referrer);
}

std::unique_ptr<CapturedFile> CapturedFile::Open(const StoreContext& ctx, std::string_view host,
                                                 std::string_view path, std::string_view content_type,
                                                 std::string_view referrer, Opening& result) {
  result = Opening::KeepNothing;
  const std::string trimmed_host = Trim(host);
  const std::string other_host = IsOwnHost(trimmed_host, ctx.site_host) ? std::string() : WithoutDefaultPort(host);
  std::string request_path(path);
  if (!ConfinedStorePath(ctx, StoreDirectoryPath(ctx, other_host, request_path))) return nullptr;
  std::string full = StoreFullPath(ctx, other_host, request_path);
  auto existing = ConfinedStorePath(ctx, full);
  if (!existing) return nullptr;
  if (ctx.process_page_parameters && fs::Exists(*existing)) {
    // The first capture wins: only a new query would become a variant.
    std::string query_path(path);
    if (EffectiveQuery(query_path).empty()) return nullptr;
  }
  // Where the body will most likely go; Commit decides again and renames it there.
  if (full.size() > ctx.limits.limit) full = ShortenLongPath(ctx, full);
  auto target = ConfinedStorePath(ctx, full);
  if (!target) return nullptr;
  result = Opening::Unavailable;
  std::string folder = target->substr(0, RFind(*target, "\\"));
  if (!fs::IsDirectory(folder)) {
    MakeDirectories(folder);
    if (!fs::IsDirectory(folder)) return nullptr;
  }
  std::unique_ptr<CapturedFile> file(new CapturedFile);
  if (!file->file_.Create(*target)) return nullptr;
  file->ctx_ = ctx;
  file->host_ = host;
  file->path_ = path;
  file->content_type_ = content_type;
  file->referrer_ = referrer;
  file->Restart();
  result = Opening::Opened;
  return file;
}

void CapturedFile::Restart() {
  std::string request_path = path_;
  screen_ = std::make_unique<RewriteScreen>(request_path, content_type_, ctx_.site_host);
  looked_ = 0;
}

void CapturedFile::Looked(std::string_view bytes) {
  screen_->Feed(bytes);
  looked_ += bytes.size();
}

void CapturedFile::LookAtAppended(std::string_view bytes) {
  if (screen_->Done()) {
    looked_ = file_.Size();
    return;
  }
  if (looked_ + bytes.size() == file_.Size()) Looked(bytes);
  else LookAtWritten();
}

void CapturedFile::LookAtWritten() {
  const std::uint64_t size = file_.Size();
  if (screen_->Done()) {
    looked_ = size;
    return;
  }
  if (looked_ < size && buffer_.empty()) buffer_.resize(std::size_t{1} << 20);
  while (looked_ < size && !screen_->Done()) {
    const std::size_t n = file_.ReadAt(looked_, buffer_.data(), std::min<std::uint64_t>(buffer_.size(), size - looked_));
    if (n == 0) break;
    Looked(std::string_view(buffer_.data(), n));
  }
}

void CapturedFile::Commit() {
  const std::uint64_t size = file_.Size();
  if (size == 0) return file_.Discard();
  // Usually the screen has seen every byte by now and found nothing the link rewriting
  // would change; the bytes are then never held or mapped whole.
  LookAtWritten();
  fs::FileView view;
  SaveBody source;
  source.file = &file_;
  source.size = size;
  source.unchanged = looked_ == size && !screen_->MayChange();
  source.view = &view;
  if (!source.unchanged && !view.Map(file_.Fd(), size)) {
    // The rewriting needs the bytes whole; storing them unrewritten would be wrong.
    ReportWriteFailure(ctx_, path_, fs::LastError());
    return file_.Discard();
  }
  Save(ctx_, host_, path_, source, content_type_, referrer_);
  file_.Discard();  // nothing left when the bytes went elsewhere (variant, rewritten copy)
}

}  // namespace sg
