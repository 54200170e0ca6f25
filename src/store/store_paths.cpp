// How request paths become file names below the site folder, and the guards that keep
// every store write, read and rewrite inside that folder.
#include "base/fs.h"
#include "base/report.h"
#include "base/md5.h"
#include "base/text.h"
#include "store/path_map.h"

namespace sg {
namespace {

// Linux refuses longer names (NAME_MAX).
constexpr std::size_t kNameMax = 255;
// A fitted segment keeps at most this many native bytes before its digest.
constexpr std::size_t kFittedPrefix = 200;

bool IsSeparatorByte(char c) { return c == '\\' || c == '/'; }

std::size_t NativeSize(std::string_view core) { return fs::NativePath(core).size(); }

std::string FitSegment(std::string_view segment) {
  // A double-byte character or the single-byte euro sign can grow to three bytes.
  if (segment.size() * 3 <= kNameMax || NativeSize(segment) <= kNameMax) return std::string(segment);
  std::size_t cut = std::min(segment.size(), kFittedPrefix);
  while (cut > 0 && (!IsCharBoundary(segment, cut) || NativeSize(segment.substr(0, cut)) > kFittedPrefix)) --cut;
  return std::string(segment.substr(0, cut)) + Md5Hex(segment);
}

void LogRefused(std::string_view path, const char* why) {
  ReportWarning("store path refused (" + std::string(why) + "): " + std::string(path));
}

std::string FolderPrefix(const StoreContext& ctx) {
  std::string prefix = NormalisedSiteFolder(ctx);
  if (!EndsWith(prefix, "\\")) prefix += "\\";
  return prefix;
}

// Composes folder + '\\' + relative, normalised. Segments are fitted only where the
// store touches the disk (ConfinedStorePath), after the long-path rule has run on the
// composed text, so that long ASCII names are shortened exactly by that rule.
std::string Compose(const StoreContext& ctx, const std::string& relative) {
  std::string path = ctx.site_folder + "\\" + relative;
  return NormalisePath(path);
}

}  // namespace

std::string ConfineRelative(std::string_view relative) {
  // Segments are split at every '\\' and '/' byte, also one that trails a double-byte
  // character: the fs layer passes a byte that does not convert as it is, so such a
  // byte can still separate names on disk.
  std::string out;
  out.reserve(relative.size() + 4);
  std::size_t begin = 0;
  while (begin <= relative.size()) {
    std::size_t end = begin;
    while (end < relative.size() && !IsSeparatorByte(relative[end])) ++end;
    std::string_view segment = relative.substr(begin, end - begin);
    if (segment == "..") out += "_";
    for (char c : segment) out += c == '\0' ? '_' : c;
    if (end == relative.size()) break;
    out += relative[end];
    begin = end + 1;
  }
  return out;
}

std::string FitSegments(std::string_view relative) {
  // One forward walk: a double-byte character is stepped over whole, so its second byte
  // never ends a segment.
  std::string out;
  out.reserve(relative.size());
  std::size_t begin = 0;
  std::size_t i = 0;
  while (i < relative.size()) {
    if (IsGbkLead(static_cast<unsigned char>(relative[i])) && i + 1 < relative.size()) {
      i += 2;
    } else if (IsSeparatorByte(relative[i])) {
      out += FitSegment(relative.substr(begin, i - begin));
      out += relative[i];
      begin = ++i;
    } else {
      ++i;
    }
  }
  out += FitSegment(relative.substr(begin));
  return out;
}

std::string NormalisedSiteFolder(const StoreContext& ctx) {
  std::string folder = ctx.site_folder;
  return NormalisePath(folder);
}

std::string StoreDirectoryPath(const StoreContext& ctx, std::string_view other_host, std::string& request_path) {
  std::string relative = other_host.empty() ? std::string() : std::string(other_host) + "\\";
  relative += DirectoryPart(request_path);
  // Every ':' from the 3rd byte of the whole path on; the site folder has none there.
  ReplaceAll(relative, ":", "_");
  return Compose(ctx, ConfineRelative(relative));
}

std::string StoreFullPath(const StoreContext& ctx, std::string_view other_host, std::string& request_path) {
  std::string directory = StoreDirectoryPath(ctx, other_host, request_path);
  std::string name = FileNamePart(request_path);
  std::string prefix = FolderPrefix(ctx);
  std::string below = StartsWith(directory, prefix) ? directory.substr(prefix.size()) : std::string();
  return Compose(ctx, below + "/" + ConfineRelative(name));
}

std::string ShortenLongPath(const StoreContext& ctx, std::string_view full_path) {
  if (full_path.size() <= ctx.limits.limit) return std::string(full_path);
  std::string shortened = ShortenLongPath(full_path, ctx.limits);
  std::string prefix = FolderPrefix(ctx);
  // The kept prefix must end below the site folder, or the name would land beside it.
  if (!StartsWith(shortened, prefix) || shortened.size() <= prefix.size() ||
      !StartsWith(full_path, prefix))
    return prefix + Md5Hex(full_path);
  return prefix + FitSegments(std::string_view(shortened).substr(prefix.size()));
}

std::optional<std::string> ConfinedStorePath(const StoreContext& ctx, std::string_view path) {
  std::string p(path);
  NormalisePath(p);
  std::string prefix = FolderPrefix(ctx);
  bool is_folder = p == prefix || p + "\\" == prefix;
  if (ctx.site_folder.empty() || (!is_folder && !StartsWith(p, prefix))) {
    LogRefused(path, "outside the site folder");
    return std::nullopt;
  }
  if (is_folder) return p;
  p = prefix + FitSegments(ConfineRelative(std::string_view(p).substr(prefix.size())));
  if (fs::HasSymlinkBetween(NormalisedSiteFolder(ctx), p)) {
    LogRefused(path, "symbolic link inside the site folder");
    return std::nullopt;
  }
  return p;
}

std::optional<std::string> OpenConfinedStored(const StoreContext& ctx, std::string_view path, fs::FileReader& file) {
  std::string p(path);
  NormalisePath(p);
  const std::string prefix = FolderPrefix(ctx);
  const bool is_folder = p == prefix || p + "\\" == prefix;
  if (ctx.site_folder.empty() || (!is_folder && !StartsWith(p, prefix))) {
    LogRefused(path, "outside the site folder");
    return std::nullopt;
  }
  if (is_folder) return std::nullopt;  // a folder, no file
  p = prefix + FitSegments(ConfineRelative(std::string_view(p).substr(prefix.size())));
  const std::size_t last = p.rfind('\\');
  if ((last != std::string::npos && last >= prefix.size() &&
       fs::HasSymlinkBetween(NormalisedSiteFolder(ctx), p.substr(0, last))) ||
      (!file.OpenNoFollow(p) && file.LinkRefused())) {
    LogRefused(path, "symbolic link inside the site folder");
    return std::nullopt;
  }
  if (file.Fd() < 0) return std::nullopt;
  return p;
}

std::mutex& StoreLockOf(const StoreContext& ctx) {
  static std::mutex process_wide;
  return ctx.store_lock ? *ctx.store_lock : process_wide;
}

}  // namespace sg
