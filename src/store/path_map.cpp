// The text operations that turn a request path into a place in the site store.
#include "store/path_map.h"

#include "base/fs.h"
#include "base/md5.h"
#include "base/text.h"
#include "net/authority.h"
#include "store/domain.h"

namespace sg {
namespace {
// PATH_MAX of Linux; a native path is never shorter than its core text.
constexpr std::size_t kPathMax = 4096;
}  // namespace

std::string DirectoryPart(std::string& path) {
  ReplaceAll(path, "/", "\\");
  std::size_t q = Find(path, "?");
  if (q == npos) {
    std::size_t l = RFind(path, "\\");
    if (l == npos) return {};
    if (Contains(std::string_view(path).substr(l + 1), ".")) return path.substr(0, l + 1);
    return path + "\\";
  }
  std::size_t l = q == 0 ? npos : RFind(path, "\\", q - 1);
  std::size_t s_begin = l == npos ? 0 : l;
  std::string_view s = std::string_view(path).substr(s_begin, q - s_begin);
  if (!Contains(s, ".")) return path.substr(0, q) + "\\";
  // The doubled backslash this can leave disappears in NormalisePath.
  return (l == npos ? std::string() : path.substr(0, l + 1)) + "\\";
}

std::string FileNamePart(std::string& path) {
  std::size_t q = Find(path, "?");
  ReplaceAll(path, "\\", "/");
  if (q == npos) {
    std::string copy = path;
    ReplaceAll(copy, "http://", "");
    std::size_t l = RFind(copy, "/");
    if (l == npos) return "index.html";
    std::string segment = copy.substr(l + 1);
    if (segment.empty() || !Contains(segment, ".")) return "index.html";
    return segment;
  }
  std::size_t l = q == 0 ? npos : RFind(path, "/", q - 1);
  std::size_t begin = l == npos ? 0 : l + 1;
  std::string name = path.substr(begin, q - begin);
  if (!Contains(name, ".")) return "index.html";
  return name;
}

std::string ExtensionOf(std::string_view name) {
  std::size_t dot = RFind(name, ".");
  if (dot == npos) return Contains(name, "/") ? std::string() : std::string(name);
  std::string_view after = name.substr(dot + 1);
  if (Contains(after, "/")) return {};
  return std::string(after);
}

bool IsStaticExtension(std::string_view extension) {
  static constexpr std::string_view kStatic[] = {"png", "jpg", "gif", "bmp", "jpeg", "swf",
                                                 "flv", "mp4", "js",  "css", "xml"};
  for (auto e : kStatic)
    if (extension == e) return true;
  return false;
}

std::string EffectiveQuery(std::string& path) {
  std::string name = FileNamePart(path);
  if (IsStaticExtension(ExtensionOf(name))) return {};
  std::size_t q = Find(path, "?");
  return q == npos ? std::string() : path.substr(q + 1);
}

std::string SanitiseQuery(std::string& query) {
  static constexpr std::string_view kReplaced[] = {"?", "*", "|", "<", ">", "/", "\\", ":", "\""};
  for (auto r : kReplaced) ReplaceAll(query, r, "_");
  return query;
}

std::string NormalisePath(std::string& path) {
  ReplaceAll(path, "/", "\\");
  ReplaceAll(path, "\\\\\\\\", "\\");
  ReplaceAll(path, "\\\\\\", "\\");
  ReplaceAll(path, "\\\\", "\\");
  ReplaceAll(path, "\\\\", "\\");
  ReplaceAll(path, "\\\\", "\\");
  return path;
}

void MakeDirectories(std::string_view directory, std::vector<std::string>* made) {
  std::string d(directory);
  ReplaceAll(d, "/", "\\");
  if (EndsWith(d, "\\")) d.pop_back();
  auto make = [made](const std::string& level) {
    const bool existed = made && fs::IsDirectory(level);
    if (fs::MakeDir(level) && made && !existed) made->push_back(level);
  };
  // One level at a time, from the first separator on; levels that exist stay as they are.
  // No level longer than the system's path limit can be created, so the walk stops
  // there instead of trying every level of an absurdly long address.
  for (std::size_t p = Find(d, "\\"); p != npos && p < kPathMax; p = Find(d, "\\", p + 1))
    make(d.substr(0, p + 1));
  if (!d.empty() && d.size() < kPathMax) make(d);
}

void RemoveMadeDirectories(const std::vector<std::string>& made) {
  // Delete removes a folder only when it is empty, so one that another write filled
  // meanwhile stays.
  for (auto it = made.rbegin(); it != made.rend(); ++it) fs::Delete(*it);
}

std::string ShortenLongPath(std::string_view full_path, const PathLimits& limits) {
  if (full_path.size() <= limits.limit) return std::string(full_path);
  // The cut counts bytes and may split a double-byte character.
  return std::string(full_path.substr(0, limits.keep)) + Md5Hex(full_path);
}

std::string HostOfUrl(std::string_view address, bool drop_port) {
  std::string authority = AuthorityOfAddress(address);
  if (drop_port) authority = authority.substr(0, Find(authority, ":"));
  return authority;
}

std::string NormaliseUrl(std::string_view address) {
  std::string s(address);
  // From the 8th byte on, so that "http://" itself is kept.
  ReplaceAllFrom(s, 7, "///", "//");
  ReplaceAllFrom(s, 7, "\\", "/");
  for (int i = 0; i < 4; ++i) ReplaceAllFrom(s, 7, "//", "/");
  // Repairs an address whose scheme is followed by three slashes.
  ReplaceAll(s, "///", "//");
  return s;
}

std::string SiteRelativeDirectory(std::string_view address, std::string_view site_host) {
  std::string s(address);
  ReplaceAll(s, "\\", "/");
  if (Contains(s, "http://") || Contains(s, "https://")) {
    ReplaceFirst(s, "http://", "");
    ReplaceFirst(s, "https://", "");
    std::string host = HostOfUrl(s, false);
    // "h:80" names the same site as "h".
    if (WithoutDefaultPort(host) == WithoutDefaultPort(site_host)) ReplaceFirst(s, host, "");
  }
  return DirectoryPart(s);
}

}  // namespace sg
