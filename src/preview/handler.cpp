#include "preview/handler.h"

#include <algorithm>

#include "base/fs.h"
#include "base/report.h"
#include "base/text.h"
#include "preview/replies.h"
#include "preview/request.h"
#include "net/authority.h"
#include "net/http_fetcher.h"
#include "net/request_target.h"
#include "store/content.h"
#include "store/domain.h"
#include "store/path_map.h"
#include "store/query_variant.h"
#include "store/readable_name.h"
#include "store/site_store.h"

namespace sg::preview {

namespace {

// Searched in this order for the root request; sub-folders only know index.html.
constexpr const char* kIndexNames[] = {"index.htm", "index.html", "default.htm", "default.html"};

std::string Normalised(std::string path) {
  NormalisePath(path);
  return path;
}

// The strip routine only acts on names ending in these; skipping it for every other
// file spares a copy of the body.
bool MayHoldServerCode(std::string_view name) { return EndsWith(name, "asp") || EndsWith(name, "php"); }

// Stored files are looked at the way the writers put them on disk: confined to the site
// folder, with segments too long for a Linux name fitted.
bool StoredExists(const StoreContext& ctx, const std::string& path) {
  const auto on_disk = ConfinedStorePath(ctx, path);
  return on_disk && fs::Exists(*on_disk);
}

std::optional<std::string> ReadStored(const StoreContext& ctx, const std::string& path) {
  const auto on_disk = ConfinedStorePath(ctx, path);
  if (!on_disk) return std::nullopt;
  return fs::ReadWhole(*on_disk);
}

// A reply that is all head bytes (a redirect or a notice); the connection closes after it.
HandlerReply ClosingReply(std::string bytes, int wait) {
  HandlerReply reply;
  reply.head = std::move(bytes);
  reply.wait_seconds = wait;
  return reply;
}

// Files up to this size are read in and leave in one send with their head; larger ones
// are sent from the open file.
constexpr std::uint64_t kReadInUpTo = 32 * 1024;
// What the type is told from when the name does not give it.
constexpr std::size_t kSniffBytes = 512;

// The stored file, open; nullptr when it is missing, empty or no regular file. on_disk
// receives where it lies.
std::shared_ptr<const fs::FileReader> OpenStored(const StoreContext& ctx, const std::string& path,
                                                 std::string& on_disk) {
  auto file = std::make_shared<fs::FileReader>();
  auto at = OpenConfinedStored(ctx, path, *file);
  if (!at || file->Size() == 0) return nullptr;
  on_disk = std::move(*at);
  return file;
}

// True when two paths name the same place once '/' and '\\' are one separator and runs
// of separators one: what the system makes of them.
bool SamePlace(std::string_view a, std::string_view b) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (separator(a[i]) && separator(b[j])) {
      while (i < a.size() && separator(a[i])) ++i;
      while (j < b.size() && separator(b[j])) ++j;
      continue;
    }
    if (a[i] != b[j]) return false;
    ++i;
    ++j;
  }
  return i == a.size() && j == b.size();
}

void ReadWholeFile(const fs::FileReader& file, std::string& out) {
  out.resize(static_cast<std::size_t>(file.Size()));
  out.resize(file.ReadAt(0, out.data(), out.size()));
}

// The first bytes of a file into out; false when they could not be read, or when they
// may begin dispatch lines (which the reply leaves out, so the file is read in).
bool ReadHead(const fs::FileReader& file, std::string& out) {
  out.resize(kSniffBytes);
  out.resize(file.ReadAt(0, out.data(), out.size()));
  return out.size() == kSniffBytes && !StartsWith(out, "<%") && !StartsWith(out, "<?php");
}

// Whether something of the target's own is stored: its file, or for a query its variant
// (the base file is shared by every query, so it does not count).
bool StoredForTarget(const StoreContext& ctx, const std::string& target) {
  std::string path = target;
  const std::size_t question = Find(target, "?");
  if (question == npos) {
    const std::string plain = StoreFullPath(ctx, "", path);
    return StoredExists(ctx, ShortenLongPath(ctx, plain)) || StoredExists(ctx, plain);
  }
  std::string query = target.substr(question + 1);
  SanitiseQuery(query);
  std::string variant = StoreDirectoryPath(ctx, "", path);
  path = target;
  variant += "\\" + ConfineRelative(FileNamePart(path) + "_" + query);
  NormalisePath(variant);
  return StoredExists(ctx, ShortenLongPath(ctx, variant)) || StoredExists(ctx, variant);
}

bool HasHighBytes(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// The type the copy's index keeps for a stored file: what the origin said when the file
// was fetched. Empty when the copy has no index (an older copy, or one only served: the
// index is never made here) or no row, or a type that is no single header value. An
// index another program makes is seen within a second, one made here at once.
// opened_at: where the file was opened, when it was (the path need not be confined again).
std::string IndexedContentType(const StoreContext& ctx, const std::string& path, const std::string& opened_at) {
  const std::shared_ptr<SiteIndex> index = SiteIndex::ExistingForServing(ctx.site_folder);
  if (!index) return {};
  const auto on_disk = opened_at.empty() ? ConfinedStorePath(ctx, path) : std::optional<std::string>(opened_at);
  if (!on_disk) return {};
  const std::string relative = index->Relative(*on_disk);
  if (relative.empty()) return {};
  const std::optional<IndexRow> row = index->ByFile(relative);
  if (!row || row->content_type.find_first_of("\r\n") != std::string::npos) return {};
  return row->content_type;
}

}  // namespace

// A copy made by a browser crawl says so in this file; its app answers a route of its own
// ("/guide/intro", a name without an extension) that has no file with its page.
constexpr const char* kBrowserCopyMarker = "sitegrab-browser.txt";

std::optional<std::string> AppPageForRoute(const StoreContext& ctx, const std::string& target) {
  const std::size_t last = target.find_last_of("/\\");
  const std::string_view name = std::string_view(target).substr(last == std::string::npos ? 0 : last + 1);
  if (name.find('.') != std::string_view::npos || target.find('?') != std::string::npos) return std::nullopt;
  if (!StoredExists(ctx, ctx.site_folder + "\\" + kBrowserCopyMarker)) return std::nullopt;
  return ReadStored(ctx, ctx.site_folder + "\\index.html");
}

std::string HandlerReply::Bytes() const {
  std::string out = head + body;
  if (file) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(file->Size()));
    out.resize(at + file->ReadAt(0, out.data() + at, out.size() - at));
  }
  return out;
}

FetchResult FetchWithDefaults(const std::string& address) {
  std::string method = "GET";
  return HttpFetch(address, method);
}

PreviewHandler::PreviewHandler(PreviewProfile profile, SiteProvider site, PageFetcher fetch)
    : profile_(std::move(profile)),
      site_(std::move(site)),
      default_fetch_(!fetch),
      fetch_(fetch ? std::move(fetch) : PageFetcher(FetchWithDefaults)),
      resolve_(ResolveHostAddresses),
      max_download_(kMaxFetchBody),
      redirect_base_("http://127.0.0.1:" + std::to_string(profile_.default_port) + "/") {}

void PreviewHandler::Refuse(const std::string& what, std::string_view detail) const {
  std::string line = "preview: refused " + what + ": " + std::string(detail);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  ReportWarning(line);
}

std::string PreviewHandler::ContentTypeOf(const PreviewSite& site, const std::string& name, const std::string& target,
                                          std::string_view body) const {
  if (profile_.content_type == ContentTypeRule::WithFallbacks)
    return ContentTypeFor(name, target, site.store.content_types, body);
  std::string type = ContentTypeOfName(name, site.store.content_types);
  return type.empty() ? SniffContentType(body) : type;
}

bool PreviewHandler::MayFetchFrom(const PreviewSite& site, const std::string& host,
                                  std::vector<std::string>& own) const {
  own.clear();
  for (std::string& a : resolve_(HostOfAuthority(site.store.site_host)))
    if (IsPrivateAddressText(a)) own.push_back(std::move(a));
  for (const std::string& a : resolve_(host))
    if (IsPrivateAddressText(a) && std::find(own.begin(), own.end(), a) == own.end()) return false;
  return true;
}

PreviewHandler::LiveAnswer PreviewHandler::Download(const PreviewSite& site, const std::string& target,
                                                    const std::string& sent) const {
  LiveAnswer answer;
  std::string address;
  const std::string& asked = sent.empty() ? target : sent;
  if (IsDomainPath(target)) {
    // The first segment names the host to ask. Only a plain host[:port] may do that:
    // "x.com@10.0.0.1" or "10.0.0.1#.com" would send the request somewhere else.
    if (!IsPlainHostSegment(target)) {
      Refuse("download host", target);
      return answer;
    }
    address = "http://" + asked;
  } else {
    if (site.store.site_host.empty()) return answer;  // "http:///x" would make x the host
    address = (site.https ? "https://" : "http://") + site.store.site_host + "/" + asked;
  }
  // What the browser sent goes out as it came (ASCII already); a decoded target has its
  // '%' and '#' escaped again, and a name of GBK text its UTF-8 escapes.
  address = NormaliseUrl(address);
  if (sent.empty()) address = HasHighBytes(address) ? WireAddressOfTyped(address) : EscapeForUpstream(address);
  // A copied page is served from this machine, so a hostile one could name hosts of the
  // user's own network here. A site that lives there itself is fetched from its own
  // addresses; no other private address is asked.
  const std::string host = HostOfAuthority(AuthorityOfAddress(address));
  std::vector<std::string> own;
  if (!MayFetchFrom(site, host, own)) {
    Refuse("download from a private or loopback address", host);
    return answer;
  }
  FetchResult r;
  if (!default_fetch_) {
    r = fetch_(address);
  } else {
    std::string method = "GET";
    FetchOptions options;
    options.max_body = max_download_;
    // A long body waits in a temporary file while it arrives, then is read back once at its
    // exact size: the growing buffer of an unannounced length never holds it twice.
    options.memory_limit = std::size_t{4} << 20;
    // The name is checked again where it is connected to, so a second answer of the name
    // server cannot lead elsewhere.
    options.refuse_private_addresses = true;
    options.allowed_private_addresses = std::move(own);
    r = HttpFetch(address, method, options);
    if (r.status == FetchStatus::PrivateAddressRefused)
      Refuse("download from a private or loopback address", r.refused_host);
  }
  // Only a success is the file; the origin's word that it has no such file goes back to
  // the browser as it came; anything else (a server error, no answer) is a failure.
  const bool missing = r.http_status == 404 || r.http_status == 410;
  if (r.status != FetchStatus::Ok || (!r.Succeeded() && !missing)) return answer;
  if (r.large_body) {
    r.body.assign(static_cast<std::size_t>(r.large_body->Size()), '\0');
    if (r.large_body->ReadAt(0, r.body.data(), r.body.size()) != r.body.size()) return answer;
  }
  answer.kind = missing ? LiveAnswer::Kind::Missing : LiveAnswer::Kind::Body;
  answer.body = std::move(r.body);
  answer.status = r.http_status;
  answer.content_type = std::move(r.content_type);
  return answer;
}

void PreviewHandler::RepairReferrer(const PreviewSite& site, const std::string& target,
                                    const std::string& shortened, const std::string& referer) const {
  // The store keeps the referring page it rewrites inside the site folder.
  std::string relative = shortened;
  ReplaceAll(relative, NormalisedSiteFolder(site.store), "");
  FixReferrerLinks(site.store, target, relative, referer);
}

void PreviewHandler::WriteStored(const PreviewSite& site, const std::string& path, std::string_view bytes,
                                 const std::string& target, std::string_view content_type) const {
  // Below the site folder and through no symbolic link, or not at all.
  const SiteStore store(site.store);
  // A failed write is reported by the store; the body is still sent.
  const std::string address = "http://" + site.store.site_host + target;
  if (const auto on_disk = store.OnDisk(path))
    store.WriteFile(*on_disk, bytes, StoreOrigin::FillIn, address, content_type);
}

std::optional<HandlerReply> PreviewHandler::IndexRedirect(const std::string& root, std::string& target) const {
  const int wait = profile_.wait_seconds;
  // The Location holds ASCII only: a name's bytes go out as escapes, which the browser
  // sends back as they are and the lookup decodes to the same name.
  auto redirect_to = [&](const std::string& path) {
    return ClosingReply(RedirectReply(EscapeForLocation(NormaliseUrl(redirect_base_ + path))), wait);
  };
  // The root request: the first index name that exists as a file, in the fixed order.
  if (target.empty() || target == "\\" || target == "/") {
    const std::string folder = Normalised(root + "\\" + DirectoryPart(target) + "\\");
    for (const char* index : kIndexNames)
      if (fs::IsRegularFile(folder + index)) return redirect_to(target + "/" + index);
  }
  // A folder of the copy holding an index.html file; a file of the copy is never taken
  // for a folder.
  const std::string folder = root + target;
  if (fs::IsDirectory(folder) && fs::IsRegularFile(folder + "/index.html")) return redirect_to(target + "/index.html");
  return std::nullopt;
}

PreviewHandler::Lookup PreviewHandler::LookUpVariant(const PreviewSite& site, std::string& target,
                                                     const std::string& directory, const std::string& name,
                                                     std::string query, const std::string& received_query,
                                                     const std::string& referer, const std::string& sent) const {
  Lookup found;
  const SiteStore store(site.store);
  const StorePlace place = store.Place("", target);
  // The base file's dispatch lines say which file answers the query as the browser sent
  // it, and with which type: the same answer a server running the copy would give.
  const SiteStore::VariantRecord record = store.RecordOf(place, received_query);
  if (!record.file.empty() && StoredExists(site.store, record.file)) {
    found.chosen = record.file;
    found.content_type = record.content_type;
    return found;
  }
  // Else the sanitised name, as copies without lines keep it; never a file that a line
  // gives to another query ("a/b" and "a_b" share a sanitised name).
  auto own = [&](const std::string& path) {
    const auto on_disk = ConfinedStorePath(site.store, path);
    return on_disk && fs::Exists(*on_disk) &&
           std::find(record.others.begin(), record.others.end(), *on_disk) == record.others.end();
  };
  SanitiseQuery(query);
  std::string variant_full = directory + "\\" + ConfineRelative(name + "_" + query);
  NormalisePath(variant_full);
  const std::string variant = ShortenLongPath(site.store, variant_full);
  if (own(variant)) {
    found.chosen = variant;
    return found;
  }
  if (variant != variant_full && own(variant_full)) {
    // Copies made by earlier versions kept long variants under their full names.
    found.chosen = variant_full;
    return found;
  }
  // No variant: offline, a query never fetched is not the base file's page; with
  // downloading allowed the live page becomes a new variant.
  found.chosen = place.base_file;
  if (!MayDownload(site)) {
    found.unknown_query = true;
    return found;
  }
  if (found.chosen.size() > site.store.limits.limit) {
    found.chosen = ShortenLongPath(site.store, found.chosen);
    RepairReferrer(site, target, found.chosen, referer);
  }
  // The dispatch lines need a base file; a media name gets no lines, so it keeps no
  // placeholder text either. A page the live site says it does not have leaves nothing.
  const bool needs_base = !StoredExists(site.store, found.chosen) && !IsMediaName(name);
  LiveAnswer live = Download(site, target, sent);
  found.downloaded = true;
  if (live.kind == LiveAnswer::Kind::Missing) {
    found.missing = std::move(live);
    return found;
  }
  if (needs_base) WriteStored(site, found.chosen, DynamicPlaceholder(), target, {});
  if (live.kind != LiveAnswer::Kind::Body || live.body.empty()) return found;  // a failed download stores no variant
  found.body = std::move(live.body);
  found.content_type = SafeContentType(live.content_type);
  RewriteForStore(found.body, target, "", site.store.site_host);
  // A path the store refuses (and reports) is sent, not stored.
  if (const auto on_disk = store.OnDisk(variant); on_disk && place.ok)
    store.WriteVariant(place, *on_disk, received_query, found.body, StoreOrigin::FillIn, live.content_type);
  return found;
}

PreviewHandler::Lookup PreviewHandler::LookUpPlain(const PreviewSite& site, std::string& target,
                                                   const std::string& referer) const {
  Lookup found;
  found.chosen = StoreFullPath(site.store, "", target);
  if (found.chosen.size() > site.store.limits.limit) {
    found.chosen = ShortenLongPath(site.store, found.chosen);
    RepairReferrer(site, target, found.chosen, referer);
  }
  return found;
}

bool PreviewHandler::MayDownload(const PreviewSite& site) const {
  return profile_.missing_file == MissingFilePolicy::AlwaysDownload || site.online_browse;
}

std::optional<HandlerReply> PreviewHandler::Handle(std::string_view request) const {
  RequestLine line = ParseRequest(request);
  if (line.target.empty()) return std::nullopt;
  const SiteSnapshot snapshot = site_ ? site_() : nullptr;
  const int wait = profile_.wait_seconds;
  const HandlerReply not_downloaded = ClosingReply(NotDownloadedReply(), wait);
  if (!snapshot || snapshot->store.site_folder.empty()) return not_downloaded;  // no site, no root to serve
  const PreviewSite& site = *snapshot;
  std::string target = std::move(line.target);

  // Another site's host in the first segment is refused before anything is decoded.
  if (profile_.foreign_domain_check && site.only_this_domain && IsDomainPath(target)) {
    const std::string host = HostOfPath(target, site.store.site_host);  // also drops the leading slashes
    if (SiteDomainOf(host) != site.site_domain)
      return ClosingReply(ForeignDomainReply(), profile_.notice_wait_seconds);
  }

  // A stored dispatch line compares the query as the browser sent it, undecoded: that is
  // what a server hosting the copy will see.
  const std::string received_query = ReceivedQueryOf(target);
  const std::string as_sent = target;
  target = DecodeRequestTarget(target);
  if (!IsConfinedTarget(target)) {
    Refuse("path outside the site folder", target);
    return not_downloaded;
  }
  // The writers name a file after the readable form of the address ("中.html" for
  // "%E4%B8%AD.html"), which is where a request is looked up first and where a page
  // fetched now goes. Copies of earlier versions hold the address as the browser sent it
  // ("%E4%B8%AD.html", "id=wiki%3Asyntax"), others its bytes decoded ("a b.html"): when
  // one of those is what is stored, that is the file asked for.
  const std::string readable = ReadableRequestPath(as_sent);
  const bool readable_text = HasHighBytes(readable) && !HasHighBytes(as_sent) && IsConfinedTarget(readable);
  // Only when there is another form to choose does the decoded one have to be looked up.
  std::optional<bool> decoded_stored;
  const auto stored_as_decoded = [&] {
    if (!decoded_stored) decoded_stored = StoredForTarget(site.store, target);
    return *decoded_stored;
  };
  if (readable_text && StoredForTarget(site.store, readable)) {
    target = readable;
  } else if (as_sent != target && IsConfinedTarget(as_sent) && !stored_as_decoded() &&
             StoredForTarget(site.store, as_sent)) {
    target = as_sent;
  } else if (readable_text && !stored_as_decoded()) {
    target = readable;
  }
  // The origin is asked for a name of text as the browser asked for it: escapes of
  // UTF-8 or of GBK (an older copy's raw GBK name) go out exactly as they came.
  const std::string sent = !HasHighBytes(as_sent) && HasHighBytes(target) ? as_sent : std::string();

  std::string name = FileNamePart(target);
  // The type goes by the name and the target as asked for; the body may tell it later.
  const std::string type_name = name;
  const std::string type_target = target;
  // The usual request names a stored file by its plain path. Opened first, that file also
  // answers the folder question (a regular file reached through no link is no folder),
  // which then needs no lookup of its own.
  std::shared_ptr<const fs::FileReader> early;
  std::string early_chosen, early_at;
  bool early_tried = false;
  if (target.find('?') == std::string::npos && target.find_first_not_of("/\\") != std::string::npos) {
    std::string path = target;
    early_chosen = StoreFullPath(site.store, "", path);
    if (early_chosen.size() <= site.store.limits.limit) {
      early = OpenStored(site.store, early_chosen, early_at);
      early_tried = true;
    }
  }
  if (!early || !SamePlace(early_at, site.store.site_folder + "\\" + target))
    if (auto redirect = IndexRedirect(site.store.site_folder + "\\", target)) return redirect;

  std::string query;
  bool variant_branch = false;
  if (profile_.variant_branch == VariantBranch::EffectiveQueryWithOption) {
    query = EffectiveQuery(target);
    variant_branch = site.store.process_page_parameters && !query.empty();
  } else {
    const std::size_t question = Find(target, "?");
    variant_branch = question != npos;
    if (variant_branch) query = target.substr(question + 1);
  }
  // Files are found where the store's writers put them: the same composition, with
  // ':' turned into '_' and over-long segments fitted.
  const std::string directory = StoreDirectoryPath(site.store, "", target);
  name = FileNamePart(target);
  Lookup found = variant_branch ? LookUpVariant(site, target, directory, name, std::move(query), received_query,
                                                line.referer, sent)
                                : LookUpPlain(site, target, line.referer);

  if (found.unknown_query) return not_downloaded;
  const auto missing_reply = [&](const LiveAnswer& live) {
    return ClosingReply(MissingAtOriginReply(live.status, live.content_type, live.body), wait);
  };
  if (found.missing.kind == LiveAnswer::Kind::Missing) return missing_reply(found.missing);
  std::string body = std::move(found.body);
  bool from_disk = false;
  // A stored file too large to read in whole is sent from the open file; body then
  // holds only its first bytes, for the type.
  std::shared_ptr<const fs::FileReader> file;
  std::string opened_at;
  if (body.empty()) {
    if (early_tried && found.chosen == early_chosen) {  // opened (or found missing) above
      file = std::move(early);
      opened_at = std::move(early_at);
    } else {
      file = OpenStored(site.store, found.chosen, opened_at);
    }
    from_disk = file != nullptr;
    // Small, or the bytes change on the way (server code, dispatch lines): read in whole.
    if (file && (file->Size() <= kReadInUpTo || MayHoldServerCode(name) || !ReadHead(*file, body))) {
      ReadWholeFile(*file, body);
      file.reset();
      from_disk = !body.empty();
    }
  }
  if (body.empty() && !file && MayDownload(site) && !found.downloaded) {
    LiveAnswer live = Download(site, target, sent);
    found.downloaded = true;
    if (live.kind == LiveAnswer::Kind::Missing) return missing_reply(live);  // stored nowhere
    if (live.kind == LiveAnswer::Kind::Body && !live.body.empty()) {
      body = std::move(live.body);
      RewriteForStore(body, target, "", site.store.site_host);
      WriteStored(site, found.chosen, body, target, live.content_type);  // a failed write is reported; the body is still sent
    }
  }

  if (body.empty() && !file && !variant_branch) {
    if (auto page = AppPageForRoute(site.store, target)) {
      body = std::move(*page);
      from_disk = true;
      found.content_type = "text/html";
    }
  }
  if (body.empty() && !file) {
    if (!found.downloaded) return not_downloaded;
    // The live site gave nothing (or could not be asked): the browser is told so, with
    // the notice, rather than left without an answer or with an empty page.
    return ClosingReply(FailedDownloadReply(), wait);
  }
  if (file) {
    // Neither server code nor dispatch lines (ReadHead checked): the bytes go as stored.
  } else if ((profile_.strip == StripPolicy::EveryReply || from_disk) && MayHoldServerCode(name)) {
    body = StripServerCode(name, body);
  } else if (from_disk) {
    // A base file of any other name (a page without an extension) holds the lines too;
    // they are the store's, never the page's.
    body.erase(0, DispatchLinesLength(body));
  }
  if (found.content_type.empty() && from_disk)
    found.content_type = IndexedContentType(site.store, found.chosen, opened_at);
  const std::string content_type =
      found.content_type.empty() ? ContentTypeOf(site, type_name, type_target, body) : found.content_type;
  HandlerReply reply;
  reply.keep_open = line.keep_alive;
  reply.wait_seconds = wait;
  if (file) {
    reply.head = SuccessHead(content_type, file->Size(), reply.keep_open);
    reply.file = std::move(file);
  } else {
    reply.head = SuccessHead(content_type, body.size(), reply.keep_open);
    reply.body = std::move(body);
  }
  return reply;
}

}  // namespace sg::preview
