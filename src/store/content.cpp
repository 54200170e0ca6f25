// Content classification, link rewriting for offline use, and announced content types.
#include "store/content.h"

#include <cstring>

#include "base/text.h"
#include "store/path_map.h"

namespace sg {
namespace {

bool EndsWithFolded(std::string_view name, std::string_view lower_suffix) {
  if (name.size() < lower_suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - lower_suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

// Which spellings of the scheme occur at all. A replacement only ever inserts "/", so
// a text without "Http:" can never come to hold "Http://" later: the passes for absent
// spellings are skipped, which leaves the result exactly as if they had run.
struct SchemeSpellings {
  bool lower = false;  // http:
  bool title = false;  // Http:
  bool upper = false;  // HTTP:
};

SchemeSpellings FindSpellings(std::string_view body) {
  SchemeSpellings s;
  // "http:" and "Http:" both hold "ttp:"; "HTTP:" holds "TTP:". Byte-level presence is
  // enough here: it only decides whether a pass may be skipped.
  auto scan = [&](std::string_view needle, auto&& on_hit) {
    const char* p = body.data();
    const char* end = body.data() + body.size();
    while (p < end) {
      const void* hit = ::memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size());
      if (!hit) break;
      const char* h = static_cast<const char*>(hit);
      if (h > body.data()) on_hit(h[-1]);
      p = h + 1;
    }
  };
  scan("ttp:", [&](char before) {
    if (before == 'h') s.lower = true;
    if (before == 'H') s.title = true;
  });
  scan("TTP:", [&](char before) {
    if (before == 'H') s.upper = true;
  });
  return s;
}

// The rewriting itself; a pass whose scheme spelling the body lacks is skipped.
std::string RewriteLinksWith(std::string_view body, std::string_view site_host, const SchemeSpellings& has) {
  // The first three lines, at most 600 bytes, stay as they are: they hold the document
  // type declaration and namespace addresses. A chained search that follows a failed
  // one starts again from the beginning, so a page with a single CR LF is protected up
  // to that line end, and one with two line ends is not protected at all.
  std::size_t p1 = Find(body, "\r\n");
  std::size_t p2 = Find(body, "\r\n", p1 == npos ? 0 : p1 + 2);
  std::size_t p3 = Find(body, "\r\n", p2 == npos ? 0 : p2 + 2);
  std::size_t protect = p3 == npos ? 0 : std::min<std::size_t>(p3, 599);

  std::string out(body);
  const std::string host_slash = std::string(site_host) + "/";
  struct Prefix {
    std::string_view text;
    bool present;
  };
  const Prefix kSiteHostPrefixes[] = {
      {"http://", has.lower},     {"Http://", has.title},     {"HTTP://", has.upper}, {"Http://www.", has.title},
      {"http://www.", has.lower}, {"http://WWW.", has.lower}, {"HTTP://WWW.", has.upper},
  };
  for (const auto& prefix : kSiteHostPrefixes)
    if (prefix.present) ReplaceAll(out, std::string(prefix.text) + host_slash, "/");

  const Prefix kSchemes[] = {{"http://", has.lower}, {"Http://", has.title}, {"HTTP://", has.upper}};
  for (const auto& scheme : kSchemes)
    if (scheme.present) ReplaceAllFrom(out, protect, scheme.text, "/");
  return out;
}

}  // namespace

bool IsMediaName(std::string_view name) {
  static constexpr std::string_view kFour[] = {".swf", ".jpg", ".gif", ".png", ".bmp", ".tif",
                                               ".mp4", ".flv", ".exe", ".mp3", ".wav"};
  for (auto e : kFour)
    if (EndsWithFolded(name, e)) return true;
  return EndsWithFolded(name, ".mpeg") || EndsWithFolded(name, ".js");
}

std::optional<std::string> PreparedBodyIfChanged(std::string_view body, std::string& request_path,
                                                 std::string_view content_type, std::string_view site_host) {
  bool media = IsMediaName(FileNamePart(request_path));
  if (!content_type.empty() &&
      (Contains(content_type, "javascrip") || Contains(content_type, "text") || Contains(content_type, "/css")))
    media = false;
  if (media) return std::nullopt;
  // Without any http scheme in it the rewriting has nothing to replace.
  const SchemeSpellings has = FindSpellings(body);
  if (!has.lower && !has.title && !has.upper) return std::nullopt;
  return RewriteLinksWith(body, site_host, has);
}

std::string PrepareBodyForStore(std::string_view body, std::string& request_path, std::string_view content_type,
                                std::string_view site_host) {
  auto prepared = PreparedBodyIfChanged(body, request_path, content_type, site_host);
  return prepared ? std::move(*prepared) : std::string(body);
}

std::string RewriteLinks(std::string_view body, std::string_view site_host) {
  return RewriteLinksWith(body, site_host, FindSpellings(body));
}

std::string ContentTypeFor(std::string_view file_name, std::string_view request_path,
                           const ContentTypeSource* types) {
  const ContentTypeSource& source = types ? *types : BuiltInContentTypes();
  std::string type;
  std::size_t dot = RFind(file_name, ".");
  if (dot != npos) {
    std::string_view extension = file_name.substr(dot);
    type = source.ContentTypeOf(extension);
    if (type.empty() && extension == ".js") type = "application/x-javascript";
  }
  if (type.empty() || file_name == "index.html") {
    if (Contains(request_path, ".css")) type = "text/css";
    else if (Contains(request_path, ".js")) type = "application/x-javascript";
    else if (Contains(request_path, ".asp")) type = "text/html";
  }
  if (type.empty()) type = "text";
  return type;
}

std::string ContentTypeFor(const StoreContext& ctx, std::string_view file_name, std::string_view request_path) {
  return ContentTypeFor(file_name, request_path, ctx.content_types);
}

}  // namespace sg
