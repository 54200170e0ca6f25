// One preview request in, one reply (or none) out. The handler keeps nothing between
// requests; it reads the site values afresh for each one and touches only the store
// below the document root. Safe to call from many connection threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "net/http_fetcher.h"
#include "preview/profile.h"

namespace sg::preview {

// Fetches a page for the online fallback: the final response with its status (only a
// 2xx body is stored; a 404 or 410 is passed on; anything else is a failed download).
using PageFetcher = std::function<FetchResult(const std::string& address)>;

// The fetcher used when none is given: a GET through HttpFetch with its defaults.
FetchResult FetchWithDefaults(const std::string& address);
// The numeric addresses a host name or address stands for; ResolveHostAddresses unless a
// test replaces it. The fill-in fetches from a private address only when it is one of
// the site's own.
using HostResolver = std::function<std::vector<std::string>(std::string_view host)>;

// What goes back on the connection: head, then body (empty for redirects and notices),
// then, for a stored file too large to read in, the file's bytes: the sender hands them
// to the system from the open file, so a file of any size costs no memory here.
struct HandlerReply {
  std::string head;
  std::string body;
  std::shared_ptr<const fs::FileReader> file;  // when set, all its bytes follow body
  int wait_seconds = 0;
  // The head says "Connection: Keep-Alive" and gives the length: the next request may
  // follow on the connection. Otherwise the connection closes after this reply.
  bool keep_open = false;
  // Every byte of the reply, the file's read in (for tests and small replies).
  std::string Bytes() const;
};

class PreviewHandler {
 public:
  PreviewHandler(PreviewProfile profile, SiteProvider site, PageFetcher fetch = {});

  // "http://127.0.0.1:PORT/", set by the server once the port is bound.
  void SetRedirectBase(std::string base) { redirect_base_ = std::move(base); }
  const std::string& RedirectBase() const { return redirect_base_; }
  const PreviewProfile& Profile() const { return profile_; }
  void SetHostResolver(HostResolver resolve) { resolve_ = std::move(resolve); }
  // The longest body an online download takes (the default fetcher only).
  void SetMaxDownload(std::size_t bytes) { max_download_ = bytes; }

  // request: a whole request head (what follows it is not read). nullopt: close without reply.
  std::optional<HandlerReply> Handle(std::string_view request) const;

 private:
  // What the live site gave for a file missing from the copy.
  struct LiveAnswer {
    enum class Kind { Failed, Body, Missing } kind = Kind::Failed;
    std::string body;          // Body: a 2xx body; Missing: the origin's page (may be empty)
    long status = 0;           // Missing: 404 or 410
    std::string content_type;  // the type the live site gave its page
  };
  // What one request has found so far: the file to read (and to write after a
  // download), the body when a download already gave one.
  struct Lookup {
    std::string chosen;
    std::string body;
    bool downloaded = false;
    LiveAnswer missing;  // kind Missing when the live site said the file is not there
    std::string content_type;    // what the query's dispatch line records; empty: none
    bool unknown_query = false;  // nothing of this query is stored, and nothing was fetched
  };
  std::optional<HandlerReply> IndexRedirect(const std::string& root, std::string& target) const;
  Lookup LookUpVariant(const PreviewSite& site, std::string& target, const std::string& directory,
                       const std::string& name, std::string query, const std::string& received_query,
                       const std::string& referer, const std::string& sent = {}) const;
  Lookup LookUpPlain(const PreviewSite& site, std::string& target, const std::string& referer) const;
  bool MayDownload(const PreviewSite& site) const;
  std::string ContentTypeOf(const PreviewSite& site, const std::string& name, const std::string& target,
                            std::string_view body) const;
  // sent: the target as the browser sent it, when target is its readable form (the
  // origin is asked for what the browser asked for); empty: target is sent, escaped.
  LiveAnswer Download(const PreviewSite& site, const std::string& target, const std::string& sent = {}) const;
  // True when every private address host stands for is one of the site's own; own
  // receives those of the site.
  bool MayFetchFrom(const PreviewSite& site, const std::string& host, std::vector<std::string>& own) const;
  void RepairReferrer(const PreviewSite& site, const std::string& target, const std::string& shortened,
                      const std::string& referer) const;
  // Stores bytes at path when the store confines it there; a failed write is reported.
  // target: the request's path, which names the address in the copy's index.
  void WriteStored(const PreviewSite& site, const std::string& path, std::string_view bytes,
                   const std::string& target, std::string_view content_type) const;
  // Reports a refused request (a path that would leave the root, a download to a host
  // the request may not name) as a warning: "preview: refused <what>: <detail>".
  void Refuse(const std::string& what, std::string_view detail) const;

  PreviewProfile profile_;
  SiteProvider site_;
  bool default_fetch_ = false;  // before fetch_: it is read from the argument fetch_ takes
  PageFetcher fetch_;
  HostResolver resolve_;
  std::size_t max_download_;
  std::string redirect_base_;
};

}  // namespace sg::preview
