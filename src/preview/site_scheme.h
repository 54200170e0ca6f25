// The scheme of a stored site, kept in a file beside url.txt ("url-scheme.txt" holding
// "https"), so that the preview servers fetch a missing file the way the site serves it.
// url.txt itself keeps holding the host alone; a copy without the file is an http site.
#pragma once

#include <string>

namespace sg::preview {

inline constexpr const char* kSiteSchemeFile = "url-scheme.txt";

// True when the site folder (core path text) says its site is served over https.
bool SiteFolderSaysHttps(const std::string& site_folder);
// Records the scheme in the site folder: the file for https, none for http. False when
// the file could not be written.
[[nodiscard]] bool RecordSiteScheme(const std::string& site_folder, bool https);

}  // namespace sg::preview
