// Repair of the referring page after a stored path was shortened: its links to the
// long name are pointed at the short one.
#include "base/fs.h"
#include "base/page_encoding.h"
#include "base/report.h"
#include "base/text.h"
#include "store/path_map.h"
#include "store/readable_name.h"

namespace sg {
namespace {

// The stored file of a page path below the site folder, confined to it: a referrer is
// outside input and may name ".." or an absolute path.
std::optional<std::string> PageFileOf(const StoreContext& ctx, std::string page) {
  std::string file = ctx.site_folder + "\\" + DirectoryPart(page);
  NormalisePath(file);
  file += FileNamePart(page);
  std::string prefix = NormalisedSiteFolder(ctx);
  std::string below = StartsWith(file, prefix) ? file.substr(prefix.size()) : file;
  return ConfinedStorePath(ctx, prefix + "\\" + FitSegments(ConfineRelative(below)));
}

}  // namespace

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
  // The referrer is sent escaped; the page is stored under its readable name (an older
  // copy's under the escaped one).
  if (std::string readable = ReadableRequestPath("/" + page).substr(1); readable != page) {
    const auto stored = PageFileOf(ctx, readable);
    if (stored && fs::IsRegularFile(*stored)) page = std::move(readable);
  }
  auto confined = PageFileOf(ctx, page);
  if (!confined || !fs::IsRegularFile(*confined)) return;

  ReplaceAll(relative_path, "\\", "/");
  for (int i = 0; i < 3; ++i) ReplaceAll(relative_path, "//", "/");
  auto content = fs::ReadWhole(*confined);
  if (!content || content->empty()) return;
  // The page links the address as sent (escaped) or as written, readable in the page's
  // own encoding; every form becomes the short name, written in that encoding too.
  const bool utf8 = PageEncodingOf({}, *content) == TextEncoding::Utf8;
  auto in_page = [utf8](const std::string& core) { return utf8 ? GbkToUtf8(core) : core; };
  const std::string readable = in_page(ReadableRequestPath(request_path));
  const std::string short_name = in_page(relative_path);
  std::size_t replaced = ReplaceAll(*content, request_path, short_name);
  if (readable != request_path) replaced += ReplaceAll(*content, readable, short_name);
  if (replaced == 0) return;
  if (!fs::WriteWhole(*confined, *content))
    ReportWarning("cannot repair the links of " + *confined + ": " + fs::ErrorText(fs::LastError()));
}

}  // namespace sg
