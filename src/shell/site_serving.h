// What every site folder carries so that the copy can be served on its own, wherever it
// was made (capture, crawl, a later update or import): url.txt with the site host,
// url-scheme.txt for an https site, and the sitepreview program. One routine writes
// them all, so that no way of making a copy forgets one.
#pragma once

#include <string>
#include <vector>

#include "base/notifier.h"

namespace sg::shell {

// The places where the sitepreview program is looked for, in order (native paths):
// $SITEGRAB_SITEPREVIEW when set (then nothing else), beside the running program, the
// installation's libexec/sitegrab and bin folders next to the program's folder, the
// build tree's folder of the program, then the configured installation folders.
std::vector<std::string> SitepreviewCandidates(const std::string& program_folder);
// The first candidate that is a regular file (core path); empty when there is none.
std::string SitepreviewProgram();

struct ServingFilesResult {
  std::string failed;            // the file that could not be written (core path); empty: none
  bool program_missing = false;  // no sitepreview program was found, so the folder has none
  bool Ok() const { return failed.empty(); }
};

// Writes url.txt (the host alone) and the scheme record, and copies program (a core
// path; empty: none was found) into site_folder as "sitepreview" with execute rights.
// A missing program is not a failure: the copy is made without it and the result says
// so. A failed write is named in the result, and fs::LastSysError tells why.
ServingFilesResult PlaceServingFiles(const std::string& site_folder, const std::string& host, bool https,
                                     const std::string& program);

// The one line that says a copy was made without its server (GBK).
std::string MissingSitepreviewText();

// PlaceServingFiles with the program SitepreviewProgram finds, for a copy made from the
// window: a failed write and a missing program are shown through notifier (a box in the
// window, a line on stderr without one). False when a file could not be written.
bool PlaceServingFilesShown(const std::string& site_folder, const std::string& host, bool https, Notifier& notifier);

}  // namespace sg::shell
