// A copy of a stored site that a browser opens from file:// with no server: every link
// between its files relative to the page that holds it, pages of dynamic addresses
// under static names ending in ".html", folder links pointing at their index file, and
// the links to what the copy lacks pointing at the live site. The stored copy is only
// read; the export is written to a folder of its own, or packed into a zip file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sg::portable {

struct ExportOptions {
  std::string site_folder;  // the stored copy (core path; url.txt names its host)
  std::string destination;  // the folder to make (must not exist or be empty), or the zip file
  bool zip = false;
};

struct ExportResult {
  bool ok = false;
  std::string error;              // why it stopped (UTF-8), when not ok
  std::uint64_t files = 0;        // files written
  std::uint64_t pages = 0;        // of them HTML pages
  std::uint64_t renamed = 0;      // files given a static name (".html" and the like)
  std::uint64_t links_local = 0;  // links made relative to a file of the copy
  std::uint64_t links_live = 0;   // links to files the copy lacks, pointed at the live site
};

// Writes the export. Nothing below the site folder changes. Progress and refusals go to
// the report sink; the result tells what was done, or why nothing could be.
ExportResult ExportSite(const ExportOptions& options);

// Whether this build can write zip files.
bool CanZip();

}  // namespace sg::portable
