#include "preview/site_scheme.h"

#include "base/fs.h"

namespace sg::preview {

bool SiteFolderSaysHttps(const std::string& site_folder) {
  // An empty folder names the current one (sitepreview reads url.txt from there too).
  auto content = fs::ReadWhole(site_folder.empty() ? std::string(kSiteSchemeFile) : site_folder + "\\" + kSiteSchemeFile);
  if (!content) return false;
  std::string value = *content;
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return value == "https";
}

bool RecordSiteScheme(const std::string& site_folder, bool https) {
  const std::string file = site_folder + "\\" + kSiteSchemeFile;
  if (https) return fs::WriteWhole(file, "https");
  // A site captured over http after an https capture is an http site again.
  if (fs::ReadWhole(file)) return fs::WriteWhole(file, "http");
  return true;
}

}  // namespace sg::preview
