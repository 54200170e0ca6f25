#include "export/portable_copy.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>

#include "base/fs.h"
#include "base/report.h"
#include "base/text.h"
#include "crawler/link_resolve.h"
#include "export/link_spans.h"
#include "export/zip_writer.h"
#include "preview/request.h"
#include "preview/site_scheme.h"
#include "store/content.h"
#include "store/path_map.h"
#include "store/query_variant.h"
#include "store/site_index.h"
#include "store/site_store.h"

namespace sg::portable {

namespace {

// The files of the site folder that belong to the program, not to the site.
constexpr const char* kOwnFiles[] = {"url.txt", "url-scheme.txt", "sitepreview", "sitegrab-log.txt"};
// What a folder link opens, in the preview servers' order.
constexpr const char* kIndexNames[] = {"index.htm", "index.html", "default.htm", "default.html"};

bool EndsWithFolded(std::string_view name, std::string_view lower_suffix) {
  return name.size() >= lower_suffix.size() && ToLowerAscii(name.substr(name.size() - lower_suffix.size())) == lower_suffix;
}

std::string NameOf(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

std::string FolderOf(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(key.substr(0, slash));
}

// The suffix that lets a browser tell a file's type from its name, for the types a
// query variant may carry.
std::string SuffixOfType(std::string_view type) {
  const std::string t = ToLowerAscii(type.substr(0, type.find(';')));
  if (t == "text/css") return ".css";
  if (t == "application/javascript" || t == "application/x-javascript" || t == "text/javascript") return ".js";
  if (t == "application/json") return ".json";
  if (t == "text/plain") return ".txt";
  if (t == "text/xml" || t == "application/xml") return ".xml";
  if (t == "image/svg+xml") return ".svg";
  if (t == "image/png") return ".png";
  if (t == "image/gif") return ".gif";
  if (t == "image/jpeg") return ".jpg";
  if (t == "image/webp") return ".webp";
  return {};
}

bool IsPageType(std::string_view type) {
  const std::string t = ToLowerAscii(type);
  return t.starts_with("text/html") || t.starts_with("application/xhtml+xml");
}

// "/a/./b/../c" -> "/a/c"; never above the root.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(i, slash - i);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (slash == path.size()) segments.emplace_back();  // "a/.." names the folder
    } else if (segment == ".") {
      if (slash == path.size()) segments.emplace_back();
    } else if (!(segment.empty() && i == 0)) {
      segments.emplace_back(segment);
    }
    i = slash + 1;
  }
  std::string out;
  for (const std::string& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

// A relative address names each byte of a file name that is not plain as %XX, so the
// browser reads the UTF-8 name back whatever the page's own encoding.
std::string EscapeSegment(std::string_view utf8) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' || c == '*' ||
        c == '+' || c == ',' || c == ';' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::vector<std::string> Split(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= key.size()) {
    std::size_t slash = key.find('/', i);
    if (slash == std::string_view::npos) slash = key.size();
    parts.emplace_back(key.substr(i, slash - i));
    i = slash + 1;
  }
  return parts;
}

// The address of file to, relative to the file from (both keys of the export).
std::string RelativeLink(std::string_view from, std::string_view to) {
  const std::vector<std::string> a = Split(fs::NativePath(from));
  const std::vector<std::string> b = Split(fs::NativePath(to));
  std::size_t common = 0;
  while (common + 1 < a.size() && common + 1 < b.size() && a[common] == b[common]) ++common;
  std::string out;
  for (std::size_t k = common; k + 1 < a.size(); ++k) out += "../";
  for (std::size_t k = common; k < b.size(); ++k) out += EscapeSegment(b[k]) + (k + 1 < b.size() ? "/" : "");
  return out;
}

// A link to the live site as it stands in the page: only what may not stand raw in an
// address is escaped; escapes already there are kept.
std::string LiveLink(std::string_view address, bool in_markup) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' || c == ')') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c == '&' && in_markup) {
      out += "&amp;";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A target as a browser sends it: blanks, controls, quotes and angle brackets escaped.
std::string AsSent(std::string_view target) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>') {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct Entry {
  std::string key;          // below the site folder, '/'-separated (core text)
  std::string export_key;   // in the export
  std::string variant_type;  // the type a dispatch line gives this query variant
  std::string base_key;      // a query variant's base file, whose address it shares
  bool variant = false;
  bool page = false;
  bool sheet = false;
};

class Exporter {
 public:
  Exporter(StoreContext ctx, bool https) : store_(std::move(ctx)), https_(https) {
    root_ = NormalisedSiteFolder(store_.Context());
  }

  void Walk(const std::string& folder_key) {
    const std::string folder = folder_key.empty() ? root_ : root_ + "\\" + folder_key;
    for (const std::string& name : fs::ListDir(folder)) {
      const std::string key = folder_key.empty() ? name : folder_key + "/" + name;
      const std::string full = root_ + "\\" + key;
      if (fs::HasSymlinkBetween(root_, full)) continue;  // nothing outside the folder is read
      if (fs::IsDirectory(full)) {
        // The copy's own index is the program's record, not a page of the site.
        if (!(folder_key.empty() && name == SiteIndex::kFolderName)) Walk(key);
        continue;
      }
      if (!fs::IsRegularFile(full) || name.find(".sgtmp") != std::string::npos) continue;
      bool own = false;
      for (const char* f : kOwnFiles) own = own || (folder_key.empty() && name == f);
      if (own) continue;
      by_disk_[Normalised(full)] = entries_.size();
      entries_.push_back(Entry{key, {}, {}, {}, false, false, false});
    }
  }

  // The query variants that base files name, with the types their lines give.
  void ReadDispatchRecords() {
    for (const Entry& base : entries_) {
      if (IsMediaName(NameOf(base.key))) continue;
      auto body = fs::ReadWhole(root_ + "\\" + base.key);
      if (!body || DispatchLinesLength(*body) == 0) continue;
      for (const DispatchEntry& line : ReadDispatchLines(*body)) {
        std::string variant = line.variant;
        // A name beside the base file, or a full store path.
        const bool full = variant.find('\\') != std::string::npos || variant.find('/') != std::string::npos;
        variant = full ? Normalised(variant) : Normalised(root_ + "\\" + FolderOf(base.key) + "\\" + variant);
        auto found = by_disk_.find(variant);
        if (found == by_disk_.end()) continue;
        Entry& e = entries_[found->second];
        if (!e.variant) e.variant_type = line.content_type;  // the newest line comes first
        e.variant = true;
        e.base_key = base.key;
      }
    }
  }

  // Pages get a name ending in ".html", query variants of other types their type's
  // suffix; every other file keeps its name.
  void NameFiles() {
    for (Entry& e : entries_) taken_.insert(e.key);
    for (Entry& e : entries_) {
      const std::string name = NameOf(e.key);
      std::string type;
      // A type that says nothing (a server's default for names it does not know) is
      // told from the bytes, as for a file whose name gives none.
      const bool says_nothing = ToLowerAscii(e.variant_type).starts_with("application/octet-stream");
      if (e.variant && !says_nothing && !IsPlainPageType(e.variant_type)) {
        type = e.variant_type;
      } else if (e.variant && !says_nothing && !IsMediaName(name)) {
        type = "text/html";  // a variant's line names a type other than HTML; this one has none
      } else {
        std::string body;
        if (ContentTypeOfName(name, store_.Context().content_types).empty())
          if (auto read = fs::ReadWhole(root_ + "\\" + e.key)) body = read->substr(DispatchLinesLength(*read));
        type = ContentTypeFor(store_.Context(), name, "/" + e.key, body);
      }
      e.page = IsPageType(type);
      e.sheet = ToLowerAscii(type).starts_with("text/css") || EndsWithFolded(name, ".css");
      std::string suffix;
      if (e.page && !EndsWithFolded(name, ".html") && !EndsWithFolded(name, ".htm")) suffix = ".html";
      if (!e.page && e.variant) {
        suffix = SuffixOfType(type);
        if (EndsWithFolded(name, suffix)) suffix.clear();
      }
      e.export_key = e.key;
      if (suffix.empty()) continue;
      std::string renamed = e.key + suffix;
      for (int n = 2; taken_.count(renamed); ++n) renamed = e.key + "~" + std::to_string(n) + suffix;
      taken_.insert(renamed);
      e.export_key = renamed;
      ++result_.renamed;
    }
  }

  bool WriteAll(const std::string& destination) {
    for (const Entry& e : entries_) {
      const std::string from = root_ + "\\" + e.key;
      const std::string to = destination + "/" + e.export_key;
      if (!fs::MakeDirs(destination + "/" + FolderOf(e.export_key))) return Failed(to);
      if (!e.page && !e.sheet) {
        if (!fs::CopyFile(from, to, 0644)) return Failed(to);
      } else {
        auto body = fs::ReadWhole(from);
        if (!body) continue;  // gone since the walk
        std::string text = e.page ? PortablePage(e, *body) : PortableSheet(e, *body);
        if (!fs::WriteWhole(to, text)) return Failed(to);
      }
      ++result_.files;
      if (e.page) ++result_.pages;
    }
    return true;
  }

  ExportResult& Result() { return result_; }

  std::string Error() const { return error_; }

 private:
  static std::string Normalised(std::string path) { return NormalisePath(path); }

  // The path of the address a file was stored for; a query variant shares its base's.
  static std::string AddressPath(const Entry& e) { return "/" + (e.variant ? e.base_key : e.key); }

  bool Failed(const std::string& path) {
    error_ = "cannot write " + GbkToUtf8(fs::ShownPath(path)) + ": " + fs::ErrorText(fs::LastError());
    return false;
  }

  std::string PortablePage(const Entry& e, std::string body) {
    // The store's dispatch lines and server code are for a server hosting the copy.
    body = StripServerCode(NameOf(e.key), body);
    body.erase(0, DispatchLinesLength(body));
    const std::string address = AddressPath(e);
    std::string folder = address.substr(0, address.rfind('/') + 1);
    const std::vector<LinkSpan> spans = HtmlLinkSpans(body);
    std::vector<std::string> values;
    values.reserve(spans.size());
    for (const LinkSpan& s : spans) {
      const std::string_view raw = std::string_view(body).substr(s.pos, s.len);
      if (!s.base) continue;
      // The page's links resolve against its <base>; the export names every file
      // relative to the page itself, so the base points at the page.
      const std::string base = LinkText(raw, true);
      if (base.starts_with("/") && !base.starts_with("//")) folder = RemoveDotSegments(base.substr(0, base.rfind('/') + 1));
    }
    for (const LinkSpan& s : spans) {
      const std::string_view raw = std::string_view(body).substr(s.pos, s.len);
      if (s.base) {
        values.emplace_back();
        continue;
      }
      std::string changed = Rewrite(LinkText(raw, s.in_markup), address, folder, e.export_key, s.in_markup);
      values.push_back(changed.empty() ? std::string(raw) : changed);
    }
    return ReplaceSpans(body, spans, values);
  }

  std::string PortableSheet(const Entry& e, const std::string& body) {
    const std::string address = AddressPath(e);
    const std::string folder = address.substr(0, address.rfind('/') + 1);
    const std::vector<LinkSpan> spans = CssLinkSpans(body);
    std::vector<std::string> values;
    for (const LinkSpan& s : spans) {
      const std::string_view raw = std::string_view(body).substr(s.pos, s.len);
      std::string changed = Rewrite(LinkText(raw, false), address, folder, e.export_key, false);
      values.push_back(changed.empty() ? std::string(raw) : changed);
    }
    return ReplaceSpans(body, spans, values);
  }

  // The new text of one link, or empty to keep it as it is.
  // address: the path of the file's own address; folder: what relative links resolve against.
  std::string Rewrite(const std::string& link, const std::string& address, const std::string& folder,
                      const std::string& from_key, bool in_markup) {
    // A mail address written without "mailto:" is no file of the site: it stays as written.
    if (link.empty() || link[0] == '#' || crawler::IsBareMailAddress(link)) return {};
    const std::size_t colon = link.find(':');
    const std::size_t first_stop = link.find_first_of("/?#");
    const bool has_scheme = colon != std::string::npos && colon > 0 && colon < first_stop;
    std::string host, target;
    bool absolute = false;
    if (has_scheme) {
      const std::string scheme = ToLowerAscii(link.substr(0, colon));
      if ((scheme != "http" && scheme != "https") || link.compare(colon, 3, "://") != 0) return {};
      absolute = true;
      const std::size_t start = colon + 3;
      const std::size_t end = link.find_first_of("/?#", start);
      host = link.substr(start, end == std::string::npos ? std::string::npos : end - start);
      target = end == std::string::npos ? "/" : link.substr(end);
      if (!target.empty() && target[0] != '/') target.insert(0, "/");
    } else if (link.starts_with("//")) {
      absolute = true;
      const std::size_t end = link.find_first_of("/?#", 2);
      host = link.substr(2, end == std::string::npos ? std::string::npos : end - 2);
      target = end == std::string::npos ? "/" : link.substr(end);
      if (!target.empty() && target[0] != '/') target.insert(0, "/");
    } else if (link[0] == '?') {
      target = address + link;  // another query of the same address
    } else {
      target = link[0] == '/' ? link : folder + link;
    }
    std::string fragment;
    if (const std::size_t hash = target.find('#'); hash != std::string::npos) {
      fragment = target.substr(hash);
      target.erase(hash);
    }
    const std::size_t question = target.find('?');
    std::string path = target.substr(0, question);
    const std::string query = question == std::string::npos ? std::string() : target.substr(question);
    target = RemoveDotSegments(path) + query;

    const std::string found = Lookup(host, target);
    if (!found.empty()) {
      ++result_.links_local;
      const std::string& to = entries_[by_disk_[found]].export_key;
      return RelativeLink(from_key, to) + fragment;
    }
    if (absolute) return {};  // already an address of the live site
    ++result_.links_live;
    std::string live = crawler::UndoStoredHostPath(target);
    if (live == target) live = std::string(https_ ? "https://" : "http://") + store_.Context().site_host + target;
    return LiveLink(live + fragment, in_markup);
  }

  // The file of the copy that answers host and target, found as the preview servers
  // find it: decoded first, then as written; a query through the dispatch records; a
  // folder through its index file. Empty when the copy does not hold it.
  std::string Lookup(const std::string& host, const std::string& target) {
    const std::string received_query = ReceivedQueryOf(target);
    std::vector<std::string> forms;
    const std::string decoded = preview::DecodeRequestTarget(target);
    if (preview::IsConfinedTarget(decoded)) forms.push_back(decoded);
    if (decoded != target && preview::IsConfinedTarget(target)) forms.push_back(target);
    // A space written raw in the page goes out as %20, and the store keeps what was sent.
    const std::string sent = AsSent(target);
    if (sent != target && preview::IsConfinedTarget(sent)) forms.push_back(sent);
    for (const std::string& form : forms) {
      const StorePlace place = store_.Place(host, form);
      if (!place.ok) continue;
      if (!place.query.empty()) {
        const std::string variant = store_.StoredVariant(place, received_query);
        if (!variant.empty() && Known(variant)) return Normalised(variant);
        continue;
      }
      if (Known(place.base_on_disk)) return Normalised(place.base_on_disk);
      if (fs::IsDirectory(place.base_on_disk))
        for (const char* index : kIndexNames)
          if (Known(place.base_on_disk + "\\" + index)) return Normalised(place.base_on_disk + "\\" + index);
    }
    return {};
  }

  bool Known(const std::string& on_disk) { return by_disk_.count(Normalised(on_disk)) != 0; }

  SiteStore store_;
  bool https_;
  std::string root_;
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t> by_disk_;  // normalised full path -> entry
  std::set<std::string> taken_;
  ExportResult result_;
  std::string error_;
};

// The site host of a copy: url.txt, else the folder's own name ("host_8080" for
// "host:8080"), as an older copy without the file has.
std::string SiteHostOf(const std::string& site_folder) {
  if (auto text = fs::ReadWhole(site_folder + "\\url.txt")) {
    std::string host = Trim(*text);
    if (!host.empty()) return host;
  }
  std::string folder = fs::ShownPath(site_folder);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  std::string name = folder.substr(folder.rfind('/') + 1);
  const std::size_t underscore = name.rfind('_');
  if (underscore != std::string::npos && underscore + 1 < name.size() &&
      name.find_first_not_of("0123456789", underscore + 1) == std::string::npos)
    name[underscore] = ':';
  return name;
}

std::string Real(const std::string& native) {
  char* resolved = ::realpath(native.c_str(), nullptr);
  if (!resolved) return {};
  std::string out = resolved;
  std::free(resolved);
  return out;
}

}  // namespace

bool CanZip() { return ZipAvailable(); }

ExportResult ExportSite(const ExportOptions& options) {
  ExportResult result;
  auto refuse = [&](std::string why) {
    result.error = std::move(why);
    return result;
  };
  std::string site_folder = options.site_folder;
  while (site_folder.size() > 1 && (site_folder.back() == '/' || site_folder.back() == '\\')) site_folder.pop_back();
  if (!fs::IsDirectory(site_folder)) return refuse(GbkToUtf8(fs::ShownPath(site_folder)) + " is not a folder");
  if (options.zip && !CanZip()) return refuse("this build cannot write zip files");
  std::string destination = options.destination;
  while (destination.size() > 1 && (destination.back() == '/' || destination.back() == '\\')) destination.pop_back();
  if (destination.empty()) return refuse("no destination");

  // The export never goes into the copy it is made from.
  const std::string site_real = Real(fs::NativePath(site_folder));
  std::string dest_native = fs::NativePath(destination);
  const std::size_t slash = dest_native.rfind('/');
  const std::string dest_parent = Real(slash == std::string::npos ? "." : slash == 0 ? "/" : dest_native.substr(0, slash));
  if (dest_parent.empty()) return refuse("the folder of " + dest_native + " does not exist");
  const std::string dest_real = dest_parent + "/" + dest_native.substr(slash + 1);
  if (dest_real == site_real || dest_real.starts_with(site_real + "/"))
    return refuse("the destination lies inside the site folder");

  std::string folder = destination;
  if (options.zip) {
    if (fs::IsDirectory(destination)) return refuse(dest_native + " is a folder; --zip writes a file");
    folder = destination + ".part" + std::to_string(::getpid());
  } else if (fs::Exists(destination) && (!fs::IsDirectory(destination) || !fs::ListDir(destination).empty())) {
    return refuse(dest_native + " exists and is not an empty folder");
  }
  if (!fs::MakeDirs(folder)) return refuse("cannot create " + fs::NativePath(folder) + ": " + fs::ErrorText(fs::LastError()));

  StoreContext ctx;
  ctx.site_host = SiteHostOf(site_folder);
  ctx.site_folder = site_folder;
  Exporter exporter(ctx, preview::SiteFolderSaysHttps(site_folder));
  exporter.Walk("");
  exporter.ReadDispatchRecords();
  exporter.NameFiles();
  const bool written = exporter.WriteAll(folder);
  result = exporter.Result();
  if (!written) {
    result.error = exporter.Error();
    if (options.zip) fs::DeleteTree(folder);
    return result;
  }
  if (options.zip) {
    std::string top = fs::NativePath(site_folder);
    top = top.substr(top.rfind('/') + 1);
    std::string error;
    const bool packed = WriteZip(fs::NativePath(folder), fs::NativePath(destination), top, error);
    fs::DeleteTree(folder);
    if (!packed) return refuse(error);
  }
  result.ok = true;
  return result;
}

}  // namespace sg::portable
