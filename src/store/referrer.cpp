// Repair of the referring page after a stored path was shortened: its links to the
// long name are pointed at the short one.
#include "base/fs.h"
#include "base/report.h"
#include "base/text.h"
#include "store/path_map.h"

namespace sg {

void FixReferrerLinks(const StoreContext& ctx, std::string_view request_path, std::string relative_path,
                      std::string_view referrer) {
  // Without a referrer (a crawl, an address typed into the browser) no page linked the
  // address: the path below would name the site's index page, whose links are not the
  // shortened address's to change.
  if (referrer.empty()) return;
  std::lock_guard lock(StoreLockOf(ctx));
  // The page path starts after the first '/' from the 8th byte on, past scheme and host.
  std::size_t slash = Find(referrer, "/", 7);
  std::string page = slash == npos ? std::string() : std::string(referrer.substr(slash + 1));
  std::string directory = DirectoryPart(page);
  std::string file = ctx.site_folder + "\\" + directory;
  NormalisePath(file);
  file += FileNamePart(page);
  // A referrer is outside input: it may name ".." or an absolute path.
  std::string prefix = NormalisedSiteFolder(ctx);
  std::string below = StartsWith(file, prefix) ? file.substr(prefix.size()) : file;
  auto confined = ConfinedStorePath(ctx, prefix + "\\" + FitSegments(ConfineRelative(below)));
  if (!confined || !fs::IsRegularFile(*confined)) return;

  ReplaceAll(relative_path, "\\", "/");
  for (int i = 0; i < 3; ++i) ReplaceAll(relative_path, "//", "/");
  auto content = fs::ReadWhole(*confined);
  if (!content || content->empty()) return;
  if (ReplaceAll(*content, request_path, relative_path) == 0) return;
  if (!fs::WriteWhole(*confined, *content))
    ReportWarning("cannot repair the links of " + *confined + ": " + fs::ErrorText(fs::LastError()));
}

}  // namespace sg
