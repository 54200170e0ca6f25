// The capture proxy's side of the store: a response handed over whole, or written into
// a temporary file while it arrives.
#include "store/capture_store.h"

#include "base/fs.h"
#include "base/text.h"
#include "store/path_map.h"
#include "store/site_store.h"

namespace sg {
namespace {

StoreResponse CapturedResponse(const StoreContext& ctx, std::string_view host, std::string_view path,
                               std::string_view content_type, std::string_view referrer,
                               const CapturedValidators& validators) {
  StoreResponse response;
  response.etag = validators.etag;
  response.last_modified = validators.last_modified;
  response.host = host;
  response.path = path;
  response.content_type = content_type;
  response.referrer = referrer;
  response.origin = StoreOrigin::Capture;
  // Without page parameters every capture of an address replaces the one before.
  response.keep_existing = ctx.process_page_parameters;
  return response;
}

}  // namespace

void SaveCapturedResponse(const StoreContext& ctx, std::string_view host, std::string_view path,
                          std::string_view body, std::string_view content_type, std::string_view referrer,
                          const CapturedValidators& validators) {
  SiteStore(ctx).SaveCopy(CapturedResponse(ctx, host, path, content_type, referrer, validators), body);
}

std::unique_ptr<CapturedFile> CapturedFile::Open(const StoreContext& ctx, std::string_view host,
                                                 std::string_view path, std::string_view content_type,
                                                 std::string_view referrer, Opening& result,
                                                 const CapturedValidators& validators) {
  result = Opening::KeepNothing;
  const SiteStore store(ctx);
  const StorePlace place = store.Place(host, path);
  if (!place.ok) return nullptr;
  // The first capture wins: only a new query would become a variant.
  if (ctx.process_page_parameters && store.Exists(place.base_on_disk) && place.query.empty()) return nullptr;
  // Where the body will most likely go; Commit decides again and renames it there.
  const std::string& target = place.base_on_disk;
  result = Opening::Unavailable;
  std::string folder = target.substr(0, RFind(target, "\\"));
  std::unique_ptr<CapturedFile> file(new CapturedFile);
  if (!fs::IsDirectory(folder)) {
    MakeDirectories(folder, &file->made_);
    if (!fs::IsDirectory(folder)) return nullptr;
  }
  if (!file->file_.Create(target)) return nullptr;
  file->ctx_ = ctx;
  file->host_ = host;
  file->path_ = path;
  file->content_type_ = content_type;
  file->referrer_ = referrer;
  file->etag_ = validators.etag;
  file->last_modified_ = validators.last_modified;
  file->place_ = place;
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

CapturedFile::~CapturedFile() {
  file_.Discard();
  RemoveMadeDirectories(made_);
}

void CapturedFile::Commit() {
  const std::uint64_t size = file_.Size();
  if (size == 0) return file_.Discard();
  // Usually the screen has seen every byte by now and found nothing the link rewriting
  // would change; the bytes are then never held or mapped whole.
  LookAtWritten();
  const bool unchanged = looked_ == size && !screen_->MayChange();
  StoreResponse response = CapturedResponse(ctx_, host_, path_, content_type_, referrer_, {etag_, last_modified_});
  response.place = &place_;
  SiteStore(ctx_).SaveSpooled(response, file_, unchanged);
  file_.Discard();  // nothing left when the bytes went elsewhere (variant, rewritten copy)
}

}  // namespace sg
