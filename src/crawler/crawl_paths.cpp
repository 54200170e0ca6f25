#include "crawler/crawl_paths.h"

#include "base/fs.h"
#include "base/text.h"
#include "store/path_map.h"

namespace sg::crawler {

void SplitAddress(std::string_view address, std::string& host, std::string& path) {
  std::string_view rest = address;
  if (StartsWith(rest, "http://")) rest.remove_prefix(7);
  else if (StartsWith(rest, "https://")) rest.remove_prefix(8);
  std::size_t end = rest.find_first_of("/?");
  host = std::string(rest.substr(0, end));
  path = end == std::string_view::npos ? std::string("/") : std::string(rest.substr(end));
  if (path.front() == '?') path.insert(0, "/");
}

bool InsideFolder(std::string_view folder, std::string_view path) {
  std::string normal(folder);  // the same separator collapsing the store paths went through
  std::string f = fs::NativePath(NormalisePath(normal));
  std::string p = fs::NativePath(path);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  // No site folder (no crawl prepared one) holds nothing: "" would let every absolute path pass.
  if (f.empty() || f == "/") return false;
  if (p.find('\0') != std::string::npos) return false;
  if (p.size() <= f.size() + 1 || p.compare(0, f.size(), f) != 0 || p[f.size()] != '/') return false;
  std::string_view below(p);
  below.remove_prefix(f.size() + 1);
  while (!below.empty()) {
    std::size_t slash = below.find('/');
    std::string_view seg = below.substr(0, slash);
    if (seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) break;
    below.remove_prefix(slash + 1);
  }
  return true;
}

CrawlPaths MapAddress(const StoreContext& site, std::string_view address) {
  CrawlPaths out;
  std::string host;
  SplitAddress(address, host, out.request_path);
  // The site's own host keeps its files at the top; any other host gets a first folder.
  std::string other_host = HostOfUrl(address, false) == site.site_host ? std::string() : host;

  std::string path = out.request_path;
  out.folder = StoreDirectoryPath(site, other_host, path);
  path = out.request_path;
  // A last segment ".." or "." would name the folder above, not a file.
  out.base_name = ConfineRelative(FileNamePart(path));
  std::string base = out.folder + "/" + out.base_name;
  out.base_file = NormalisePath(base);
  path = out.request_path;
  out.query = EffectiveQuery(path);
  if (!out.query.empty()) {
    std::string q = out.query;
    std::string variant = out.folder + "/" + out.base_name + "_" + SanitiseQuery(q);
    out.variant_file = NormalisePath(variant);
  }
  out.ok = InsideFolder(site.site_folder, out.base_file) &&
           (out.variant_file.empty() || InsideFolder(site.site_folder, out.variant_file));
  return out;
}

}  // namespace sg::crawler
