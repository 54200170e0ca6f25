#include "store/store_context.h"

#include "base/text.h"
#include "store/path_map.h"

namespace sg {

std::string SiteFolderFor(std::string_view save_folder, std::string_view site_host) {
  // The host comes from an address the user typed (or from url.txt); a host that names
  // ".." must not put the site folder beside the save folder.
  std::string folder = std::string(save_folder) + "\\" + ConfineRelative(site_host);
  // A drive letter keeps its colon; a port such as :8080 becomes _8080.
  ReplaceAllFrom(folder, 2, ":", "_");
  return folder;
}

}  // namespace sg
