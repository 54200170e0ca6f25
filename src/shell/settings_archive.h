// The web archive the window's crawls and captures write into: the file the settings
// name ("warc", "warc_max_size"). The capture proxy and the crawl share this one
// recorder for good; each start makes it follow the settings as they are then, so a
// file named in the settings window is used from the next start on. An archive left by
// an earlier run is never written over: the new one goes beside it, its name stamped
// with the time it was started.
//
// Threads: Follow runs on the thread that starts a crawl or a capture; Record on the
// proxy's connection threads and the crawl's workers, at the same time.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "net/http_fetcher.h"
#include "shell/settings.h"

namespace sg::archive {
class WarcWriter;
}

namespace sg::shell {

class SettingsArchive : public WireRecorder {
 public:
  // operation: "crawl" or "capture", said in the archive's warcinfo record.
  explicit SettingsArchive(std::string operation) : operation_(std::move(operation)) {}
  ~SettingsArchive() override;

  // Takes the archive file the settings name now: the open one goes on when the name
  // and size are unchanged, a new name starts a new file, an empty name ends recording.
  // False with error (UTF-8) when the named file cannot be written; nothing is
  // recorded then.
  bool Follow(const Settings& settings, std::string& error);
  void Record(const WireExchange& exchange) override;
  // The response goes into the archive that is open now, even when the settings name
  // another one before it has ended.
  std::unique_ptr<WireResponse> StartResponse() override;
  // The name the archive takes for path: path itself when no such file exists, else
  // "<name>-YYYYmmdd-HHMMSS.warc.gz" beside it (with "-2", "-3" ... after a name taken).
  static std::string FreshName(const std::string& path, std::time_t now);
  // The archive's first file (core path text); empty while nothing is recorded.
  std::string File() const;
  std::uint64_t Exchanges() const;

 private:
  std::string operation_;
  mutable std::mutex mu_;
  std::shared_ptr<archive::WarcWriter> writer_;
  std::string path_;
  std::uint64_t max_size_ = 0;
};

}  // namespace sg::shell
