/*
 * Reads a WARC file record by record and hands each complete 2xx HTTP(S) response whose body
 * decodes to a site store that is made lazily. The first response that gets that far names the
 * site, and its folder is created and cleared of leftover temporaries. Each later response is
 * saved into that folder. Other records and responses are only counted.
 */
#include "archive/warc_import.h"

#include <optional>

#include "archive/http_message.h"
#include "archive/warc_reader.h"
#include "base/fs.h"
#include "base/fs_files.h"
#include "base/report.h"
#include "base/text.h"
#include "net/http_fetcher.h"
#include "net/site_host.h"
#include "store/site_store.h"

namespace sg::archive {
namespace {

struct Target {
  bool https = false;
  std::string host;  // without the scheme's default port
  std::string path;  // path and query, "/" at least; no fragment
};

std::optional<Target> ParseTarget(std::string_view uri) {
  if (uri.size() >= 2 && uri.front() == '<' && uri.back() == '>') uri = uri.substr(1, uri.size() - 2);
  Target t;
  const std::string lower = ToLowerAscii(uri.substr(0, 8));
  if (StartsWith(lower, "http://")) {
    uri.remove_prefix(7);
  } else if (StartsWith(lower, "https://")) {
    uri.remove_prefix(8);
    t.https = true;
  } else {
    return std::nullopt;
  }
  const std::size_t end = uri.find_first_of("/?#");
  std::string authority(uri.substr(0, end));
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty()) return std::nullopt;
  const std::string default_port = t.https ? ":443" : ":80";
  if (authority.size() > default_port.size() &&
      authority.compare(authority.size() - default_port.size(), default_port.size(), default_port) == 0)
    authority.resize(authority.size() - default_port.size());
  t.host = ToLowerAscii(authority);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : uri.substr(end);
  rest = rest.substr(0, rest.find('#'));
  t.path = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return t;
}

// What a client would have kept of a response: a complete 2xx answer with content. A
// partial (206) or empty (204) answer is no copy of the file.
bool Storable(int status) { return status >= 200 && status < 300 && status != 204 && status != 206; }

}  // namespace

ImportResult ImportWarc(const ImportOptions& options) {
  ImportResult result;
  WarcReader reader;
  if (!reader.Open(options.warc_path, result.error)) return result;
  std::optional<SiteStore> store;
  std::string error;
  while (auto record = reader.Next(error)) {
    ++result.records;
    if (record->type != "response") continue;
    auto target = ParseTarget(record->Field("WARC-Target-URI"));
    if (!target) continue;
    auto message = SplitMessage(record->block);
    // A block with no blank line or no status line is passed over without counting as a response.
    if (!message || !StartsWith(message->head, "HTTP/")) continue;
    ++result.responses;
    // From here each response ends as stored or skipped, so responses equals their sum unless the
    // site folder cannot be made.
    if (!Storable(message->status)) {
      ++result.skipped;
      continue;
    }
    auto body = PayloadOf(*message, true, kMaxFetchBody);
    if (!body) {
      ReportWarning(std::string(record->Field("WARC-Target-URI")) + ": its body does not decode; not stored");
      ++result.skipped;
      continue;
    }
    if (!store) {
      // The first stored response names the site.
      auto forms = SiteHostFormsOf(target->host);
      StoreContext ctx;
      ctx.site_host = forms ? forms->wire : target->host;
      ctx.site_folder = SiteFolderFor(options.save_folder, forms ? forms->folder : target->host);
      ctx.notifier = options.notifier;
      ctx.indexed = true;  // an imported copy keeps its index as a crawled one does
      if (!fs::MakeDirs(ctx.site_folder)) {
        result.error = "cannot create the site folder " + fs::ShownPath(ctx.site_folder) + ": " +
                       fs::ErrorText(fs::LastError());
        return result;
      }
      fs::RemoveLeftoverTemporaries(ctx.site_folder);  // of an import or a crawl that was killed
      result.site_host = ctx.site_host;
      result.site_folder = ctx.site_folder;
      // https follows that first response alone.
      result.https = target->https;
      store.emplace(std::move(ctx));
    }
    const std::string content_type = message->Header("Content-Type");
    StoreResponse response;
    response.host = target->host;
    response.path = target->path;
    response.content_type = content_type;
    response.origin = StoreOrigin::Crawl;
    // The body saved is the payload with both codings taken off.
    const StoreResult saved = store->SaveCopy(response, *body);
    if (saved.Saved()) ++result.stored;
    else ++result.skipped;
  }
  // Next clears error on each call, so a non-empty one means the reader stopped on a fault rather
  // than at the end; the counts stay, though ok remains false.
  if (!error.empty()) {
    result.error = error;
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace sg::archive
