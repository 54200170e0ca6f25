// Turns the response records of a WARC file (ours or another tool's) into a site
// folder copy through the site store, as if a crawl had fetched them: the site is the
// host of the first response, other hosts' files go beside it as a crawl puts them.
#pragma once

#include <cstdint>
#include <string>

#include "base/notifier.h"

namespace sg::archive {

struct ImportOptions {
  std::string warc_path;    // core path text
  std::string save_folder;  // the folder the site folder goes into, ending in a separator
  Notifier* notifier = nullptr;  // write failures of the store; null: stderr
};

struct ImportResult {
  bool ok = false;     // the file was read to its end (stored files count even when not)
  std::string error;   // why not
  std::uint64_t records = 0;
  std::uint64_t responses = 0;  // response records of HTTP(S) addresses
  std::uint64_t stored = 0;     // files written (variants too)
  std::uint64_t skipped = 0;    // responses that are not stored: not 2xx, undecodable, kept, refused
  std::string site_host;        // the site: its host as stored (no default port)
  std::string site_folder;      // empty when no response was stored
  bool https = false;
};

ImportResult ImportWarc(const ImportOptions& options);

}  // namespace sg::archive
