// Where the crawler keeps one address in the site folder: the same composition the
// capture proxy and the preview server use, plus a last check that the result lies
// inside the site folder whatever the address held.
#pragma once

#include <string>
#include <string_view>

#include "store/store_context.h"

namespace sg::crawler {

struct CrawlPaths {
  bool ok = false;           // false: the address maps outside the site folder; refuse it
  std::string folder;        // the file's directory
  std::string base_name;     // FileNamePart of the address
  std::string base_file;     // folder, "/", base name (normalised)
  std::string query;         // effective query; empty for static types and plain addresses
  std::string variant_file;  // base file, "_", sanitised query (only with a query)
  std::string request_path;  // the address without scheme and host ("/" at least)
};

// Splits an absolute address into its host text and its request path ("/" when empty).
void SplitAddress(std::string_view address, std::string& host, std::string& path);

CrawlPaths MapAddress(const StoreContext& site, std::string_view address);

// True when path names something strictly below folder: no "." or ".." segment, no NUL.
bool InsideFolder(std::string_view folder, std::string_view path);

}  // namespace sg::crawler
