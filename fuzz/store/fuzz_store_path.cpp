// Feeds arbitrary hosts and request paths through the store's mapping and checks that
// the result never leaves the site folder: no ".." segment and no NUL below the folder,
// as the file system will see the path. Also runs the text operations of the store on
// the same bytes for crashes and over-reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "store/content.h"
#include "store/domain.h"
#include "store/path_map.h"
#include "store/query_variant.h"
#include "store/readable_name.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The part below the site folder, in the native form the kernel sees.
void CheckInside(const std::string& folder_native, const std::string& core_path) {
  std::string native = sg::fs::NativePath(core_path);
  std::string prefix = folder_native + "/";
  Check(native.compare(0, prefix.size(), prefix) == 0);
  std::string_view below = std::string_view(native).substr(prefix.size());
  Check(below.find('\0') == std::string_view::npos);
  std::size_t begin = 0;
  while (begin <= below.size()) {
    std::size_t end = below.find('/', begin);
    std::string_view segment = below.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
    Check(segment != "..");
    if (end == std::string_view::npos) break;
    begin = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\n');
  std::string host(split == std::string_view::npos ? std::string_view() : input.substr(0, split));
  std::string path(split == std::string_view::npos ? input : input.substr(split + 1));

  sg::StoreContext ctx;
  ctx.site_host = "www.example.com";
  ctx.site_folder = "/nonexistent-sitegrab-fuzz/www.example.com";
  const std::string folder_native = "/nonexistent-sitegrab-fuzz/www.example.com";

  std::string p = path;
  std::string directory = sg::StoreDirectoryPath(ctx, host, p);
  p = path;
  std::string full = sg::StoreFullPath(ctx, host, p);
  if (auto confined = sg::ConfinedStorePath(ctx, directory)) CheckInside(folder_native, *confined);
  if (auto confined = sg::ConfinedStorePath(ctx, full)) CheckInside(folder_native, *confined);
  std::string shortened = sg::ShortenLongPath(ctx, full);
  if (auto confined = sg::ConfinedStorePath(ctx, shortened)) CheckInside(folder_native, *confined);
  // Files are named after the readable form of the path: it stays inside as well.
  std::string readable = sg::ReadableRequestPath(path);
  std::string readable_full = sg::StoreFullPath(ctx, host, readable);
  if (auto confined = sg::ConfinedStorePath(ctx, readable_full)) CheckInside(folder_native, *confined);

  p = path;
  sg::HostOfPath(p, ctx.site_host);
  sg::IsDomainPath(path);
  sg::SiteDomainOf(host);
  p = path;
  sg::EffectiveQuery(p);
  sg::NormaliseUrl(path);
  sg::SiteRelativeDirectory(path, ctx.site_host);
  sg::HostOfUrl(path, true);
  sg::RewriteLinks(path, ctx.site_host);
  sg::StripServerCode("a.asp", path);
  sg::SniffContentType(path);
  sg::ReadDispatchLines(path);
  // Whatever the query, name and type, a written line reads back as exactly itself.
  const std::string type = sg::SafeContentType(host);
  for (const std::string& line : {sg::PhpDispatchLine(host, path, type), sg::AspDispatchLine(host, path, type)}) {
    const auto lines = sg::ReadDispatchLines(line);
    Check(lines.size() == 1 && sg::DispatchLinesLength(line) == line.size());
    Check(lines[0].query == host && lines[0].variant == path && lines[0].content_type == type);
  }
  return 0;
}
