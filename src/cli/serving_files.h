// The command line's side of PlaceServingFiles: the copy's url.txt, scheme record and
// sitepreview program, with one line on stderr for what went wrong.
#pragma once

#include <cstdio>
#include <string>

#include "base/fs.h"
#include "base/text.h"
#include "shell/site_serving.h"

namespace sg::cli {

// False when a file could not be written (said on stderr). A missing sitepreview program
// is said but is no failure: the copy is whole without it.
inline bool PutServingFiles(const std::string& site_folder, const std::string& host, bool https) {
  const shell::ServingFilesResult result =
      shell::PlaceServingFiles(site_folder, host, https, shell::SitepreviewProgram());
  if (!result.Ok()) {
    const int error = fs::LastError();
    std::fprintf(stderr, "sitegrab: cannot write %s: %s\n", fs::NativePath(result.failed).c_str(),
                 fs::ErrorText(error).c_str());
    return false;
  }
  if (result.program_missing)
    std::fprintf(stderr,
                 "sitegrab: the sitepreview program was not found (beside sitegrab, in libexec/sitegrab or "
                 "bin of its installation, or $SITEGRAB_SITEPREVIEW); the copy has none, `sitegrab serve` "
                 "shows it\n");
  return true;
}

}  // namespace sg::cli
