// Helpers for store tests: the file tree of a sandbox and a site context inside it.
#pragma once

#include <map>
#include <string>

#include "store/store_context.h"

namespace sg::test {

// Every file below root (native path), keyed by its path relative to root with '/'
// separators, mapped to its bytes; folders appear as "name/" with an empty value.
std::map<std::string, std::string> Tree(const std::string& root);

}  // namespace sg::test
