// The site values that every store operation reads. They are handed in as one small
// object instead of living in globals, so the store can be tested without a process.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/notifier.h"

namespace sg {

// The longest stored path and the prefix kept when a path is shortened (188 + 32 = 220).
struct PathLimits {
  std::size_t limit = 220;
  std::size_t keep = 188;
};

// Where ContentTypeFor looks up the content type of an extension (".css" -> "text/css").
// The built-in table answers by default; the registry layer overrides it.
class ContentTypeSource {
 public:
  virtual ~ContentTypeSource() = default;
  // Empty when the extension has no entry.
  virtual std::string ContentTypeOf(std::string_view dotted_extension) const = 0;
};

// The built-in table: what a stock system gives for the common web types; no ".js".
const ContentTypeSource& BuiltInContentTypes();

struct StoreContext {
  std::string site_host;    // SiteHost, GBK
  std::string site_folder;  // SiteFolder (see SiteFolderFor), GBK core path text
  bool process_page_parameters = true;
  PathLimits limits;
  Notifier* notifier = nullptr;                        // write failures; null: stderr
  std::mutex* store_lock = nullptr;                    // StoreLock; null: one process-wide lock
  const ContentTypeSource* content_types = nullptr;    // null: BuiltInContentTypes()
  // Every file the store writes gets its row in the copy's index (made on the first
  // write). Off: no index is read or written (a copy that is only read).
  bool indexed = false;
};

// SiteFolder: the save folder, a backslash and the site host, with every ':' from the
// 3rd byte on replaced by '_'.
std::string SiteFolderFor(std::string_view save_folder, std::string_view site_host);

}  // namespace sg
