/*
 * Keeps one shared web archive writer that follows the settings' warc and warc_max_size values,
 * with mu_ guarding writer_, path_ and max_size_. Follow swaps writer_ under the lock, while
 * Record and StartResponse copy the shared pointer under the lock and write after releasing it, so
 * a replaced writer lives on until its last user lets go. FreshName picks a time-stamped name
 * whenever the configured file already exists.
 */
#include "shell/settings_archive.h"

#include "archive/warc_writer.h"
#include "base/fs.h"

namespace sg::shell {

SettingsArchive::~SettingsArchive() = default;

std::string SettingsArchive::FreshName(const std::string& path, std::time_t now) {
  if (!fs::Exists(path)) return path;
  std::tm parts{};
  // The stamp is taken in UTC.
  gmtime_r(&now, &parts);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "-%Y%m%d-%H%M%S", &parts);
  const std::size_t slash = path.find_last_of("/\\");
  // The .warc marker is searched for only after the last separator, so a dot in a folder name is
  // not matched; /d/site.warc.gz becomes /d/site-<stamp>.warc.gz, and a name with no .warc takes
  // the stamp at its end.
  const std::size_t dot = path.find(".warc", slash == std::string::npos ? 0 : slash + 1);
  const std::size_t at = dot == std::string::npos ? path.size() : dot;
  for (int n = 1;; ++n) {
    const std::string name = path.substr(0, at) + stamp + (n > 1 ? "-" + std::to_string(n) : "") + path.substr(at);
    // After 1000 tries the name is returned whether it exists or not, so the loop always ends.
    if (!fs::Exists(name) || n > 1000) return name;
  }
}

bool SettingsArchive::Follow(const Settings& settings, std::string& error) {
  const std::string path = settings.WarcFile();
  const std::uint64_t max_size = settings.WarcMaxSize();
  // old is declared before the lock, so it is destroyed after mu_ is released and the previous
  // writer's release happens outside the lock.
  std::shared_ptr<archive::WarcWriter> old;
  std::lock_guard lock(mu_);
  // The open writer goes on only for the same path and size and while it reports no error; a
  // writer with an error is replaced.
  if (writer_ && path == path_ && max_size == max_size_ && writer_->Error().empty()) return true;
  // The old writer closes its file when the last exchange being written lets go of it.
  old = std::move(writer_);
  // path_ is cleared before opening so that a failed open leaves no name that would match on the
  // next Follow.
  path_.clear();
  if (path.empty()) return true;
  archive::WarcWriterOptions options;
  options.path = FreshName(path, std::time(nullptr));
  options.max_size = max_size;
  options.operation = operation_;
  std::unique_ptr<archive::WarcWriter> made = archive::WarcWriter::Open(options, error);
  if (!made) return false;
  writer_ = std::move(made);
  path_ = path;
  max_size_ = max_size;
  return true;
}

void SettingsArchive::Record(const WireExchange& exchange) {
  std::shared_ptr<archive::WarcWriter> writer;
  {
    std::lock_guard lock(mu_);
    writer = writer_;
  }
  // Written outside this lock: the writer keeps each record pair whole under its own.
  if (writer) writer->Record(exchange);
}

namespace {

// Keeps the writer open until the response it takes has been written.
class HeldResponse : public WireResponse {
 public:
  HeldResponse(std::shared_ptr<archive::WarcWriter> writer, std::unique_ptr<WireResponse> response)
      : writer_(std::move(writer)), response_(std::move(response)) {}
  bool Append(std::string_view piece) override { return response_->Append(piece); }
  void Finish(const WireExchange& exchange) override { response_->Finish(exchange); }

 private:
  std::shared_ptr<archive::WarcWriter> writer_;
  std::unique_ptr<WireResponse> response_;
};

}  // namespace

std::unique_ptr<WireResponse> SettingsArchive::StartResponse() {
  std::shared_ptr<archive::WarcWriter> writer;
  {
    std::lock_guard lock(mu_);
    writer = writer_;
  }
  if (!writer) return nullptr;
  std::unique_ptr<WireResponse> response = writer->StartResponse();
  return std::make_unique<HeldResponse>(std::move(writer), std::move(response));
}

std::string SettingsArchive::File() const {
  std::lock_guard lock(mu_);
  // The first of the writer's files is named, since a size limit can make it start further
  // numbered files.
  return writer_ ? writer_->Files().front() : std::string();
}

std::uint64_t SettingsArchive::Exchanges() const {
  std::lock_guard lock(mu_);
  return writer_ ? writer_->Exchanges() : 0;
}

}  // namespace sg::shell
