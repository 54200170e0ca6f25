// The addresses a style sheet names: every url(...) (quoted or not) and every @import
// ("..." or url(...)), in document order, as written (unresolved). Comments and other
// strings are skipped; CSS escapes are decoded. Works on a sheet, a <style> block or a
// style="..." value alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sg::crawler {

std::vector<std::string> CssReferences(std::string_view css);

// The candidate addresses of a srcset value ("a.png 1x, b.png 2x"), as written.
std::vector<std::string> SrcsetCandidates(std::string_view srcset);

}  // namespace sg::crawler
